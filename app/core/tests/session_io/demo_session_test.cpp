// The demo installer on real database files in a temporary data folder: the assembly's timing rules with clips of
// known length, the language pair, and install, reuse, repair, replacement and clean-up.
#include "app/core/session_io/demo_session.h"

#include "app/core/session_io/demo_assembly.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/peaks.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/tests/session_io/demo_support.h"
#include "app/core/tests/store/test_support.h"
#include "base/child_process.h"
#include "base/clock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;
using demo_session::assemble;
using demo_session::DemoImport;
using demo_session::ensure_demo_session;

// 2026-03-05 09:07:00 UTC; the test compares against local time computed the same way.
constexpr std::int64_t kDemoInstallMs = 1'772'701'620'000;

// Clips for mine en-US, their zh-CN: turn 1 (guide) ends with source and TTS together; turn 2 (user) has the longer
// source and starts on a half second; turn 3 (guide) has only a TTS clip, longer than one second; the rest are missing.
void put_timing_clips(DemoStore& demo) {
    demo.put_clip("t01-zh-CN-src.flac", 45600, 1);
    demo.put_clip("t01-en-US-tts.flac", 21600, 2);
    demo.put_clip("t02-en-US-src.flac", 60000, 3);
    demo.put_clip("t02-zh-CN-tts.flac", 12000, 4);
    demo.put_clip("t03-en-US-tts.flac", 36000, 5);
}

TEST(DemoAssembly, PlacesEveryTurnByTheTimingRules) {
    DemoStore demo;
    put_timing_clips(demo);
    auto assembled = assemble(demo.data(), "en-US", "zh-CN");
    ASSERT_TRUE(assembled.has_value()) << assembled.error();

    struct Row {
        std::uint32_t start, tts, dur;
    };
    const std::map<std::uint32_t, Row> rows = {
        {1, {0, 1, 2}},   // 1.9 s of source
        {2, {3, 4, 3}},   // cursor 60,000 = 2.5 s rounds away from zero; 2.5 s of source rounds up
        {3, {6, 7, 1}},   // cursor 134,400 = 5.6 s; no source clip: one second
        {4, {9, 10, 1}},  // 208,800 = 8.7 s: the TTS of turn 3 ran past its source
    };
    ASSERT_EQ(assembled->turns.size(), 12u);
    for (const auto& [seq, row] : rows) {
        SCOPED_TRACE(seq);
        const Turn& turn = assembled->turns[seq - 1];
        EXPECT_EQ(turn.seq, seq);
        EXPECT_EQ(turn.start_sec, row.start);
        EXPECT_EQ(turn.tts_sec, row.tts);
        EXPECT_EQ(turn.dur_sec, row.dur);
    }
    // Every missing turn still moves the cursor one second plus the gap: 208,800 + 9 × 38,400.
    constexpr std::size_t kEnd = 554'400;
    for (const auto& route : assembled->routes) {
        EXPECT_EQ(route.size(), kEnd);
    }
    EXPECT_EQ(assembled->total_sec, 24u) << "23.1 s rounds up";
    EXPECT_EQ(assembled->peaks.size(), 600u);

    // Where each clip landed: the guide's source on peer, its TTS one second later on peer TTS, the user's on self.
    const auto& [self, peer, self_tts, peer_tts] = assembled->routes;
    EXPECT_EQ(peer[0], signal_at(1, 0));
    EXPECT_EQ(peer[45599], signal_at(1, 45599));
    EXPECT_EQ(peer_tts[23999], 0);
    EXPECT_EQ(peer_tts[24000], signal_at(2, 0));
    EXPECT_EQ(self[59999], 0);
    EXPECT_EQ(self[60000], signal_at(3, 0));
    EXPECT_EQ(self_tts[84000], signal_at(4, 0));
    EXPECT_EQ(peer_tts[134400 + 24000], signal_at(5, 0));
    EXPECT_EQ(peer[134400], 0) << "a missing clip is silence";

    // Roles, texts and flags come from the content; a missing clip keeps its turn's texts.
    const Turn& user = assembled->turns[1];
    EXPECT_EQ(user.role, Role::Me);
    EXPECT_EQ(user.speaker, "我");
    EXPECT_EQ(user.source_text, "Great. So how does it actually work?");
    EXPECT_EQ(user.target_text, "好的。那它具体是怎么工作的？");
    const Turn& third = assembled->turns[2];
    EXPECT_EQ(third.role, Role::Peer);
    EXPECT_EQ(third.speaker, "A");
    EXPECT_FALSE(third.source_text.empty());
    EXPECT_TRUE(assembled->turns[0].key);
    EXPECT_FALSE(third.lang_code.has_value());
    const auto lines = demo.log.formatted();
    EXPECT_NE(std::ranges::find(lines, "WARN demo: demo clip missing: t03-zh-CN-src.flac"), lines.end());
}

TEST(DemoAssembly, LanguagePairAndShellChoice) {
    struct PairRow {
        std::string_view mine, their, expected;
    };
    for (const PairRow& row : std::vector<PairRow>{{"en-US", "en-US", "zh-CN"},
                                                   {"ja-JP", "ja-JP", "en-US"},
                                                   {"EN-gb", "EN-gb", "zh-CN"},
                                                   {"zh-TW", "zh-TW", "en-US"},
                                                   {"ja-JP", "zh-CN", "zh-CN"}}) {
        EXPECT_EQ(demo_session::other_language(row.mine, row.their), row.expected) << row.mine << "/" << row.their;
    }
    struct ShellRow {
        std::string_view mine, shell;
    };
    for (const ShellRow& row : std::vector<ShellRow>{{"zh-TW", "shell-zh-TW.json"},
                                                     {"en-US", "shell-en-US.json"},
                                                     {"ja-JP", "shell-ja-JP.json"},
                                                     {"zh-CN", "shell-zh-CN.json"},
                                                     {"en-us", "shell-zh-CN.json"},
                                                     {"EN-gb", "shell-zh-CN.json"},
                                                     {"zh", "shell-zh-CN.json"}}) {
        EXPECT_EQ(demo_session::shell_name(row.mine), row.shell) << row.mine;
    }
}

TEST(DemoAssembly, UnreadableContentFails) {
    DemoStore demo;
    demo.store.files["demo/content.json"] = R"({"turns": [{"seq": 1}]})";
    auto assembled = assemble(demo.data(), "en-US", "zh-CN");
    ASSERT_FALSE(assembled.has_value());
    EXPECT_TRUE(assembled.error().starts_with("parse demo content: missing field `speaker_key`")) << assembled.error();
}

class DemoInstall : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        put_timing_clips(m_demo);
    }

    Result<DemoImport> ensure(std::int64_t tracked, std::string_view mine, std::string_view their) {
        return ensure_demo_session(m_demo.data(), tracked, mine, their);
    }

    fs::path folder(std::int64_t id) { return *db::managed_audio_dir(std::to_string(id)); }

    std::int64_t meetings() {
        auto c = conn();
        return scalar(c, "SELECT COUNT(*) FROM sessions;");
    }

    // Each track file's modification time, to tell which ones a call wrote.
    std::map<std::string, fs::file_time_type> stamps(std::int64_t id) {
        std::map<std::string, fs::file_time_type> out;
        for (const auto& entry : fs::directory_iterator(folder(id))) {
            out[entry.path().filename().string()] = entry.last_write_time();
        }
        return out;
    }

    // Sets every track's time back an hour, so a rewrite shows even within the file system's time resolution.
    void age_tracks(std::int64_t id) {
        for (const auto& entry : fs::directory_iterator(folder(id))) {
            fs::last_write_time(entry.path(), entry.last_write_time() - std::chrono::hours(1));
        }
    }

    DemoStore m_demo;
    clock::ManualClock m_clock{kDemoInstallMs};
    clock::ScopedClock m_scoped_clock{m_clock};
};

TEST_F(DemoInstall, FreshInstallStoresTheWholeMeeting) {
    auto demo = ensure(0, "en-US", "zh-CN");
    ASSERT_TRUE(demo.has_value()) << demo.error();
    EXPECT_TRUE(demo->fresh);
    const std::string id = std::to_string(demo->id);

    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    const PersistedSession& s = **record;
    EXPECT_EQ(s.title, "Welcome to Halvet");
    EXPECT_EQ(s.date, demo_session::local_date(kDemoInstallMs));
    EXPECT_EQ(s.start, demo_session::local_time(kDemoInstallMs));
    EXPECT_EQ(s.end, s.start);
    EXPECT_EQ(s.lang_peer_code, "en-US");
    EXPECT_EQ(s.lang_self_code, "zh-CN");
    EXPECT_EQ(s.langs_peer, "English");
    EXPECT_EQ(s.langs_self, "中文（简体）");
    EXPECT_EQ(s.elapsed_sec, 24u);
    EXPECT_EQ(s.duration_min, 1u) << "24 s is at least one minute";
    EXPECT_EQ(s.tags, std::vector<std::string>{"Getting started"});
    EXPECT_EQ(s.products.chapters.size(), 4u);
    EXPECT_EQ(s.products.actions.size(), 4u);
    EXPECT_EQ(s.products.quotes.size(), 1u);
    EXPECT_EQ(s.words_peer, 130u);

    auto c = conn();
    for (SegmentationMode set : {SegmentationMode::Translation, SegmentationMode::Source}) {
        auto turns = db::load_turns_on(c, id, set);
        ASSERT_TRUE(turns.has_value()) << turns.error();
        EXPECT_EQ(turns->size(), 12u);
    }
    auto speakers = db::load_speakers(id);
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->size(), 2u);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM session_tags WHERE session_id = " + id + ";"), 1);
    EXPECT_EQ(db::load_peaks(id).value_or(std::vector<float>{}).size(), 600u);

    // Four tracks of the same length, readable by the FLAC tool and by our own reader.
    for (std::string_view name : {"self.flac", "peer.flac", "self_tts.flac", "peer_tts.flac"}) {
        SCOPED_TRACE(name);
        const auto path = folder(demo->id) / name;
        auto samples = read_track(path);
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(samples->size(), 554'400u);
        auto check = process::run_process({"flac", "-t", "-s", path.string()});
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->exit_code, 0) << check->stderr_text;
    }
}

TEST_F(DemoInstall, SamePairIsReusedAndOnlyMissingTracksAreWritten) {
    auto first = ensure(0, "en-US", "zh-CN");
    ASSERT_TRUE(first.has_value()) << first.error();
    age_tracks(first->id);
    const auto before = stamps(first->id);

    auto again = ensure(first->id, "en-US", "zh-CN");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, (DemoImport{.id = first->id, .fresh = false}));
    EXPECT_EQ(stamps(first->id), before) << "nothing written";

    fs::remove(folder(first->id) / "peer_tts.flac");
    auto repaired = ensure(first->id, "en-US", "en-US");  // their language moves off mine: the same pair
    ASSERT_TRUE(repaired.has_value()) << repaired.error();
    EXPECT_EQ(*repaired, (DemoImport{.id = first->id, .fresh = false}));
    const auto after = stamps(first->id);
    for (const auto& [name, stamp] : before) {
        SCOPED_TRACE(name);
        EXPECT_EQ(after.at(name) != stamp, name == "peer_tts.flac");
    }
    EXPECT_EQ(read_track(folder(first->id) / "peer_tts.flac")->size(), 554'400u);
    EXPECT_EQ(meetings(), 1);
}

TEST_F(DemoInstall, GoneOrOtherPairGivesANewMeeting) {
    auto first = ensure(0, "en-US", "zh-CN");
    ASSERT_TRUE(first.has_value()) << first.error();

    // Another pair: the old demo is deleted with its folder before the new one is made.
    auto other = ensure(first->id, "ja-JP", "en-US");
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_TRUE(other->fresh);
    EXPECT_NE(other->id, first->id);
    EXPECT_FALSE(db::load_session(std::to_string(first->id))->has_value());
    EXPECT_FALSE(fs::exists(folder(first->id)));
    EXPECT_EQ((*db::load_session(std::to_string(other->id)))->title, "Halvet へようこそ");

    // Deleted by the user: a new one, fresh.
    ASSERT_TRUE(db::delete_session_with_audio_scope(std::to_string(other->id), true).has_value());
    auto renewed = ensure(other->id, "ja-JP", "en-US");
    ASSERT_TRUE(renewed.has_value()) << renewed.error();
    EXPECT_TRUE(renewed->fresh);
    EXPECT_NE(renewed->id, other->id);
    EXPECT_EQ(meetings(), 1);
}

TEST_F(DemoInstall, ForeignLanguageCodeTakesTheChineseShellAndSilence) {
    auto demo = ensure(0, "EN-gb", "EN-gb");
    ASSERT_TRUE(demo.has_value()) << demo.error();
    auto record = db::load_session(std::to_string(demo->id));
    const PersistedSession& s = **record;
    EXPECT_EQ(s.title, "欢迎使用 Halvet");
    EXPECT_EQ(s.lang_peer_code, "EN-gb");
    EXPECT_EQ(s.lang_self_code, "zh-CN");
    EXPECT_EQ(s.langs_peer, "EN-gb") << "no endonym: the code";
    auto c = conn();
    auto turns = db::load_turns_on(c, std::to_string(demo->id), SegmentationMode::Translation);
    ASSERT_TRUE(turns.has_value());
    for (const Turn& turn : *turns) {
        SCOPED_TRACE(turn.seq);
        EXPECT_TRUE((turn.role == Role::Me ? turn.source_text : turn.target_text).empty());
        EXPECT_FALSE((turn.role == Role::Me ? turn.target_text : turn.source_text).empty());
    }
    const auto lines = m_demo.log.formatted();
    EXPECT_NE(std::ranges::find(lines, "WARN demo: demo clip missing: t02-EN-gb-src.flac"), lines.end());
}

TEST_F(DemoInstall, FailuresLeaveNoMeetingBehind) {
    // The audio folder cannot be made: the imported meeting is deleted again and the error returned.
    const fs::path managed = m_data_dir / std::string(db::kManagedAudioFolder);
    fs::create_directories(managed.parent_path());
    std::ofstream(managed) << "not a folder";
    auto blocked = ensure(0, "en-US", "zh-CN");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("mkdir ")) << blocked.error();
    EXPECT_EQ(meetings(), 0);
    fs::remove(managed);

    // A tracked meeting that cannot be read stops everything.
    auto first = ensure(0, "en-US", "zh-CN");
    ASSERT_TRUE(first.has_value()) << first.error();
    {
        auto c = conn();
        exec(c, "UPDATE sessions SET data = '{' WHERE id = " + std::to_string(first->id) + ";");
    }
    auto unreadable = ensure(first->id, "ja-JP", "en-US");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().starts_with(
        fmt::format("load tracked demo session {}: decode session {}: ", first->id, first->id)))
        << unreadable.error();
    EXPECT_EQ(meetings(), 1);

    // A shell that does not parse.
    m_demo.store.files["demo/shell-ja-JP.json"] = "[]";
    auto broken = ensure(0, "ja-JP", "en-US");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("parse demo shell (ja-JP): ")) << broken.error();
    EXPECT_EQ(meetings(), 1);
}

}  // namespace
}  // namespace halvet::test
