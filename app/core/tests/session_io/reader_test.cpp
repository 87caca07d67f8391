/*
 * Checks the reading side of a bundle: read_bundle turns the manifest and JSON members into a
 * SessionBundle, and stage_audio later extracts the listed tracks into a temporary folder. The
 * tests build small archives member by member, or patch the bytes of a finished one, and then
 * compare exact error texts, filled defaults or the folders left on disk. The two steps are
 * separate, so an archive can pass the read and still be refused at staging.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/session_io/bundle_reader.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder for archives and staging roots.
class BundleReader : public ::testing::Test {
protected:
    // The counter gives each archive its own name, b0.halvet, b1.halvet and so on, so a test can
    // build several without overwriting one.
    fs::path zip(const std::vector<ZipMember>& members) {
        const fs::path path = m_root / ("b" + std::to_string(m_count++) + ".halvet");
        write_zip(path, members);
        return path;
    }

    // Returns whatever lies directly in the root, files included, so a stray extracted file would
    // raise the count as well. A root that was never made gives an empty list.
    std::vector<fs::path> staging_folders(const fs::path& root) {
        std::vector<fs::path> out;
        if (fs::exists(root)) {
            for (const auto& entry : fs::directory_iterator(root)) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    // Must stay declared before m_root, because members are initialised in order of declaration
    // and m_root asks it for the path.
    testing::TempDir m_temp;
    const fs::path m_root = m_temp.path();
    int m_count = 0;
};

// The argument is raw JSON for the audio list, not a file name, so a case can pass a list with
// duplicates or bad names.
ZipMember manifest(std::string audio = "[]") {
    return {"manifest.json", manifest_json(audio)};
}
ZipMember session() {
    return {"session.json", session_json()};
}

// A table of broken archives, each with the error it must give. Some have a second defect to pin
// the order of the checks: the capitals case also claims version 99, yet the format is what gets
// reported.
TEST_F(BundleReader, RefusesEveryDefectWithItsText) {
    // A valid turn that the fractional start case damages: it replaces the 13 characters of
    // "start_sec":2 in a copy with a value of 2.5, so nothing else in the turn can cause the
    // refusal.
    const std::string turn = R"({"seq":1,"speaker_key":"A","role":"me","start_sec":2,"dur_sec":3,)"
                             R"("source_text":"s","target_text":"t"})";
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        std::string expected;  // the whole text, or its start when it ends in ": "
    };
    // The manifest lists bare track names, and the reader puts audio/ in front. That is why an
    // entry of audio/self.flac is reported as audio/audio/self.flac.
    const std::vector<Case> cases = {
        {"no manifest", {session()}, "Not a Halvet session bundle (missing manifest.json)"},
        {"format in capitals",
         {{"manifest.json", manifest_json("[]", "Halvet-Session", "99")}, session()},
         "Not a Halvet session bundle (format: Halvet-Session)"},
        {"empty format",
         {{"manifest.json", manifest_json("[]", "")}, session()},
         "Not a Halvet session bundle (format: )"},
        {"version 2",
         {{"manifest.json", manifest_json("[]", "halvet-session", "2")}, session()},
         "Session bundle version too new (v2, this build supports up to v1) — please update Halvet to import"},
        {"no version", {{"manifest.json", R"({"format":"halvet-session"})"}, session()}, "decode manifest.json: "},
        {"no format", {{"manifest.json", R"({"version":1})"}, session()}, "decode manifest.json: "},
        {"key twice",
         {{"manifest.json", R"({"format":"halvet-session","version":1,"version":1})"}, session()},
         "decode manifest.json: "},
        {"trailing text", {{"manifest.json", manifest_json() + " x"}, session()}, "decode manifest.json: "},
        {"prefixed audio name",
         {manifest(R"(["audio/self.flac"])"), session()},
         "unsupported audio member audio/audio/self.flac"},
        {"audio listed twice",
         {manifest(R"(["self.flac","self.flac"])"), session()},
         "duplicate audio member audio/self.flac"},
        {"member twice",
         {manifest(R"(["self.flac"])"), session(), {"audio/self.flac", "a"}, {"audio/self.flac", "b"}},
         "duplicate archive member audio/self.flac"},
        {"listed, not there",
         {manifest(R"(["self.flac","peer.flac"])"), session()},
         "missing archive member audio/peer.flac"},
        {"there, not listed",
         {manifest(), session(), {"audio/self_tts.flac", "a"}, {"audio/peer.flac", "b"}},
         "archive member audio/peer.flac is absent from manifest"},
        {"no session",
         {manifest(), {"turns.json", "{}"}, {"tags.json", "[]"}},
         "Session bundle is corrupt (missing session.json)"},
        {"tags as an object", {manifest(), session(), {"tags.json", "{}"}}, "decode tags.json: "},
        {"turn without role",
         {manifest(),
          session(),
          {"turns.json", R"({"source":[{"seq":1,"speaker_key":"A","start_sec":2,)"
                         R"("dur_sec":3,"source_text":"s","target_text":"t"}]})"}},
         "decode turns.json: "},
        {"fractional start",
         {manifest(),
          session(),
          {"turns.json",
           R"({"source":[)" + std::string(turn).replace(turn.find("\"start_sec\":2"), 13, "\"start_sec\":2.5") + "]}"}},
         "decode turns.json: "},
        {"invalid UTF-8",
         {manifest(), session(), {"tags.json", "[\"\xff\"]"}},
         "zip read tags.json: stream did not contain valid UTF-8"},
        {"deflated manifest", {{"manifest.json", manifest_json(), true}, session()}, "zip open manifest.json: "},
        {"deflated optional member", {manifest(), session(), {"peaks.json", "[1.5]", true}}, "zip open peaks.json: "},
    };
    // Archive i belongs to case i; both loops depend on the two lists keeping the same order.
    std::vector<ZipLayout> archives;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        archives.emplace_back(m_root / ("case" + std::to_string(i) + ".halvet"), cases[i].members);
    }
    write_zips(archives);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto read = session_io::read_bundle(archives[i].first);
        ASSERT_FALSE(read.has_value());
        // An expected text that ends in a colon and a space is only a prefix, and the size check
        // requires some detail after it. The empty format case ends in a bracket, so it is
        // compared whole.
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(read.error().starts_with(c.expected)) << read.error();
            EXPECT_GT(read.error().size(), c.expected.size());
        } else {
            EXPECT_EQ(read.error(), c.expected);
        }
    }
}

TEST_F(BundleReader, NamesThePathWhenTheFileIsNoArchive) {
    const fs::path missing = m_root / "none.halvet";
    // The path doesn't exist, so the error comes from opening the file and carries the system's
    // own text.
    EXPECT_EQ(session_io::read_bundle(missing).error(), "open " + missing.string() + ": No such file or directory");
    const fs::path text = m_root / "text.halvet";
    std::ofstream(text) << "not a zip";
    auto read = session_io::read_bundle(text);
    ASSERT_FALSE(read.has_value());
    // This file opens, so the failure belongs to the next step and starts with read instead of
    // open. What follows the path is left unpinned.
    EXPECT_TRUE(read.error().starts_with("read " + text.string() + ": ")) << read.error();
}

TEST_F(BundleReader, FillsDefaultsAndIgnoresWhatItDoesNotRead) {
    // Leaves out the optional fields, adds an unknown one and spells the role with a capital, to
    // show what the reader fills in, skips and maps.
    const std::string sparse_turn = R"({"seq":4,"speaker_key":"A","role":"Me","start_sec":2,"dur_sec":3,)"
                                    R"("source_text":"s","target_text":"t","extra":[1]})";
    const std::string me_turn = R"({"seq":5,"speaker_key":"B","role":"me","start_sec":9,"dur_sec":1,)"
                                R"("source_text":"x","target_text":""})";
    // Version 0 is accepted, since only versions above 1 are too new. The audio entries here are a
    // folder, a nested path and an unknown name, so they don't count as unlisted tracks, unlike
    // audio/peer.flac in the table of defects. The acoustic member isn't JSON, so the read can
    // only succeed if it is never parsed.
    auto read = session_io::read_bundle(zip({
        {"manifest.json", R"({"format":"halvet-session","version":0,"later":{"a":1}})"},
        {"audio/", ""},
        {"audio/deeper/self.flac", "x"},
        {"audio/other.wav", "x"},
        {"speaker-acoustic.json", "not json at all"},
        session(),
        {"turns.json", R"({"translation":[)" + sparse_turn + R"(],"source":[)" + me_turn + "]}"},
        {"speakers.json",
         R"([{"sid":"s","key":"A","name":"Ana","role":"peer","turns":1,"talk_pct":0.5,"color":2,"person_id":7,)"
         R"("provenance_kind":"split","provenance_evidence":"e","origin_sid":"o"}])"},
    }));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->manifest.version, 0u);
    // The manifest has no audio key at all, which reads as an empty list rather than an error.
    EXPECT_TRUE(read->manifest.audio.empty());
    const SessionBundle& b = read->bundle;
    EXPECT_EQ(b.session, meeting_record("5", "T"));
    ASSERT_EQ(b.translation_turns.size(), 1u);
    const Turn& sparse = b.translation_turns[0];
    EXPECT_EQ(sparse.role, Role::Peer);  // "Me" is not the user's
    EXPECT_EQ(sparse.tts_sec, 0u);
    EXPECT_EQ(sparse.lang_code, std::nullopt);
    EXPECT_EQ(sparse.chapter_id, std::nullopt);
    EXPECT_FALSE(sparse.key || sparse.decision || sparse.typed);
    ASSERT_EQ(b.source_turns.size(), 1u);
    EXPECT_EQ(b.source_turns[0].role, Role::Me);
    ASSERT_EQ(b.speakers.size(), 1u);
    // The person link survives the read, while the three provenance fields are dropped although
    // the file has values for them.
    EXPECT_EQ(b.speakers[0].person_id, 7);
    EXPECT_EQ(b.speakers[0].provenance_kind, std::nullopt);
    EXPECT_EQ(b.speakers[0].provenance_evidence, std::nullopt);
    EXPECT_EQ(b.speakers[0].origin_sid, std::nullopt);
    // Members that the archive doesn't contain leave empty lists, and the optional parts stay
    // unset instead of becoming empty objects.
    EXPECT_TRUE(b.tags.empty() && b.peaks.empty() && b.timing_anchors.empty());
    EXPECT_FALSE(b.speaker_timeline || b.speaker_overrides || b.cannot_links);
}

// A round trip without audio: no folder is given to the writer, so the manifest has no tracks to
// match.
TEST_F(BundleReader, ReadsBackWhatTheWriterWrote) {
    SessionBundle b = full_bundle();
    const fs::path path = m_root / "full.halvet";
    ASSERT_TRUE(session_io::write_bundle(path, b, std::nullopt, 0).has_value());
    auto read = session_io::read_bundle(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    SessionBundle expected = b;
    // Speakers come back in the form bundle_speakers gives them, so the expected side goes through
    // the same function. The rest must be equal to what was written.
    expected.speakers = session_io::bundle_speakers(expected.speakers);
    EXPECT_EQ(read->bundle, expected);
}

// A JSON member that claims to be huge is refused before memory is taken for it.
TEST_F(BundleReader, RefusesAnOversizedJsonMemberBeforeReadingIt) {
    // tags.json has to stay the last member, because the patch looks for the last central
    // directory signature in the file. The eight bytes from offset 20 of that entry are the
    // compressed and the uncompressed size.
    const fs::path path = zip({manifest(), session(), {"tags.json", "[]"}});
    // Rewrite the declared sizes of tags.json in its central directory entry to 4 GiB - 1.
    python(
        "import sys, struct\n"
        "p = sys.argv[1]; d = bytearray(open(p, 'rb').read())\n"
        "i = d.rfind(b'PK\\x01\\x02')\n"
        "d[i + 20:i + 28] = struct.pack('<II', 0xFFFFFFFE, 0xFFFFFFFE)\n"
        "open(p, 'wb').write(d)\n",
        {path.string()});
    auto read = session_io::read_bundle(path);
    ASSERT_FALSE(read.has_value());
    // 4294967294 is 0xFFFFFFFE, one below the value that ZIP reserves to announce 64-bit sizes, so
    // the reader sees it as a plain size. The real member has two bytes; quoting the declared size
    // shows that the check ran on the directory entry.
    EXPECT_EQ(read.error(), "zip read tags.json: member of 4294967294 bytes is larger than allowed");
}

// The archive also holds two members whose names climb out of the folder. Staging works from the
// given list, so they are never extracted.
TEST_F(BundleReader, StagesOnlyTheListedTracksIntoAFreshFolder) {
    const fs::path root = m_root / "root";
    const fs::path path = zip({manifest(R"(["peer.flac","self.flac"])"),
                               session(),
                               {"audio/self.flac", "SELF"},
                               {"audio/peer.flac", "PEER"},
                               {"../x", "outside"},
                               {"audio/../../y", "outside"}});
    auto staged = session_io::stage_audio(root, path, {"peer.flac", "self.flac"});
    ASSERT_TRUE(staged.has_value()) << staged.error();
    ASSERT_TRUE(staged->has_value());
    // The list was passed with peer first, but names() gives self first, so the order is set by
    // the staging and not by the caller.
    EXPECT_EQ((*staged)->names(), (std::vector<std::string>{"self.flac", "peer.flac"}));
    const auto folders = staging_folders(root);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().starts_with(".halvet-import-"));
    // 36 is the length of a UUID in text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(folders[0].filename().string().size(), std::string(".halvet-import-").size() + 36);
    EXPECT_EQ(read_all(folders[0] / "self.flac"), "SELF");
    EXPECT_EQ(read_all(folders[0] / "peer.flac"), "PEER");
    EXPECT_EQ(std::distance(fs::directory_iterator(folders[0]), fs::directory_iterator()), 2);
    // Where ../x would land if it were resolved against the root. Resolved against the staging
    // folder it would land in the root itself, and the count of one entry above rules that out.
    EXPECT_FALSE(fs::exists(m_root / "x"));
    EXPECT_FALSE(fs::exists(m_root / "y"));
    // The returned object owns the folder: destroying it deletes the folder with its tracks.
    // Whoever wants to keep the audio must move it out first.
    staged->reset();
    EXPECT_TRUE(staging_folders(root).empty());
}

TEST_F(BundleReader, StagingFailuresLeaveNoFolder) {
    const fs::path root = m_root / "root";
    // Nothing listed: no folder at all, not even the root.
    auto nothing = session_io::stage_audio(root, zip({manifest(), session()}), {});
    // The result has three states: an error, success with an empty optional when no track is
    // listed, and success with a staged folder.
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    EXPECT_FALSE(nothing->has_value());
    EXPECT_FALSE(fs::exists(root));

    // The second track's stored bytes no longer match its CRC.
    const fs::path corrupt = zip({manifest(R"(["self.flac","peer.flac"])"),
                                  session(),
                                  {"audio/self.flac", "SELF-TRACK"},
                                  {"audio/peer.flac", "PEER-TRACK"}});
    // The replacement has the same length, so all offsets in the archive stay valid and only the
    // checksum disagrees. The text can be found in the file because the member is stored
    // uncompressed.
    python(
        "import sys\np = sys.argv[1]; d = open(p, 'rb').read()\n"
        "open(p, 'wb').write(d.replace(b'PEER-TRACK', b'PEER-TRACX'))\n",
        {corrupt.string()});
    auto bad = session_io::stage_audio(root, corrupt, {"self.flac", "peer.flac"});
    ASSERT_FALSE(bad.has_value());
    // self.flac is intact and comes first, so the failure arrives when the folder already holds a
    // track. The clean-up therefore has to remove a folder that isn't empty.
    EXPECT_TRUE(bad.error().starts_with("extract audio/peer.flac: ")) << bad.error();
    EXPECT_TRUE(staging_folders(root).empty());

    // JSON stored, audio deflated: the read passes, the staging refuses the first track.
    const fs::path deflated =
        zip({manifest(R"(["self.flac"])"), session(), {"audio/self.flac", std::string(1000, 'a'), true}});
    // The read doesn't open the audio members, so a compressed track goes unnoticed until it is
    // staged.
    EXPECT_TRUE(session_io::read_bundle(deflated).has_value());
    auto refused = session_io::stage_audio(root, deflated, {"self.flac"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("zip open audio/self.flac: ")) << refused.error();
    EXPECT_TRUE(staging_folders(root).empty());
}

}  // namespace
}  // namespace halvet::test
