/*
 * Pins down the plain-text and subtitle forms of a transcript at two levels: the text built from
 * turns held in memory, and the file exported for a meeting stored in the database. The layout
 * cases bring their own label function, so they need no store. The export test has to import a
 * bundle first, because the request names the meeting by its stored id; it then reuses that
 * request with two unusable destinations. The final test fixes the permission bits that the export
 * test only compares against.
 */
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/tests/summaries/text_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;
using session_io::ScriptFormat;

Turn script_turn(std::uint32_t seq, std::uint32_t start, std::uint32_t dur, std::string source, std::string target,
                 std::string speaker = "A") {
    // The shared helper takes the speaker before the two texts, while here it comes last so that
    // it can have a default. All three are strings, so a swapped order would still compile.
    Turn t = summaries::testing_text::turn(seq, start, std::move(speaker), std::move(source), std::move(target));
    t.dur_sec = dur;
    return t;
}

TEST(TranscriptText, Layouts) {
    const auto label = [](const Turn& t) { return "[" + t.speaker + "]"; };
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        ScriptFormat format;
        std::string expected;
    };
    // 3725 s is 1 h 2 min 5 s, hence 01:02:05, and a duration of 7 moves the end to 01:02:12. A
    // duration of 0 still gets one second on screen, so the first two subtitle cases end alike.
    // 360000 s shows that hours run past 99. An empty translation drops the arrow too, and no text
    // ends in a line break.
    const std::vector<Case> cases = {
        {"txt line", {script_turn(1, 7, 2, "hi", "")}, ScriptFormat::Txt, "00:00:07 [A]：hi"},
        {"txt with translation and a line break",
         {script_turn(1, 7, 2, "a\nb", "你好"), script_turn(2, 360000, 0, "late", "", "B")},
         ScriptFormat::Txt,
         "00:00:07 [A]：a\nb → 你好\n100:00:00 [B]：late"},
        {"srt, no duration",
         {script_turn(1, 3725, 0, "s", "t")},
         ScriptFormat::Srt,
         "1\n01:02:05,000 --> 01:02:06,000\n[A]：s → t"},
        {"srt, one second",
         {script_turn(1, 3725, 1, "s", "")},
         ScriptFormat::Srt,
         "1\n01:02:05,000 --> 01:02:06,000\n[A]：s"},
        {"srt, seven seconds, two blocks",
         {script_turn(1, 3725, 7, "s", ""), script_turn(2, 3800, 2, "u", "")},
         ScriptFormat::Srt,
         "1\n01:02:05,000 --> 01:02:12,000\n[A]：s\n\n2\n01:03:20,000 --> 01:03:22,000\n[A]：u"},
        {"no turns, txt", {}, ScriptFormat::Txt, ""},
        {"no turns, srt", {}, ScriptFormat::Srt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session_io::transcript_text(c.turns, c.format, label), c.expected);
    }
}

class TranscriptExport : public StoreTest {};

TEST_F(TranscriptExport, WritesSourceTurnsWithCurrentPersonNames) {
    SessionBundle b;
    b.session = meeting_record("1", "T");
    b.speakers = {{.sid = "s-a", .key = "A", .name = "Old name", .role = "peer", .person_id = 9},
                  {.sid = "s-b", .key = "B", .name = "Bo", .role = "peer", .person_id = 10}};
    // This text must not turn up in the file: the export reads the source turns even though the
    // request says Translate.
    b.translation_turns = {script_turn(0, 1, 1, "translation set", "")};
    // Given in reverse order; the expected file has the turn at 2 s before the one at 5 s.
    b.source_turns = {script_turn(1, 5, 0, "second", "", "B"), script_turn(0, 2, 0, "first", "zuerst", "A")};
    auto c = conn();
    auto id =
        db::import_session_bundle_on(c, b, [](std::int64_t) -> Result<InstallOutcome> { return InstallOutcome{}; });
    ASSERT_TRUE(id.has_value()) << id.error();
    // A speaker linked to a person whose name changed since the meeting.
    exec(c, "UPDATE speakers SET person_id = 9 WHERE label = 'A';");

    const fs::path path = m_root / "notes.txt";
    // Only person 9 has a current name here, so A becomes Ana while B keeps the stored name Bo.
    session_io::ScriptRequest request{
        .session_id = std::to_string(*id),
        .destination = path,
        .format = ScriptFormat::Txt,
        .authority = SessionSpeakerAuthorityKind::LegacyCompatible,
        .mode = SessionMode::Translate,
        .person_names = {{9, "Ana"}},
        .labels = speakers::localized_speaker_consumer_labels(),
    };
    ASSERT_TRUE(session_io::export_script(request).has_value());
    // No timeline: each turn is named by its stored speaker, marked as such.
    const std::string suffix = request.labels.legacy_suffix;
    EXPECT_EQ(read_all(path), "00:00:02 Ana" + suffix + "：first → zuerst\n00:00:05 Bo" + suffix + "：second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, session_io::user_file_mode());

    // A folder where the file should be: the write fails and leaves nothing beside it.
    request.destination = m_root / "taken";
    fs::create_directories(request.destination);
    auto refused = session_io::export_script(request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Is a directory");
    EXPECT_TRUE(fs::is_empty(request.destination));

    // A folder that does not exist is not made: the export ends with the operating system's error alone.
    request.destination = m_root / "gone" / "deeper" / "notes.txt";
    auto missing = session_io::export_script(request);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Looks at the topmost absent folder, so creating even one level would fail the test.
    EXPECT_FALSE(fs::exists(m_root / "gone"));
}

TEST(TranscriptFileMode, IsUserDefaultLessUmask) {
    // The mask belongs to the whole process and can only be read by setting it, so it is put back
    // before the check. 0666 without the bits of 027 is 0640.
    const mode_t mask = ::umask(027);
    const unsigned mode = session_io::user_file_mode();
    ::umask(mask);
    EXPECT_EQ(mode, 0640u);
}

}  // namespace
}  // namespace halvet::test
