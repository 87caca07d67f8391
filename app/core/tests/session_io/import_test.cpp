/*
 * Checks importing a meeting from a .halvet bundle file: what reaches the database, where the
 * audio folder lands, and what is undone when a step fails. Most tests store a seed meeting,
 * export it to a bundle, import that file as a second meeting, then compare tables and folders.
 * Two tests call db::import_session_bundle_on directly, to control the install step that runs
 * inside the import's transaction. The fixture points HOME and XDG_DATA_HOME below the test's own
 * root, so both import roots start out empty. An export must come first wherever m_seed is used,
 * because ids of later imports are worked out from it.
 */
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/tests/recording/recording_support.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;

// Handed unchanged to import_bundle as its message template. The tests here don't compare its
// text, so the wording can change freely.
constexpr const char* kFailure = "Audio could not be extracted: {err}";

// An install step that succeeds without touching the disk. It suits callers that need the new id
// first and then write the audio themselves, as exported() does.
Result<InstallOutcome> install_nothing(std::int64_t) {
    return InstallOutcome{};
}

// Adds a home folder and the export and listing helpers to the store fixture. The helpers report
// failures with EXPECT, because ASSERT can't be used in a function that returns a value.
class BundleImport : public StoreTest {
protected:
    // The base set-up runs first, then the store is configured again with this environment. Only
    // home itself is created: Documents stays absent, so a test can prove that an import makes it,
    // leaves it alone, or copes with a file in its place.
    void SetUp() override {
        StoreTest::SetUp();
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
        env.variables["HOME"] = (m_root / "home").string();
        configure_store(env.environment());
        fs::create_directories(m_root / "home");
    }

    // Only computes the path. Tests check whether the folder exists, so this must not create it.
    fs::path documents_root() const { return m_root / "home" / "Documents" / "Halvet"; }

    // Stores `bundle` as a meeting with the given tracks in its private folder and exports it.
    fs::path exported(const SessionBundle& bundle,
                      const std::vector<std::string>& tracks = {"self.flac", "peer.flac"}) {
        // The meeting has to be stored before its audio can be written, because the private folder
        // is named by the id that the store hands out. An empty track list still makes the folder,
        // but the export then finds nothing in it.
        auto c = conn();
        auto id = db::import_session_bundle_on(c, bundle, install_nothing);
        EXPECT_TRUE(id.has_value()) << id.error();
        // After a failed import the id becomes 0, so the helper can run on to its return while the
        // EXPECT above has already marked the test as failed.
        m_seed = std::to_string(id.value_or(0));
        auto dir = db::private_audio_dir(m_seed);
        fs::create_directories(*dir);
        for (const auto& name : tracks) {
            // The content is plain text that names its track, so a test can tell self from peer
            // after the round trip. The temporary stream closes at the end of the statement, which
            // puts the bytes on disk before the export reads them.
            std::ofstream(*dir / name, std::ios::binary) << "audio of " << name;
        }
        // The id in the file name keeps two exports within one test apart, as in the date test,
        // which exports once per loop pass.
        const fs::path path = m_root / ("m" + m_seed + ".halvet");
        auto written = session_io::export_bundle(m_seed, path);
        EXPECT_TRUE(written.has_value()) << written.error();
        return path;
    }

    // The table name is joined into the SQL because SQLite can't bind a name as a parameter.
    // Callers pass literals.
    std::int64_t count(const std::string& table) {
        auto c = conn();
        return scalar(c, "SELECT COUNT(*) FROM " + table + ";");
    }

    // Every table an import writes, with its row count.
    std::string rows() {
        // One string lets a single comparison cover all the tables, and a mismatch shows which
        // count moved. Each entry ends in a space, so a literal to compare with must end in one
        // too.
        std::string out;
        for (const char* table :
             {"sessions", "recordings", "speakers", "turns", "speaker_timelines", "speaker_overrides",
              "speaker_cannot_links", "transcript_timing_anchors", "session_tags"}) {
            out += std::string(table) + "=" + std::to_string(count(table)) + " ";
        }
        return out;
    }

    // Lists names only, one level deep, including names that start with a dot, so a leftover
    // staging folder shows up. A folder that doesn't exist gives the same empty list as an empty
    // one; where the difference matters, the tests ask fs::exists.
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> out;
        if (fs::exists(dir)) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                out.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified, so the names are sorted to compare with fixed lists.
        std::ranges::sort(out);
        return out;
    }

    // Id of the meeting that exported() stored last, as text; empty before the first call.
    std::string m_seed;
};

// Compares the seed as the store gives it back with the imported copy, rather than with the bundle
// built in memory. What storing itself changes is then the same on both sides.
TEST_F(BundleImport, RoundTripKeepsEveryField) {
    const SessionBundle original = full_bundle();
    const fs::path path = exported(original);
    auto before = session_io::load_export(m_seed);
    ASSERT_TRUE(before.has_value()) << before.error();

    // Moves the store's clock after the seed is saved, so created_at shows that the import stamps
    // its own time instead of copying the seed's.
    m_now = 1'800'000'000;
    auto id = session_io::import_bundle(path, kFailure);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_GT(*id, std::stoll(m_seed));
    auto after = session_io::load_export(std::to_string(*id));
    ASSERT_TRUE(after.has_value()) << after.error();

    SessionBundle expected = before->bundle;
    expected.session.id = std::to_string(*id);
    expected.session.created_at = 1'800'000'000;
    // Taken from the result, so the whole-bundle comparison can't fail on it; a separate check
    // below only requires that it isn't empty.
    expected.session.search_text = after->bundle.session.search_text;
    // These links belong to the store the meeting came from. The copy is expected to arrive
    // without a person or a provenance, even if the seed had them.
    for (auto& speaker : expected.speakers) {
        speaker.person_id.reset();
        speaker.provenance_kind.reset();
        speaker.provenance_evidence.reset();
        speaker.origin_sid.reset();
    }
    EXPECT_EQ(after->bundle, expected);
    EXPECT_EQ(after->bundle.session.title, original.session.title);
    EXPECT_FALSE(after->bundle.session.search_text.empty());
    EXPECT_EQ(after->bundle.peaks, original.peaks);
    EXPECT_EQ(after->bundle.tags, original.tags);

    // The audio lands under Documents, named for the date, the cleaned title and the new id.
    const fs::path installed = documents_root() / ("2025-03-04 Plan- Ünïcode-ärger #" + std::to_string(*id));
    EXPECT_EQ(after->audio_dir, installed);
    EXPECT_EQ(entries(installed), (std::vector<std::string>{"peer.flac", "self.flac"}));
    EXPECT_EQ(read_all(installed / "self.flac"), "audio of self.flac");
    // The exact listing also proves that no staging folder stayed behind beside the installed one.
    EXPECT_EQ(entries(documents_root()), (std::vector<std::string>{installed.filename().string()}));
}

TEST_F(BundleImport, FailuresStoreNothingAndLeaveNoFolder) {
    // Starts from a fresh full bundle for each case, so the one change is the only reason for the
    // import to fail.
    const auto with = [](auto change) {
        SessionBundle b = full_bundle();
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        SessionBundle bundle;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        {"invalid timeline", with([](SessionBundle& b) { b.speaker_timeline = overlapping_timeline(); }),
         "validate speaker timeline: "},
        {"one tag twice", with([](SessionBundle& b) {
             // The tags x and #x count as the same tag. The first is accepted and the second is
             // refused, which is why the error names #x.
             b.tags = {{"x", "manual", 1}, {"#x", "ai", 0.5f}};
         }),
         "insert imported tag #x: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into a bundle file: the store would refuse to hold such a meeting.
        const fs::path path = m_root / "bad.halvet";
        // A track goes into the bundle so that the failing import has audio which could be left
        // behind.
        const fs::path audio = m_root / "audio";
        fs::create_directories(audio);
        std::ofstream(audio / "self.flac") << "x";
        ASSERT_TRUE(session_io::write_bundle(path, c.bundle, audio, 0).has_value());
        // Counted just before the import, so the comparison holds whatever the tables contained.
        const std::string before = rows();
        auto id = session_io::import_bundle(path, kFailure);
        ASSERT_FALSE(id.has_value());
        EXPECT_TRUE(id.error().starts_with(c.expected_start)) << id.error();
        EXPECT_EQ(rows(), before);
        EXPECT_TRUE(entries(documents_root()).empty());
    }
}

// A folder left at the next id (an import killed between its rename and its commit, an earlier database) is never
// merged into, replaced or removed: the import takes the next id whose folder is free, and so does every later one.
TEST_F(BundleImport, AnIdWhoseFolderIsLeftFromBeforeIsSkipped) {
    // With a seed id of 1, folders #2 and #3 are taken, so the two imports must get 4 and 5.
    const fs::path path = exported(full_bundle());
    const std::int64_t next = std::stoll(m_seed) + 1;
    const fs::path taken = documents_root() / ("2025-03-04 Plan- Ünïcode-ärger #" + std::to_string(next));
    // The date and title differ from the imported meeting's, so this folder can only block its id
    // through the number after the # sign.
    const fs::path other = documents_root() / ("2024-01-01 Another meeting #" + std::to_string(next + 1));
    for (const fs::path& folder : {taken, other}) {
        fs::create_directories(folder);
        std::ofstream(folder / "mine.txt") << "keep";
    }
    auto id = session_io::import_bundle(path, kFailure);
    ASSERT_EQ(id, Result<std::int64_t>(next + 2));
    auto again = session_io::import_bundle(path, kFailure);
    ASSERT_EQ(again, Result<std::int64_t>(next + 3));

    for (const fs::path& folder : {taken, other}) {
        EXPECT_EQ(entries(folder), (std::vector<std::string>{"mine.txt"})) << folder;
    }
    // The skipped ids must not split row and folder: each import is looked up by its id, and both
    // its audio and its row must answer to that number.
    for (const std::int64_t imported : {next + 2, next + 3}) {
        const auto dir = db::find_session_audio_dir(std::to_string(imported));
        ASSERT_TRUE(dir) << imported;
        EXPECT_EQ(entries(*dir), (std::vector<std::string>{"peer.flac", "self.flac"}));
        auto record = db::load_session(std::to_string(imported));
        ASSERT_TRUE(record && *record);
        EXPECT_EQ((*record)->id, std::to_string(imported));
    }
    EXPECT_FALSE(db::load_session(std::to_string(next)).value_or(std::nullopt)) << "no row for a skipped id";
}

TEST_F(BundleImport, AFailedCommitRemovesTheInstalledFolder) {
    // One connection serves the whole test, because SQLite keeps the foreign_keys setting per
    // connection and the import has to run with it on.
    auto c = conn();
    // A deferred foreign key that the meeting row breaks: checked only at COMMIT.
    exec(c, "PRAGMA foreign_keys = ON;");
    // guard_target stays empty, so the 999 written by the trigger refers to nothing. The insert
    // itself passes, the install step runs, and only the COMMIT fails.
    exec(c,
         "CREATE TABLE guard_target (id INTEGER PRIMARY KEY);"
         "CREATE TABLE guard (ref INTEGER REFERENCES guard_target(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER guard_sessions AFTER INSERT ON sessions BEGIN INSERT INTO guard VALUES (999); END;");
    const fs::path folder = m_root / "installed";
    // The folder is returned in the outcome, which is how the import learns what to remove when
    // the commit fails after the install.
    auto id = db::import_session_bundle_on(c, full_bundle(), [&](std::int64_t) -> Result<InstallOutcome> {
        fs::create_directories(folder);
        std::ofstream(folder / "self.flac") << "x";
        return InstallOutcome{folder};
    });
    EXPECT_EQ(id, Result<std::int64_t>(err("commit import: FOREIGN KEY constraint failed")));
    EXPECT_FALSE(fs::exists(folder));
    // SQLite leaves the transaction open when a deferred key stops a COMMIT, so the import has to
    // roll back itself before the connection can be used again.
    EXPECT_FALSE(c.in_transaction());
    // With the trigger gone, the install step's error is the only thing left to stop the next
    // import.
    exec(c, "DROP TRIGGER guard_sessions;");
    EXPECT_EQ(rows(),
              "sessions=0 recordings=0 speakers=0 turns=0 speaker_timelines=0 speaker_overrides=0 "
              "speaker_cannot_links=0 transcript_timing_anchors=0 session_tags=0 ");

    // An install step's own error rolls the rows back unchanged.
    auto refused = db::import_session_bundle_on(c, full_bundle(),
                                                [](std::int64_t) -> Result<InstallOutcome> { return err("no room"); });
    // The text comes through without a prefix, unlike the commit failure above.
    EXPECT_EQ(refused, Result<std::int64_t>(err("no room")));
    EXPECT_EQ(count("sessions"), 0);
}

// A file named Documents makes it impossible to create Documents/Halvet, so the import must use
// the data folder. There the folder is named by the id alone, without date or title.
TEST_F(BundleImport, BlockedDocumentsFallBackToTheDataFolder) {
    const fs::path path = exported(full_bundle());
    fs::create_directories(m_root / "home");
    std::ofstream(m_root / "home" / "Documents") << "a file, not a folder";
    auto id = session_io::import_bundle(path, kFailure);
    ASSERT_TRUE(id.has_value()) << id.error();
    const fs::path installed = m_data_dir / "sessions" / std::to_string(*id);
    EXPECT_EQ(entries(installed), (std::vector<std::string>{"peer.flac", "self.flac"}));
    EXPECT_EQ(db::find_session_audio_dir(std::to_string(*id)), installed);
    // Only the new id is listed, so neither a staging folder nor the seed's private audio lies in
    // this root.
    EXPECT_EQ(entries(m_data_dir / "sessions"), (std::vector<std::string>{std::to_string(*id)}));
}

// Without tracks there is nothing to stage or install, so neither root may be created, not even as
// an empty folder.
TEST_F(BundleImport, WithoutAudioNoFolderIsMade) {
    const fs::path path = exported(full_bundle(), {});
    auto id = session_io::import_bundle(path, kFailure);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_FALSE(fs::exists(documents_root()));
    EXPECT_FALSE(fs::exists(m_data_dir / "sessions"));
}

// The date comes from the bundle and becomes part of a folder name, so it must not act as a path.
// The short title keeps the expected name easy to read.
TEST_F(BundleImport, TheDateNeverLeavesTheImportRoot) {
    for (const std::string date : {"../../x", "2025-03-04"}) {
        SCOPED_TRACE(date);
        SessionBundle b = full_bundle();
        b.session.title = "Q1";
        b.session.date = date;
        const fs::path path = exported(b, {"self.flac"});
        auto id = session_io::import_bundle(path, kFailure);
        ASSERT_TRUE(id.has_value()) << id.error();
        auto dir = db::find_session_audio_dir(std::to_string(*id));
        ASSERT_TRUE(dir.has_value());
        // Joined as it stands, ../../x would climb from home/Documents/Halvet up to home. The
        // installed folder must still sit directly in the import root.
        EXPECT_EQ(dir->parent_path(), documents_root());
        auto stored = db::load_session(std::to_string(*id));
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        // Only the folder name is cleaned; the row keeps the date exactly as the bundle gave it.
        EXPECT_EQ((*stored)->date, date);
        if (date == "2025-03-04") {
            EXPECT_EQ(dir->filename().string(), "2025-03-04 Q1 #" + std::to_string(*id));
        }
    }
    EXPECT_FALSE(fs::exists(m_root / "home" / "x"));
    EXPECT_FALSE(fs::exists(m_root / "x"));
}

TEST_F(BundleImport, TwoImportsOfOneBundleAtOnce) {
    const fs::path path = exported(full_bundle());
    // Both results start as errors, so a thread that never stored its result fails the test. Each
    // thread writes only its own variable, and both are read after the joins, so no lock is
    // needed.
    Result<std::int64_t> first = err("not run");
    Result<std::int64_t> second = err("not run");
    std::thread a([&] { first = session_io::import_bundle(path, kFailure); });
    std::thread b([&] { second = session_io::import_bundle(path, kFailure); });
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(*first, *second);
    const auto folders = entries(documents_root());
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_NE(folders[0], folders[1]);
    // The seed and the two imports.
    EXPECT_EQ(count("sessions"), 3);
}

// An import killed while it extracted left its staging folder; the next start-up removes such folders in both
// import roots and nothing else: not a near name, not a file, not what a link of that name points to.
TEST_F(BundleImport, StaleStagingFoldersGoAndNothingElse) {
    // The second import root, used when Documents can't be. Both roots get a stale folder, one of
    // them with a subfolder, so the removal has to be recursive.
    const fs::path data_root = m_data_dir / db::kLegacyAudioFolder;
    const std::string ours = ".halvet-import-0b6f1c9e-2d4a-4c8e-9f1a-3e5d7c9b1a2f";
    const std::string also_ours = ".halvet-import-7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    for (const fs::path& folder : {documents_root() / ours / "audio", data_root / also_ours}) {
        fs::create_directories(folder);
        std::ofstream(folder / "peer.flac") << "half extracted";
    }
    const fs::path outside = m_root / "kept-by-the-user";
    fs::create_directories(outside);
    std::ofstream(outside / "notes.txt") << "mine";
    // Near misses: upper-case digits, an id cut short, extra text after a full id, and an ordinary
    // meeting folder. Only the prefix followed by exactly one lower-case UUID may match.
    const std::vector<std::string> kept = {
        ".halvet-import-0B6F1C9E-2D4A-4C8E-9F1A-3E5D7C9B1A2F",  // not a name we make
        ".halvet-import-0b6f1c9e",
        ".halvet-import-0b6f1c9e-2d4a-4c8e-9f1a-3e5d7c9b1a2f-x",
        "2026-03-01 Weekly #4",
    };
    for (const std::string& name : kept) {
        fs::create_directories(documents_root() / name);
    }
    // This name and the link's below have the right form, so only the kind of entry can save them.
    std::ofstream(documents_root() / ".halvet-import-1e2d3c4b-5a69-4788-a9b0-c1d2e3f4a5b6") << "a file";
    fs::create_directory_symlink(outside, documents_root() / ".halvet-import-2f3e4d5c-6b7a-4988-b9c0-d1e2f3a4b5c6");

    // The result counts the folders removed, one from each root.
    EXPECT_EQ(session_io::remove_stale_import_staging(db::environment()), 2u);
    EXPECT_EQ(entries(data_root), std::vector<std::string>{});
    std::vector<std::string> left = kept;
    left.push_back(".halvet-import-1e2d3c4b-5a69-4788-a9b0-c1d2e3f4a5b6");
    left.push_back(".halvet-import-2f3e4d5c-6b7a-4988-b9c0-d1e2f3a4b5c6");
    std::ranges::sort(left);
    EXPECT_EQ(entries(documents_root()), left);
    EXPECT_EQ(entries(outside), std::vector<std::string>{"notes.txt"});

    // Without either root there is nothing to do.
    fs::remove_all(m_root / "home");
    fs::remove_all(m_data_dir);
    EXPECT_EQ(session_io::remove_stale_import_staging(db::environment()), 0u);
}

// A recording cut off by a crash left only its unfinished track: the export carries the recovered audio.
TEST_F(BundleImport, ExportRecoversAnInterruptedTrackFirst) {
    // The private folder gets no finished track, only peer.flac.part, so the export has to recover
    // it before it can list any audio.
    auto c = conn();
    SessionBundle b;
    b.session = meeting_record("1", "T");
    auto id = db::import_session_bundle_on(c, b, install_nothing);
    ASSERT_TRUE(id.has_value()) << id.error();
    const std::string sid = std::to_string(*id);
    auto dir = db::private_audio_dir(sid);
    fs::create_directories(*dir);
    // 3 * 4608 + 11 gives 13,835 samples.
    const auto samples = signal(3, 0, 3 * 4608 + 11);
    ASSERT_TRUE(write_unfinished(*dir / "peer.flac.part", samples));

    const fs::path path = m_root / "m.halvet";
    auto written = session_io::export_bundle(sid, path);
    ASSERT_TRUE(written.has_value()) << written.error();
    // The recovery happens in the meeting's own folder: the finished track has replaced the .part
    // file there, not just inside the bundle.
    EXPECT_EQ(entries(*dir), (std::vector<std::string>{"peer.flac"}));
    auto read = session_io::read_bundle(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->manifest.audio, (std::vector<std::string>{"peer.flac"}));
    auto staged = session_io::stage_audio(m_root / "staging", path, read->manifest.audio);
    ASSERT_TRUE(staged.has_value() && staged->has_value());
    auto track = read_track(*(*staged)->dir() / "peer.flac");
    ASSERT_TRUE(track.has_value());
    // Needed because comparing an empty track with the samples would succeed.
    EXPECT_GT(track->size(), 0u);
    // Compares only as many samples as were recovered, so the end of the recording may be lost,
    // but what is kept must match from the first sample on.
    EXPECT_TRUE(std::equal(track->begin(), track->end(), samples.begin()));
}

}  // namespace
}  // namespace halvet::test
