// Voiceprint enrolment on real meeting databases: the session's seed file and private files, seeded speaker ids,
// the disown delete, export ingestion under the learning policy, and the end-of-meeting finaliser.
#include "app/core/audio/system_audio_capture.h"
#include "app/core/live/live_persist.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/voiceprint/finalize.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "base/file_io.h"
#include "base/json/json.h"
#include "base/process_setup.h"
#include "diarization/sidecar/testing/voice_pairs.h"
#include "testing/test_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Identity = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask strips
// the file type bits, which lets callers compare with plain values such as 0600. If the call
// fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A failed read marks the test as failed but still returns an empty string, so the caller's
// comparison runs and shows what was expected.
std::string read_text(const fs::path& path) {
    auto text = file_io::read_file(path);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// The assertion leaves only this helper when it fails; the calling test is marked failed and
// carries on with its next statement.
void write_text(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(file_io::write_atomic(path, text, 0600));
}

// One observation as the diarizer exports it.
std::string observation(const std::string& id, const std::string& speaker, std::uint64_t start, std::uint64_t end,
                        const std::string& space = "wespeaker-256") {
    // Doubled braces are fmt's escape for a literal brace. The arguments are pasted in without
    // JSON escaping, so ids and model spaces must not contain quotes or backslashes.
    return fmt::format(R"({{"observation_id":"{}","speaker_id":"{}","source_range":{{"start_ms":{},"end_ms":{}}},)"
                       R"("evidence":"clean_single","model_space":"{}"}})",
                       id, speaker, start, end, space);
}

// An exported speaker: the keys the ingestion reads, around keys of the diarizer's own that must pass unchanged.
std::string exported(const std::string& id, const std::vector<std::string>& evidence, std::size_t dim,
                     const std::string& space = "wespeaker-256") {
    // Builds the vector as text: dim 3 gives "0.5,0.5,0.5" and dim 0 gives an empty list. Only its
    // length matters to these tests.
    std::string embedding;
    for (std::size_t i = 0; i < dim; ++i) {
        embedding += i == 0 ? "0.5" : ",0.5";
    }
    std::string observations;
    for (const auto& o : evidence) {
        observations += (observations.empty() ? "" : ",") + o;
    }
    // The keys are deliberately out of alphabetical order, with "zeta" first and "alpha" last, so
    // a rewrite that sorts them changes the text. The id is the bare "1", while evidence and links
    // use prefixed forms such as "speaker-1".
    return fmt::format(R"({{"zeta":1,"id":"{}","halvetVoiceprintModelSpace":"{}","halvetVoiceprintEvidence":[{}],)"
                       R"("currentEmbedding":[{}],"alpha":"kept"}})",
                       id, space, observations, embedding);
}

// Two clean, independent 1200 ms stretches of `speaker`.
std::vector<std::string> clean_evidence(const std::string& speaker, const std::string& space = "wespeaker-256") {
    // The second range starts at the very millisecond the first one ends, which does not count as
    // overlap. Each is exactly as long as the policy needs: the ingestion cases below show that
    // 1199 ms is refused.
    return {observation("o1", speaker, 0, 1200, space), observation("o2", speaker, 1200, 2400, space)};
}

// Points the voiceprint code at a private folder under the test's root and at the recording log.
// That configuration is global to the process, so one test's settings would reach the next if they
// were not cleared afterwards.
class VoiceprintTest : public test::StoreTest {
protected:
    // The base set-up must run first because m_files is built from m_root. The folder itself is
    // not created here, which lets tests check who creates it, or put something else in its place.
    void SetUp() override {
        StoreTest::SetUp();
        m_files = m_root / "live-files";
        configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::FluidAudio, ""));
    }

    // The global configuration holds a pointer to m_log, so it is replaced before the fixture is
    // taken down and no later call can log through a dead object.
    void TearDown() override {
        voiceprint::configure({});
        StoreTest::TearDown();
    }

    // Replaces the whole configuration, so a test may call it again to change engine or wait. The
    // lambdas hold copies of the space and the folder as they are now. The wait is an upper bound
    // on waiting for the diarizer's exit, not a fixed delay.
    void configure_voiceprint(voiceprint::ModelSpace space, std::chrono::milliseconds wait = 10s) {
        voiceprint::configure({.model_space = [space] { return space; },
                               .files_dir = [dir = m_files]() -> Result<fs::path> { return dir; },
                               .exit_wait = wait,
                               .log = &m_log});
    }

    void add_person(db::Connection& c, std::int64_t id) {
        exec(c,
             fmt::format("INSERT INTO persons (id, name, created_at, updated_at) VALUES ({}, 'P{}', 0, 0);", id, id));
    }

    // Parameter 5 fills both timestamps; updated_at is what orders the seed list. The speaker text
    // is bound unchecked, so tests can store broken JSON. The dim is 256 even for rows of a
    // 192-long model, and those rows are still seeded, so the seed goes by the model column.
    void add_voiceprint(db::Connection& c, std::int64_t id, std::int64_t person, const std::string& speaker,
                        const std::string& model, std::int64_t updated_at) {
        auto done = execute(c,
                            "INSERT INTO voiceprints (id, person_id, speaker, source, dim, model, created_at, "
                            "updated_at) VALUES (?1, ?2, ?3, 'system', 256, ?4, ?5, ?5);",
                            id, person, speaker, model, updated_at);
        ASSERT_TRUE(done) << done.error();
    }

    // Keeps only entries logged under the voiceprint target, so messages from the store or other
    // code don't disturb exact comparisons. Each line is the level, a space and the message, in
    // the order logged.
    std::vector<std::string> voiceprint_lines() const {
        std::vector<std::string> out;
        for (const auto& entry : m_log.entries()) {
            if (entry.target == voiceprint::kLogTarget) {
                out.push_back(std::string(testing::RecordingLogSink::level_name(entry.level)) + " " + entry.message);
            }
        }
        return out;
    }

    // Returns the first column of each row as text. Queries that need several fields join them
    // with || so that one string stands for a whole row. A statement that cannot be prepared fails
    // the test and yields an empty list.
    std::vector<std::string> column(db::Connection& c, const std::string& sql) {
        std::vector<std::string> out;
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error();
        if (stmt) {
            EXPECT_TRUE(stmt->each([&] { out.push_back(stmt->column_text(0)); }));
        }
        return out;
    }

    VoiceprintSession begin() {
        auto session = VoiceprintSession::begin(false);
        EXPECT_TRUE(session.has_value());
        return std::move(*session);
    }

    fs::path m_files;
};

TEST(SeededIdentityTest, OnlyPrefixedVpIdsWithTwoSignedIntegersParse) {
    // The table fits a split at the first dash after "vp-", with both halves parsed as signed
    // 64-bit integers. "5--6" splits into 5 and -6, while "-3-4" has an empty first half and
    // fails, so the first number cannot be negative. "1-2-3" fails because "2-3" is no integer,
    // and one past INT64_MAX is refused, not wrapped.
    const std::vector<std::pair<std::string, Identity>> cases = {
        {"speaker-vp-12-7", std::pair{12, 7}},
        {"mic-speaker-vp-3-41", std::pair{3, 41}},
        {"speaker-vp-12", std::nullopt},
        {"speaker-vp-12-", std::nullopt},
        {"speaker-vp--3-4", std::nullopt},
        {"speaker-3", std::nullopt},
        {"mic-speaker-3", std::nullopt},
        {"speaker-vp-1-2-3", std::nullopt},
        {"speaker-vp-+5-6", std::pair{5, 6}},
        {"speaker-vp-5--6", std::pair{5, -6}},
        {"speaker-vp-+-5-6", std::nullopt},
        {"speaker-vp-5-+", std::nullopt},
        {"speaker-vp-9223372036854775807-1", std::pair{INT64_MAX, 1}},
        {"speaker-vp-9223372036854775808-1", std::nullopt},
        {"Speaker-vp-1-2", std::nullopt},
        {"speaker-VP-1-2", std::nullopt},
        {"speaker-vp- 1-2", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(voiceprint::seeded_identity_from_sid(id), expected) << id;
    }
}

TEST(ModelSpaceTest, EngineAndEmbeddingKeyChooseTheSpace) {
    struct Case {
        DiarizerEngine engine;
        std::string key;
        std::string space;
        std::size_t dim;
    };
    // FluidAudio ignores the key: even "eres2netv2" gives its own space. For CamPlusPlus an
    // unknown key falls back to the plain campplus space and is not an error.
    const std::vector<Case> cases = {
        {DiarizerEngine::FluidAudio, "eres2netv2", "wespeaker-256", 256},
        {DiarizerEngine::CamPlusPlus, "campplus-zh-en", "campplus-zhen-192", 192},
        {DiarizerEngine::CamPlusPlus, "eres2netv2", "eres2netv2-zh-192", 192},
        {DiarizerEngine::CamPlusPlus, "campplus", "campplus-zh-192", 192},
        {DiarizerEngine::CamPlusPlus, "something-else", "campplus-zh-192", 192},
    };
    for (const auto& c : cases) {
        const auto space = voiceprint::model_space_for(c.engine, c.key);
        EXPECT_EQ(space.id, c.space) << c.key;
        EXPECT_EQ(space.embedding_dim, c.dim) << c.key;
    }
}

TEST_F(VoiceprintTest, BeginWithoutVoiceprintsSeedsAnEmptyListOwnerOnlyInThePrivateFolder) {
    configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus-zh-en"));
    // A true argument means no session at all, and the check on the folder shows that this path
    // leaves nothing on disk.
    EXPECT_FALSE(VoiceprintSession::begin(true).has_value());
    EXPECT_FALSE(fs::exists(m_files));

    VoiceprintSession session = begin();
    EXPECT_EQ(session.model_space, "campplus-zhen-192");
    EXPECT_EQ(session.embedding_dim, 192u);
    ASSERT_TRUE(session.seed_path);
    EXPECT_EQ(session.seed_path->parent_path(), m_files);
    EXPECT_TRUE(session.seed_path->filename().string().starts_with("halvet-voiceprint-seed-"));
    EXPECT_EQ(read_text(*session.seed_path), "[]");
    EXPECT_EQ(mode_of(*session.seed_path), 0600u);
    EXPECT_EQ(mode_of(m_files), 0700u);
    // The prefix "halvet-voiceprint-seed-" is 23 characters long, so what remains is the stamp
    // with its extension. All three file names of a session share it, which ties the exports to
    // their seed.
    const std::string stamp = session.seed_path->filename().string().substr(23);
    EXPECT_EQ(session.export_path, m_files / ("halvet-voiceprint-out-" + stamp));
    EXPECT_EQ(session.mic_export_path, m_files / ("halvet-voiceprint-out-mic-" + stamp));
    // The export path is only a name at this point; the file appears when a diarizer writes it.
    EXPECT_FALSE(fs::exists(session.export_path));
    // An empty seed list is not logged, unlike a list with rows in it.
    EXPECT_TRUE(voiceprint_lines().empty());

    // Each session gets its own files.
    VoiceprintSession next = begin();
    // The two sessions start back to back, so the stamp has to differ even without any noticeable
    // time between them.
    EXPECT_NE(next.seed_path, session.seed_path);
    EXPECT_NE(next.export_path, session.export_path);
}

TEST_F(VoiceprintTest, SeedListsTheModelsRowsNewestFirstInTheirKeyOrderAndSkipsUnparseableOnes) {
    configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus"));
    auto c = conn();
    // Update times decide the order: 30, 20, 10 gives persons 2, 3, 1. Person 3's broken text
    // drops out and person 4 belongs to another model, leaving vp-2-2 before vp-1-1. Odd spacing
    // and "1.50" check that the JSON is written afresh while each object keeps its key order.
    add_voiceprint(c, 1, 1, R"({"z":1,"id":"vp-1-1","a":1.50})", "campplus-zh-192", 10);
    add_voiceprint(c, 2, 2, R"({"id":"vp-2-2", "b" : [1, 2]})", "campplus-zh-192", 30);
    add_voiceprint(c, 3, 3, "{not json", "campplus-zh-192", 20);
    add_voiceprint(c, 4, 4, R"({"id":"vp-4-4"})", "wespeaker-256", 40);

    VoiceprintSession session = begin();
    ASSERT_TRUE(session.seed_path);
    EXPECT_EQ(read_text(*session.seed_path), R"([{"id":"vp-2-2","b":[1,2]},{"z":1,"id":"vp-1-1","a":1.5}])");
    // The count of 3 covers the rows loaded for the model, including the unparseable one, so it
    // may be higher than the number of entries in the file.
    EXPECT_EQ(voiceprint_lines(), (std::vector<std::string>{
                                      "WARN voiceprint: skipping unparseable voiceprint of person 3",
                                      "INFO voiceprint: seeding 3 voiceprint(s)",
                                  }));

    // A refresh after the rows changed rewrites the same file, still owner-only; unusable rows only leave "[]".
    m_log.clear();
    // Rows 3 and 5 are now the only ones of this model, both broken. Row 5 is newer, so its
    // warning comes first, and no "seeding" line follows.
    exec(c, "DELETE FROM voiceprints WHERE id IN (1, 2);");
    add_voiceprint(c, 5, 5, "also not json", "campplus-zh-192", 50);
    voiceprint::refresh_seed_file(session.seed_path, session.model_space);
    EXPECT_EQ(read_text(*session.seed_path), "[]");
    EXPECT_EQ(mode_of(*session.seed_path), 0600u);
    EXPECT_EQ(voiceprint_lines(), (std::vector<std::string>{
                                      "WARN voiceprint: skipping unparseable voiceprint of person 5",
                                      "WARN voiceprint: skipping unparseable voiceprint of person 3",
                                  }));
}

TEST_F(VoiceprintTest, FluidAudioWritesNoSeedAndItsRefreshDoesNothing) {
    auto c = conn();
    add_voiceprint(c, 1, 1, R"({"id":"vp-1-1"})", "wespeaker-256", 10);
    VoiceprintSession session = begin();
    EXPECT_EQ(session.model_space, "wespeaker-256");
    EXPECT_EQ(session.embedding_dim, 256u);
    // This engine gets no seed file even with a matching voiceprint stored. The empty optional is
    // what turns the refresh below into a no-op.
    EXPECT_FALSE(session.seed_path);
    voiceprint::refresh_seed_file(session.seed_path, session.model_space);
    // is_empty reports an error for a path that does not exist, so this also shows that the
    // session created its folder, ready for the exports.
    EXPECT_TRUE(fs::is_empty(m_files));
    EXPECT_TRUE(voiceprint_lines().empty());
}

TEST_F(VoiceprintTest, AnUnsafePrivateFolderGetsNoSeed) {
    // An engine that does write a seed is needed here; with the fixture's default there would be
    // no seed path whatever the folder looked like.
    configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus"));
    fs::create_directories(m_root / "elsewhere");
    // A symbolic link stands where the private folder should be. The session must still begin,
    // because a failed seed costs only a warning, and the target of the link must stay empty.
    fs::create_directory_symlink(m_root / "elsewhere", m_files);
    VoiceprintSession session = begin();
    EXPECT_FALSE(session.seed_path);
    ASSERT_EQ(voiceprint_lines().size(), 1u);
    EXPECT_TRUE(voiceprint_lines()[0].starts_with("WARN voiceprint: write seed file failed: "))
        << voiceprint_lines()[0];
    EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
}

TEST_F(VoiceprintTest, ExportsAreReadOnlyAsRegularFilesOfThisUser) {
    fs::create_directories(m_files);
    write_text(m_files / "plain.json", "[1]");
    fs::create_symlink(m_files / "plain.json", m_files / "link.json");
    fs::create_directory(m_files / "folder.json");
    EXPECT_EQ(voiceprint::read_own_file(m_files / "plain.json"), "[1]");
    // A link, a folder and an absent file all come back as an error value and not as an exception.
    // The link is refused although its target is a readable file in the same folder.
    for (const char* name : {"link.json", "folder.json", "missing.json"}) {
        auto read = voiceprint::read_own_file(m_files / name);
        EXPECT_FALSE(read) << name;
    }
    // The message names the path and the reason, which shows that the link was recognised as such
    // and did not fail for some other cause.
    EXPECT_EQ(voiceprint::read_own_file(m_files / "link.json").error(),
              "read " + (m_files / "link.json").string() + ": a symbolic link");
}

TEST_F(VoiceprintTest, IngestionEnrolsOnlyLinkedSpeakersWithCleanIndependentEvidenceOfTheRightLength) {
    // One proven-distinct pair, speaker-1 and speaker-2, is in force for the whole table. It
    // blocks only the case that links both to person 7; where just one of them is linked there is
    // nothing to contradict.
    CannotLinkSnapshot distinct;
    distinct.evidence.push_back({*SpeakerPair::make("speaker-1", "speaker-2"), {0, 2000}, "seed", 0.9f});
    const auto graph = CannotLinkGraph::from_snapshot(distinct);
    ASSERT_TRUE(graph);

    // Each case is one exported element with its links. The lines must match the log exactly, so
    // an empty list states that the element is enrolled or passed over in silence.
    struct Case {
        std::string name;
        std::string prefix;
        voiceprint::SpeakerLinks links;
        std::string element;
        std::string model_space = "wespeaker-256";
        bool enrolled = false;
        std::vector<std::string> lines;
    };
    const std::string blocked_few =
        "INFO voiceprint: permanent update blocked for speaker-1: "
        "[InsufficientIndependentObservations]";
    // Link keys are the prefix plus the exported id, while evidence carries the diarizer's own
    // "speaker-1", also on the microphone. For the 1199 ms case, 1200 to 2399 is too short,
    // leaving one usable observation; 0 to 1300 and 1200 to 2500 share 100 ms and are not
    // independent. Blocked elements list every reason found, a wrong vector length is a warning,
    // and unlinked or blank ones are silent.
    const std::vector<Case> cases = {
        {"clean and independent",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", clean_evidence("speaker-1"), 256),
         "wespeaker-256",
         true,
         {}},
        {"1199 ms",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", {observation("o1", "speaker-1", 0, 1200), observation("o2", "speaker-1", 1200, 2399)}, 256),
         "wespeaker-256",
         false,
         {blocked_few}},
        {"overlapping",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", {observation("o1", "speaker-1", 0, 1300), observation("o2", "speaker-1", 1200, 2500)}, 256),
         "wespeaker-256",
         false,
         {blocked_few}},
        {"one observation of another speaker empties the evidence",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1",
                  {observation("o1", "speaker-1", 0, 1200), observation("o2", "speaker-1", 1200, 2400),
                   observation("o3", "speaker-2", 2400, 3600)},
                  256),
         "wespeaker-256",
         false,
         {blocked_few}},
        {"microphone: link key with its prefix, evidence without",
         "mic-speaker-",
         {{"mic-speaker-1", 7}},
         exported("1", clean_evidence("speaker-1"), 256),
         "wespeaker-256",
         true,
         {}},
        {"microphone evidence under the link key counts for nothing",
         "mic-speaker-",
         {{"mic-speaker-1", 7}},
         exported("1", clean_evidence("mic-speaker-1"), 256),
         "wespeaker-256",
         false,
         {"INFO voiceprint: permanent update blocked for mic-speaker-1: [InsufficientIndependentObservations]"}},
        {"another model space",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", clean_evidence("speaker-1", "campplus-zh-192"), 256, "campplus-zh-192"),
         "wespeaker-256",
         false,
         {"INFO voiceprint: permanent update blocked for speaker-1: "
          "[InsufficientIndependentObservations, ModelSpaceMismatch]"}},
        {"proven distinct from another speaker of the same person",
         "speaker-",
         {{"speaker-1", 7}, {"speaker-2", 7}},
         exported("1", clean_evidence("speaker-1"), 256),
         "wespeaker-256",
         false,
         {"INFO voiceprint: permanent update blocked for speaker-1: [CannotLinkContradiction]"}},
        {"a 192-long embedding in a 256 session",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", clean_evidence("speaker-1"), 192),
         "wespeaker-256",
         false,
         {"WARN voiceprint: skip person 7 — embedding dim 192 != 256"}},
        {"blank exported model space",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", clean_evidence("speaker-1", " "), 256, " "),
         "wespeaker-256",
         false,
         {}},
        {"blank session model space",
         "speaker-",
         {{"speaker-1", 7}},
         exported("1", clean_evidence("speaker-1"), 256),
         "  ",
         false,
         {}},
        {"unlinked",
         "speaker-",
         {{"speaker-2", 7}},
         exported("1", clean_evidence("speaker-1"), 256),
         "wespeaker-256",
         false,
         {}},
        {"id that is not a string", "speaker-", {{"speaker-1", 7}}, R"({"id":1})", "wespeaker-256", false, {}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        const voiceprint::ExportIngestContext context{.speaker_links = c.links,
                                                      .prefix = c.prefix,
                                                      .model_space = c.model_space,
                                                      .cannot_link = *graph,
                                                      .embedding_dim = 256};
        // The number 5 put before the element checks that an entry which is no object is skipped
        // without a log line and without losing the entries after it.
        const auto candidates = voiceprint::ingest_exported("[5," + c.element + "]", context);
        if (c.enrolled) {
            ASSERT_EQ(candidates.size(), 1u) << c.name;
            // The whole element, compact and in its own key order.
            EXPECT_EQ(candidates[0].speaker, json::write_compact(*json::parse(c.element))) << c.name;
            // The comparison above would also hold if parsing sorted the keys on both sides. This
            // one pins the order itself, with "zeta" still in front.
            EXPECT_TRUE(candidates[0].speaker.starts_with(R"({"zeta":1,"id":"1",)")) << c.name;
            EXPECT_EQ(candidates[0].person_id, 7) << c.name;
            EXPECT_EQ(candidates[0].dim, 256u) << c.name;
        } else {
            EXPECT_TRUE(candidates.empty()) << c.name;
        }
        EXPECT_EQ(voiceprint_lines(), c.lines) << c.name;
    }
}

TEST_F(VoiceprintTest, IngestionOfTextThatIsNoArrayEnrolsNothing) {
    const voiceprint::SpeakerLinks links{{"speaker-1", 7}};
    const CannotLinkGraph graph;
    const voiceprint::ExportIngestContext context{.speaker_links = links,
                                                  .prefix = "speaker-",
                                                  .model_space = "wespeaker-256",
                                                  .cannot_link = graph,
                                                  .embedding_dim = 256};
    // Cut-off JSON gives an empty result and a single warning, so a diarizer that died while
    // writing cannot break the end of a meeting.
    EXPECT_TRUE(voiceprint::ingest_exported("[{", context).empty());
    ASSERT_EQ(voiceprint_lines().size(), 1u);
    EXPECT_TRUE(voiceprint_lines()[0].starts_with("WARN voiceprint: bad export JSON: EOF while parsing"))
        << voiceprint_lines()[0];
    m_log.clear();
    // The same speaker enrols when wrapped in an array. As a bare object the text is valid JSON of
    // the wrong shape, which is ignored without a warning.
    EXPECT_TRUE(voiceprint::ingest_exported(exported("1", clean_evidence("speaker-1"), 256), context).empty());
    EXPECT_TRUE(voiceprint_lines().empty());
}

// Person 1 holds 3 voiceprints; speaker-vp-2-5 still is person 2's stored voiceprint 5; person 3's voiceprint 6
// was deleted during the meeting; mic-speaker-4 got a voiceprint restored; speaker-9 is not linked.
TEST_F(VoiceprintTest, FinaliserStashesEveryExportAndEnrolsWhatThePreparationKept) {
    auto c = conn();
    for (int person : {1, 2, 3}) {
        add_person(c, person);
    }
    // Person 1 is already at the limit of three, so a new one must push out the oldest, updated at
    // 10. Id 5 is the highest in use, which makes the next inserted rows 6, 7 and 8.
    add_voiceprint(c, 1, 1, R"({"id":"vp-1-1"})", "wespeaker-256", 10);
    add_voiceprint(c, 2, 1, R"({"id":"vp-1-2"})", "wespeaker-256", 20);
    add_voiceprint(c, 3, 1, R"({"id":"vp-1-3"})", "wespeaker-256", 30);
    add_voiceprint(c, 5, 2, R"({"id":"vp-2-5"})", "wespeaker-256", 40);

    VoiceprintSession session = begin();
    // This entry stands for a voiceprint given back to its person during the meeting. It alone is
    // enough for the preparation to drop the mic-speaker-4 link, so that the person is not
    // enrolled again from the same voice.
    session.restored_voiceprints->with([](auto& restored) { restored["mic-speaker-4"] = {2, 8}; });
    const std::string system_export = "[" + exported("1", clean_evidence("speaker-1"), 256) + "," +
                                      exported("vp-2-5", clean_evidence("speaker-vp-2-5"), 256) + "," +
                                      exported("vp-3-6", clean_evidence("speaker-vp-3-6"), 256) + "," +
                                      exported("9", clean_evidence("speaker-9"), 256) + "]";
    // The ids are bare here too. Ingestion under the microphone prefix turns "4" and "7" into
    // mic-speaker-4 and mic-speaker-7.
    const std::string mic_export = "[" + exported("4", clean_evidence("speaker-4"), 256) + "," +
                                   exported("7", clean_evidence("speaker-7"), 256) + "]";
    write_text(session.export_path, system_export);
    write_text(session.mic_export_path, mic_export);
    // The session is moved into the preparation next, so the paths needed for the final checks are
    // copied out first.
    const fs::path system_path = session.export_path;
    const fs::path mic_path = session.mic_export_path;

    auto job = voiceprint::prepare_finalization(
        std::move(session),
        {{"speaker-1", 1}, {"speaker-vp-2-5", 2}, {"speaker-vp-3-6", 3}, {"mic-speaker-4", 2}, {"mic-speaker-7", 3}},
        {}, {}, "42");
    ASSERT_TRUE(job);
    // Two links are gone: speaker-vp-2-5, whose voiceprint is still stored for that very person,
    // and the restored mic-speaker-4. speaker-vp-3-6 stays because row 6 no longer exists, so
    // person 3 would otherwise be left without a voiceprint.
    EXPECT_EQ(job->speaker_links,
              (voiceprint::SpeakerLinks{{"speaker-1", 1}, {"speaker-vp-3-6", 3}, {"mic-speaker-7", 3}}));
    // The preparation must not keep the session's own exit notifier. No diarizer holds a copy
    // here, so the channel is closed and the run below reads the exports without waiting.
    EXPECT_TRUE(job->exit_signal_rx.closed());
    // Sets the clock that the stash rows are stamped with, which is why each of them shows
    // 1700000100.
    m_now = 1'700'000'100;
    voiceprint::run_finalization(std::move(*job));

    // All six exported speakers are stashed under the meeting, including the unlinked speaker-9
    // and those whose links were dropped. The preparation limits enrolment only, not the stash.
    EXPECT_EQ(column(c, "SELECT sid || ' ' || session_id || ' ' || updated_at FROM speaker_embeddings ORDER BY sid;"),
              (std::vector<std::string>{"mic-speaker-4 42 1700000100", "mic-speaker-7 42 1700000100",
                                        "speaker-1 42 1700000100", "speaker-9 42 1700000100",
                                        "speaker-vp-2-5 42 1700000100", "speaker-vp-3-6 42 1700000100"}));
    // The stash keeps the export as it came, with the bare id "7". An enrolled copy instead gets
    // an id made from its person and its row, such as vp-3-8.
    EXPECT_EQ(text(c, "SELECT speaker FROM speaker_embeddings WHERE sid = 'mic-speaker-7';"),
              json::write_compact(*json::parse(exported("7", clean_evidence("speaker-7"), 256))));
    // Person 1 keeps 3, the oldest gone; person 3 gets two (system and mic); 2 only keeps its old one.
    EXPECT_EQ(column(c,
                     "SELECT person_id || ' ' || source || ' ' || dim || ' ' || model || ' ' || "
                     "json_extract(speaker, '$.id') FROM voiceprints ORDER BY id;"),
              (std::vector<std::string>{"1 system 256 wespeaker-256 vp-1-2", "1 system 256 wespeaker-256 vp-1-3",
                                        "2 system 256 wespeaker-256 vp-2-5", "1 system 256 wespeaker-256 vp-1-6",
                                        "3 system 256 wespeaker-256 vp-3-7", "3 mic 256 wespeaker-256 vp-3-8"}));
    // Three of the six count as remembered: speaker-1 as row 6, speaker-vp-3-6 as row 7 and
    // mic-speaker-7 as row 8. System exports are handled before microphone ones, which fixes these
    // ids.
    EXPECT_EQ(voiceprint_lines(), (std::vector<std::string>{"INFO voiceprint: remembered 3 speaker(s)"}));
    // Both exports hold voice data and are removed once they have been read.
    EXPECT_FALSE(fs::exists(system_path));
    EXPECT_FALSE(fs::exists(mic_path));
}

TEST_F(VoiceprintTest, ASeededLinkIsKeptWhenItsVoiceprintCannotBeLookedUp) {
    {
        // The connection lives only in this block, so it is closed before the store is configured
        // anew below.
        auto c = conn();
        add_voiceprint(c, 5, 2, R"({"id":"vp-2-5"})", "wespeaker-256", 40);
    }
    VoiceprintSession session = begin();
    configure_store(testing_shell::FakeEnv{}.environment());  // no home folder: the store cannot open
    auto job = voiceprint::prepare_finalization(std::move(session), {{"speaker-vp-2-5", 2}}, {}, {}, std::nullopt);
    ASSERT_TRUE(job);
    // A failed lookup is not taken as proof that the voiceprint still exists, so the link survives
    // and the voice can still be enrolled.
    EXPECT_EQ(job->speaker_links, (voiceprint::SpeakerLinks{{"speaker-vp-2-5", 2}}));
}

TEST_F(VoiceprintTest, FinaliserEdges) {
    // This engine writes a seed file, which each case needs so that its removal can be checked at
    // the end.
    configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus"));
    auto c = conn();
    add_person(c, 1);
    // The lines may hold the short forms "no export" and "stash refused". They are expanded or
    // shortened in the loop, because the export path is known only after a session has begun.
    struct Case {
        std::string name;
        voiceprint::SpeakerLinks links;
        std::optional<std::string> meeting_id;
        bool keep_a_diarizer = false;  // a channel's exit notifier never released
        bool write_export = false;
        bool export_as_link = false;
        std::vector<std::string> lines;
        std::size_t stashed = 0;
    };
    const std::string stash_refused_prefix = "WARN voiceprint: stash embedding: ";
    const std::vector<Case> cases = {
        {"a missing export without links is silent", {}, "42", false, false, false, {}, 0},
        {"a missing export with links", {{"speaker-1", 1}}, "42", false, false, false, {"no export"}, 0},
        {"a planted link is not followed", {{"speaker-1", 1}}, "42", false, false, true, {"no export"}, 0},
        {"the wait ends after its bound",
         {},
         "42",
         true,
         true,
         false,
         {"WARN voiceprint: diarizer exit signal timed out — reading exports anyway",
          "INFO voiceprint: remembered 1 speaker(s)"},
         1},
        {"a meeting id that is not canonical stashes nothing",
         {},
         "007",
         false,
         true,
         false,
         {"stash refused", "INFO voiceprint: remembered 1 speaker(s)"},
         0},
    };
    for (const auto& edge : cases) {
        m_log.clear();
        // The cases share one database, so rows left by an earlier one would spoil the stash count
        // of the next.
        exec(c, "DELETE FROM speaker_embeddings; DELETE FROM voiceprints;");
        // Only the case that holds a notifier has to sit out the wait, so it gets 20 ms. For the
        // others the channel closes at once and the 10 seconds are not used up.
        configure_voiceprint(voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus"),
                             edge.keep_a_diarizer ? 20ms : 10s);
        VoiceprintSession session = begin();
        std::optional<DiarizerExitNotifier> diarizer;
        if (edge.keep_a_diarizer) {
            // This copy outlives the move of the session and is held until the end of the
            // iteration, so the exit channel stays open and the wait can end only at its bound.
            diarizer = session.exit_signal_tx;
        }
        const std::string body =
            "[" + exported("1", clean_evidence("speaker-1", "campplus-zh-192"), 192, "campplus-zh-192") + "]";
        // The planted target is a valid export for a linked speaker. Had the link been followed,
        // person 1 would be enrolled and the log would show it in place of the "no export"
        // warning.
        if (edge.export_as_link) {
            write_text(m_root / "planted.json", body);
            fs::create_symlink(m_root / "planted.json", session.export_path);
        } else if (edge.write_export) {
            write_text(session.export_path, body);
        }
        voiceprint::SpeakerLinks links = edge.links;
        // Cases with a real export get their link here, which is why both expect one remembered
        // speaker although their table entry lists no links.
        if (edge.write_export) {
            links["speaker-1"] = 1;
        }
        // Copied before the session is moved away, for the file checks after the run.
        const auto seed = session.seed_path;
        const fs::path export_path = session.export_path;
        auto job = voiceprint::prepare_finalization(std::move(session), links, {}, {}, edge.meeting_id);
        ASSERT_TRUE(job);
        voiceprint::run_finalization(std::move(*job));

        std::vector<std::string> expected;
        for (const auto& line : edge.lines) {
            expected.push_back(line == "no export"       ? "WARN voiceprint: no export at " + export_path.string()
                               : line == "stash refused" ? stash_refused_prefix
                                                         : line);
        }
        auto lines = voiceprint_lines();
        // The text after the prefix comes from the refusal itself and is cut off, so the
        // comparison rests only on the warning having been logged at its place in the order.
        for (auto& line : lines) {
            if (line.starts_with(stash_refused_prefix)) {
                line = stash_refused_prefix;
            }
        }
        EXPECT_EQ(lines, expected) << edge.name;
        // With the meeting id "007" this is 0 although the speaker is remembered: a refused stash
        // does not stop the enrolment.
        EXPECT_EQ(scalar(c, "SELECT count(*) FROM speaker_embeddings;"), static_cast<std::int64_t>(edge.stashed))
            << edge.name;
        ASSERT_TRUE(seed) << edge.name;
        // The seed file goes in every case, also after a timeout and when there was no export to
        // read.
        EXPECT_FALSE(fs::exists(*seed)) << edge.name;
        // A regular export must be gone. A symbolic link left at the path is accepted, since
        // exists follows links and would otherwise report the planted target.
        EXPECT_FALSE(fs::exists(export_path) && !fs::is_symlink(export_path)) << edge.name;
    }
    // The file behind the link still has its content, so cleaning up did not reach through the
    // link either.
    EXPECT_EQ(read_text(m_root / "planted.json").substr(0, 1), "[");
}

TEST_F(VoiceprintTest, DisownDeleteStashesAndRemovesOnlySeededVoiceprints) {
    auto c = conn();
    add_voiceprint(c, 5, 2, R"({"id":"vp-2-5"})", "wespeaker-256", 40);
    add_voiceprint(c, 6, 3, R"({"id":"vp-3-6"})", "wespeaker-256", 40);

    // An id without the seeded form names no stored voiceprint, so nothing is deleted and nothing
    // is logged.
    EXPECT_FALSE(voiceprint::delete_offending_voiceprint("speaker-2"));
    EXPECT_FALSE(voiceprint::delete_offending_voiceprint("speaker-vp-9-5"));  // not person 9's
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM voiceprints;"), 2);

    // The microphone prefix is accepted as well. The returned stash holds the whole row, its JSON,
    // source, dim and model included, so that the deletion can be undone from it.
    auto stash = voiceprint::delete_offending_voiceprint("mic-speaker-vp-2-5");
    EXPECT_EQ(stash, (StashedVoiceprint{5, 2, R"({"id":"vp-2-5"})", "system", 256, "wespeaker-256"}));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM voiceprints WHERE id = 5;"), 0);
    // The row is already gone, so a repeated correction has nothing to hand back and is harmless.
    EXPECT_FALSE(voiceprint::delete_offending_voiceprint("speaker-vp-2-5"));
    // One line is logged for each of the three seeded ids, also when no row matched: person 9 does
    // not own voiceprint 5, and the last call finds it deleted. The line alone is therefore no
    // sign that a row was removed.
    EXPECT_EQ(voiceprint_lines(), (std::vector<std::string>{
                                      "INFO voiceprint: correction removed voiceprint 5 from person 9",
                                      "INFO voiceprint: correction removed voiceprint 5 from person 2",
                                      "INFO voiceprint: correction removed voiceprint 5 from person 2",
                                  }));

    // A read that fails still deletes.
    m_log.clear();
    // Renaming a column makes the load fail while a delete by id and person still works. Removing
    // the wrong voiceprint matters more than being able to restore it, so the result is empty but
    // the row is gone.
    exec(c, "ALTER TABLE voiceprints RENAME COLUMN model TO model_gone;");
    EXPECT_FALSE(voiceprint::delete_offending_voiceprint("speaker-vp-3-6"));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM voiceprints;"), 0);
    const auto lines = voiceprint_lines();
    // The size is asserted first because the lines below are read by index.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("WARN voiceprint: load before correction delete 6: load voiceprint 6: "))
        << lines[0];
    EXPECT_EQ(lines[1], "INFO voiceprint: correction removed voiceprint 6 from person 3");
}

// The CAM++ program is the fake diarizer: it writes the export given in its script, and its reap releases the
// channel's exit notifier, which ends the finaliser's wait.
TEST_F(VoiceprintTest, TheDiarizersExportIsEnrolledOnceItsChildIsReaped) {
    // Writing to a child that has already exited raises SIGPIPE, which would by default end the
    // whole test process.
    ignore_sigpipe();
    auto c = conn();
    add_person(c, 1);
    // Takes the space from the engine and key in force, so the export written below matches the
    // session whichever engine is active.
    const auto space = voiceprint::model_space_for(diarizer_engine::active(), diarizer_engine::v3_embedding_key());
    configure_voiceprint(space, 10s);
    fs::create_directories(m_root / "bin");
    // Both program names lead to the fake, so it is started no matter which of them the chosen
    // engine asks for.
    for (const char* name : {"halvet-diarizer", "halvet-diarizer-onnx"}) {
        fs::create_symlink(testing::fake_diarizer_path(), m_root / "bin" / name);
    }
    write_text(m_root / "export.json",
               "[" + exported("1", clean_evidence("speaker-1", space.id), space.embedding_dim, space.id) + "]");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the child is started.
    std::ofstream(m_root / "script") << "drain\nprofiles-from " << (m_root / "export.json").string() << "\n";
    ::setenv("HALVET_FAKE_DIARIZER_SCRIPT", (m_root / "script").c_str(), 1);

    VoiceprintSession session = begin();
    const fs::path export_path = session.export_path;
    // The wiring receives its own copy of the exit notifier. Once the session has been moved away,
    // that copy is what keeps the finaliser waiting until the child is reaped.
    DiarizerWiring wiring = system_audio_capture::spawn_diarizer_wiring(
        {.backend = "cluster", .profiles_out = session.export_path, .exit_notify = session.exit_signal_tx},
        {.executable_dir = m_root / "bin", .development_dir = std::nullopt});
    ::unsetenv("HALVET_FAKE_DIARIZER_SCRIPT");
    // The environment variable can be cleared before this because the child took its copy when it
    // was started.
    ASSERT_TRUE(wiring.pcm_sender);
    // The meeting's end work, which a quit waits for: held while the thread waits for the diarizer's exit.
    auto work = std::make_shared<EndWork>();
    voiceprint::finalize_in_background(std::move(session), {{"speaker-1", 1}}, {}, {}, "42", EndWork::hold(work));
    // The finaliser cannot be done yet, since the child still has an open input and has not
    // exited. The count is therefore reliably 1.
    EXPECT_EQ(work->running(), 1u);
    // The meeting ends: the child's input closes, it writes its export and exits.
    wiring.pcm_sender.reset();
    wiring.stop.release();

    const std::string done = "INFO voiceprint: remembered 1 speaker(s)";
    const auto finished = [&] {
        const auto lines = voiceprint_lines();
        return std::find(lines.begin(), lines.end(), done) != lines.end();
    };
    // Waits for one more entry than the log holds now. If none arrives in time the loop ends as
    // well, and the exact comparison below reports the failure instead of the test hanging.
    while (!finished() && m_log.wait_for(m_log.entries().size() + 1)) {
    }
    // This being the only line also shows that the wait ended through the reaped child: a timeout
    // would have logged its warning first.
    EXPECT_EQ(voiceprint_lines(), std::vector<std::string>{done});
    EXPECT_TRUE(wiring.completion.wait(10s).success);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM voiceprints WHERE person_id = 1;"), 1);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM speaker_embeddings WHERE sid = 'speaker-1';"), 1);
    EXPECT_FALSE(fs::exists(export_path));
    // The hold passed to the background job must be released when the job ends, or a quit would go
    // on waiting for it.
    EXPECT_TRUE(work->wait_for(10s)) << "the finished job still counts as end work";
}

// The shipped program's own export, read as the finaliser reads it: the voice the user linked is a candidate with the
// whole exported object in the session's model space; the unlinked voice is none, and so is the linked one for a
// session of another model space.
TEST_F(VoiceprintTest, TheShippedProgramsExportOffersOnlyTheLinkedVoice) {
    const auto s = sidecar::testing::meeting_sentences();
    std::vector<sidecar::testing::TurnSpec> turns;
    // Two voices take turns, three times each. Turn i joins sentences i and i + 6, so turn 0 uses
    // 0 and 6, turn 5 uses 5 and 11, and no sentence is spoken twice.
    for (std::size_t i = 0; i < 6; ++i) {
        turns.push_back({i % 2 == 0 ? "awb" : "slt", std::string(s[i]) + " " + std::string(s[i + 6])});
    }
    fs::create_directories(m_root / "voices");
    auto talk = sidecar::testing::make_conversation(turns, m_root / "voices");
    ASSERT_TRUE(talk) << talk.error();
    const fs::path program = testing::diarizer_path().parent_path() / "halvet-diarizer-onnx";
    const fs::path out = m_root / "profiles.json";
    auto run = sidecar::testing::run_program(program, talk->samples, {"--profiles-out", out.string()});
    ASSERT_TRUE(run) << run.error();
    const auto labels = sidecar::testing::label_of_voices(*talk, sidecar::testing::lines_of(*run));
    ASSERT_EQ(labels.size(), 2u);
    // If the program had merged the voices under one label, there would be no unlinked voice left
    // to tell apart, so the test stops here.
    ASSERT_NE(labels.at("awb"), labels.at("slt"));
    const std::string text = read_text(out);
    auto voices = json::parse(text);
    ASSERT_TRUE(voices && voices->is_array()) << text;
    std::optional<std::string> awb;
    for (const auto& voice : *voices) {
        // The export holds the bare id while the printed labels carry the prefix: id "1" belongs
        // to "speaker-1".
        if ("speaker-" + voice["id"].get<std::string>() == labels.at("awb")) {
            awb = json::write_compact(voice);
        }
    }
    ASSERT_TRUE(awb) << labels.at("awb") << " not in " << text;

    const voiceprint::SpeakerLinks links = {{labels.at("awb"), 7}};
    const CannotLinkGraph graph;
    const auto space = voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus");
    const auto candidates = voiceprint::ingest_exported(text, {.speaker_links = links,
                                                               .prefix = "speaker-",
                                                               .model_space = space.id,
                                                               .cannot_link = graph,
                                                               .embedding_dim = space.embedding_dim});
    // Exactly one candidate: the voice's full object, person 7 and the 192 values of this model.
    // The other voice is passed over without a log line, as the next check shows.
    EXPECT_EQ(candidates, (std::vector<voiceprint::EnrollCandidate>{{*awb, 7, 192}}));
    EXPECT_EQ(voiceprint_lines(), std::vector<std::string>{});

    // Both spaces use 192-long embeddings, so the length check cannot tell them apart. Only the
    // name of the model space keeps a voiceprint of one model out of a session of the other.
    const auto other = voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "eres2netv2");
    EXPECT_EQ(voiceprint::ingest_exported(text, {.speaker_links = links,
                                                 .prefix = "speaker-",
                                                 .model_space = other.id,
                                                 .cannot_link = graph,
                                                 .embedding_dim = other.embedding_dim}),
              std::vector<voiceprint::EnrollCandidate>{});
    // Its observations are of the other space too, so none of them counts as independent evidence either.
    EXPECT_EQ(voiceprint_lines(),
              std::vector<std::string>{"INFO voiceprint: permanent update blocked for " + labels.at("awb") +
                                       ": [InsufficientIndependentObservations, ModelSpaceMismatch]"});
}

}  // namespace
}  // namespace halvet
