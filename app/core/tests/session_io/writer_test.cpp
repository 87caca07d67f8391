/*
 * Writes meetings to bundle archives and reads them back through Python's zipfile, so that the
 * layout is judged by an independent reader. The early tests fix member order, zip header fields
 * and the text of chosen members, then vary which data and audio tracks a meeting has. The later
 * ones cover exports that fail, temporary files left by a killed export, and the permissions of a
 * new file. Bundles go into a folder apart from the audio, so that a plain listing of it exposes
 * anything left behind.
 */
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/test_support.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;

// A written bundle as Python's zipfile reads it: one layout line per member (name, method, date, mode, system,
// extra field, folder flag), the comment, and each member's text.
struct Contents {
    std::string layout;
    // Archive order, which the map below loses by sorting its keys.
    std::vector<std::string> names;
    std::map<std::string, std::string> text;
};

// The script answers on standard error because that is the stream the python helper returns.
// Members are decoded as UTF-8, so one with other bytes would stop the script; the audio written
// by these tests is plain ASCII for that reason to hold. An answer that does not parse is recorded
// as a failure and gives empty contents.
Contents contents(const fs::path& bundle) {
    const std::string seen = python(
        "import sys, json, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "layout = ''.join('%s %d %s %o %d %r %d\\n' % (i.filename, i.compress_type, i.date_time,\n"
        "    i.external_attr >> 16, i.create_system, i.extra, i.is_dir()) for i in z.infolist())\n"
        "layout += 'comment=%r\\n' % z.comment\n"
        "members = [[n, z.read(n).decode()] for n in z.namelist()]\n"
        "sys.stderr.write(json.dumps({'layout': layout, 'members': members}))\n",
        {bundle.string()});
    auto value = json::parse(seen);
    EXPECT_TRUE(value.has_value()) << seen;
    Contents out;
    if (!value) {
        return out;
    }
    out.layout = (*value)["layout"].get<std::string>();
    for (const auto& member : (*value)["members"]) {
        out.names.push_back(member[0].get<std::string>());
        out.text[member[0].get<std::string>()] = member[1].get<std::string>();
    }
    return out;
}

class BundleWriter : public StoreTest {
protected:
    fs::path out() const { return m_root / "out"; }

    // The base goes first, since out() lies under the root folder that the base fixture provides.
    void SetUp() override {
        StoreTest::SetUp();
        fs::create_directories(out());
    }

    void write_audio(const fs::path& dir, const std::vector<std::string>& names) {
        fs::create_directories(dir);
        // Each track carries its own name after the FLAC marker, so a track stored under the wrong
        // member name would show in its text.
        for (const auto& name : names) {
            std::ofstream(dir / name, std::ios::binary) << "fLaC" << name;
        }
    }
};

TEST_F(BundleWriter, LaysOutEveryMemberAsTheFormatFixes) {
    SessionBundle b = full_bundle();
    b.session.title = "Plan ünïcode";
    b.speakers[0].talk_pct = 0.1f;
    // A live turn's display state is no part of the format.
    b.translation_turns[1].shown_speakers = {"C"};
    b.translation_turns[1].provisional = true;
    b.translation_turns[1].provisional_until_ms = 5;
    const fs::path audio = m_root / "audio";
    // Created with the peer track first, yet expected with self first: the member order is the
    // writer's own, not the order of creation.
    write_audio(audio, {"peer_tts.flac", "self.flac"});
    const fs::path path = out() / "m.halvet";
    // The last argument is the export time for the manifest. It does not reach the member dates,
    // which stay at 1980 below.
    auto written = session_io::write_bundle(path, b, audio, 1700000000);
    ASSERT_TRUE(written.has_value()) << written.error();

    const Contents seen = contents(path);
    // In the order the script prints them: method 0 is stored without compression, the date is the
    // earliest a zip can hold, 100644 is a regular file that its owner may write and others may
    // read, system 3 is Unix, then an empty extra field and no folder flag.
    const std::string options = " 0 (1980, 1, 1, 0, 0, 0) 100644 3 b'' 0\n";
    std::string expected;
    for (const char* name :
         {"manifest.json", "session.json", "turns.json", "speaker-timeline.json", "speaker-acoustic.json",
          "speaker-overrides.json", "speaker-cannot-links.json", "transcript-timing-anchors.json", "speakers.json",
          "tags.json", "peaks.json", "audio/self.flac", "audio/peer_tts.flac"}) {
        expected += std::string(name) + options;
    }
    EXPECT_EQ(seen.layout, expected + "comment=b''\n");

    // Compared as whole text against the fixtures, so a change in key order, spacing or number
    // format fails here as well as a change in values.
    EXPECT_EQ(seen.text.at("manifest.json"), read_all(testing::fixture_dir() / "session_io" / "manifest.json"));
    EXPECT_EQ(seen.text.at("turns.json"), read_all(testing::fixture_dir() / "session_io" / "turns.json"));
    EXPECT_EQ(seen.text.at("audio/self.flac"), "fLaCself.flac");
    // Provenance never leaves the installation; the person link does.
    const std::string& speakers = seen.text.at("speakers.json");
    // The bundle gave this speaker the provenance "split", "e" and "o", and all three must come
    // out as null. The share is held as a float, whose nearest value to 0.1 is about 0.100000001,
    // but it must be written as 0.1.
    EXPECT_NE(speakers.find(R"("talk_pct":0.1,"color":3,"person_id":9,"provenance_kind":null,)"
                            R"("provenance_evidence":null,"origin_sid":null})"),
              std::string::npos)
        << speakers;
    EXPECT_EQ(seen.text.at("session.json"), json::write_compact(b.session));
}

TEST_F(BundleWriter, WritesOnlyTheMembersTheMeetingHas) {
    // Each case changes a fresh full bundle, so no case sees what another removed.
    const auto with = [](auto change) {
        SessionBundle b = full_bundle();
        change(b);
        return b;
    };
    // These members are expected in every case, even for a bare meeting; only those between them
    // depend on the data.
    const std::vector<std::string> head = {"manifest.json", "session.json", "turns.json"};
    const std::vector<std::string> tail = {"speakers.json", "tags.json", "peaks.json"};
    struct Case {
        const char* name;
        SessionBundle bundle;
        std::vector<std::string> middle;
    };
    // The acoustic member is derived from the timeline, not held in the bundle. It is absent under
    // legacy authority, when the timeline is replaced by one without the final source, and when
    // there is no timeline. The cannot-links snapshot of the full bundle is empty but present, and
    // that is enough for its member to be written.
    const std::vector<Case> cases = {
        {"bare meeting",
         with([](SessionBundle& b) {
             b = SessionBundle{};
             b.session = meeting_record("5", "T");
         }),
         {}},
        {"legacy authority: no acoustic member",
         with([](SessionBundle& b) {
             b.session.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;
             b.speaker_overrides.reset();
             b.cannot_links.reset();
             b.timing_anchors.clear();
         }),
         {"speaker-timeline.json"}},
        {"live timeline: no acoustic member",
         with([](SessionBundle& b) {
             b.speaker_timeline = timeline(2);
             b.speaker_overrides.reset();
         }),
         {"speaker-timeline.json", "speaker-cannot-links.json", "transcript-timing-anchors.json"}},
        {"no timeline: neither",
         with([](SessionBundle& b) { b.speaker_timeline.reset(); }),
         {"speaker-overrides.json", "speaker-cannot-links.json", "transcript-timing-anchors.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves all cases, so from the second on each export also replaces the archive
        // before it.
        const fs::path path = out() / "m.halvet";
        auto written = session_io::write_bundle(path, c.bundle, std::nullopt, 0);
        ASSERT_TRUE(written.has_value()) << written.error();
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        const Contents seen = contents(path);
        EXPECT_EQ(seen.names, expected);
        // Only the bare meeting has an empty middle. Its lists must be written as empty arrays,
        // not left out.
        if (c.middle.empty()) {
            EXPECT_EQ(seen.text.at("speakers.json") + seen.text.at("tags.json") + seen.text.at("peaks.json"), "[][][]");
            EXPECT_NE(seen.text.at("manifest.json").find(R"("audio":[])"), std::string::npos);
        }
    }
}

TEST_F(BundleWriter, AudioFolderWithOnlyThePeerTrack) {
    const fs::path audio = m_root / "audio";
    write_audio(audio, {"peer.flac", "notes.txt"});
    fs::create_directories(audio / "self.flac");  // a folder is not a track
    SessionBundle b;
    b.session = meeting_record("5", "T");
    const fs::path path = out() / "m.halvet";
    ASSERT_TRUE(session_io::write_bundle(path, b, audio, 0).has_value());
    const Contents seen = contents(path);
    // Audio members come last and carry the folder prefix, while the manifest lists bare file
    // names. The text file and the folder named like a track appear in neither.
    EXPECT_EQ(seen.names.back(), "audio/peer.flac");
    EXPECT_NE(seen.text.at("manifest.json").find(R"("audio":["peer.flac"])"), std::string::npos);
}

TEST_F(BundleWriter, AcousticExportThatCannotBeDerivedStopsTheExport) {
    SessionBundle b = full_bundle();
    // The start still marks a final timeline, so the acoustic member is attempted, but the parts
    // needed after it are missing. A source that is not final would merely leave the member out,
    // as in the live case above.
    b.speaker_timeline->revisions.back().source = "final-session-reconciliation/garbled";
    const fs::path path = out() / "m.halvet";
    auto written = session_io::write_bundle(path, b, std::nullopt, 0);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("derive speaker-acoustic.json: ")) << written.error();
    EXPECT_FALSE(fs::exists(path));
}

// A failure never destroys the file it would replace, and leaves nothing beside it.
TEST_F(BundleWriter, FailuresLeaveTheEarlierFileAsItWas) {
    const fs::path path = out() / "m.halvet";
    const fs::path audio = m_root / "audio";
    SessionBundle b;
    b.session = meeting_record("5", "T");
    const auto earlier = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier bytes"; };
    // Checks both halves of the promise: the old bytes are intact and the folder has exactly one
    // entry. The iterator also counts names that begin with a dot, so a hidden temporary file
    // would be noticed.
    const auto only_the_earlier_file = [&] {
        EXPECT_EQ(read_all(path), "earlier bytes");
        EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
    };

    // A track listed, then removed before the copy opens it.
    earlier();
    write_audio(audio, {"self.flac", "peer.flac"});
    // Listing and writing are separate calls, which lets the test remove a track between them, as
    // could happen during a real export.
    const auto listed = session_io::list_audio(audio);
    ASSERT_EQ(listed, (std::vector<std::string>{"self.flac", "peer.flac"}));
    fs::remove(audio / "peer.flac");
    EXPECT_EQ(session_io::write_listed_bundle(path, b, audio, listed, 0),
              Result<Ok>(err("open " + (audio / "peer.flac").string() + ": No such file or directory")));
    only_the_earlier_file();

    // No such meeting.
    EXPECT_EQ(session_io::export_bundle("7", path), Result<Ok>(err("session 7 not found")));
    only_the_earlier_file();

    // A folder that cannot take the temporary file.
    const fs::path nowhere = out() / "gone" / "m.halvet";
    auto missing_folder = session_io::write_bundle(nowhere, b, std::nullopt, 0);
    ASSERT_FALSE(missing_folder.has_value());
    // The message names the destination the user chose, not the temporary file that could not be
    // made.
    EXPECT_TRUE(missing_folder.error().starts_with("create " + nowhere.string() + ": ")) << missing_folder.error();

    if (::geteuid() != 0) {  // root writes into read-only folders
        fs::permissions(out(), fs::perms::owner_read | fs::perms::owner_exec);
        auto refused = session_io::write_bundle(path, b, std::nullopt, 0);
        // Access comes back before any assertion, because a failed ASSERT leaves the test at once
        // and would keep the folder read-only.
        fs::permissions(out(), fs::perms::owner_all);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("create " + path.string() + ": ")) << refused.error();
    }
    only_the_earlier_file();
}

// An export killed mid-write leaves its temporary archive (or libzip's beside it) in the user's folder; the next
// export into that folder removes them and touches nothing else.
TEST_F(BundleWriter, WhatAKilledExportLeftGoesAtTheNextExportIntoThatFolder) {
    SessionBundle b;
    b.session = meeting_record("5", "T");
    const std::string id = "0b6f7c2e-9a41-4d3e-8f15-2c7a9e0d4b61";
    // Both shapes of leftover: the prefix with an id, and the same with a dot and six more
    // characters.
    const std::vector<std::string> stale = {".halvet-export-" + id, ".halvet-export-" + id + ".Ab3dE9"};
    // Near misses that must survive: the prefix without an id, a full temporary name with an
    // ordinary extension, the six-character ending without the prefix, and a plain file.
    const std::vector<std::string> kept = {".halvet-export-notes", ".halvet-export-" + id + ".txt", "m.halvet.Ab3dE9",
                                           "notes.txt"};
    for (const auto& name : stale) {
        std::ofstream(out() / name) << "PK half an archive";
    }
    for (const auto& name : kept) {
        std::ofstream(out() / name) << "the user's";
    }
    ASSERT_TRUE(session_io::write_bundle(out() / "m.halvet", b, std::nullopt, 0).has_value());

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::ranges::sort(names);
    std::vector<std::string> expected = kept;
    expected.push_back("m.halvet");
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected);
    // The two names share prefix and id and differ only in the ending, so this pair tests the rule
    // for the suffix alone.
    EXPECT_TRUE(session_io::is_export_temp_name(stale[1]));
    EXPECT_FALSE(session_io::is_export_temp_name(kept[1]));
}

TEST_F(BundleWriter, ReplacesAnExistingFileAndCreatesNewOnesWith0666LessUmask) {
    SessionBundle b;
    b.session = meeting_record("5", "T");
    const fs::path existing = out() / "old.halvet";
    std::ofstream(existing) << "old";
    // A negative export time is written as 0, which the manifest check below confirms.
    ASSERT_TRUE(session_io::write_bundle(existing, b, std::nullopt, -5).has_value());
    EXPECT_NE(contents(existing).text.at("manifest.json").find(R"("exported_at":0,)"), std::string::npos);

    const fs::path fresh = out() / "new.halvet";
    // With the mask at 027 a new file must end up as 0640: the owner reads and writes, the group
    // reads, others get nothing. The mask is process-wide, so it is restored before the assertions
    // can end the test.
    const mode_t mask = ::umask(027);
    auto written = session_io::write_bundle(fresh, b, std::nullopt, 0);
    ::umask(mask);
    ASSERT_TRUE(written.has_value()) << written.error();
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace halvet::test
