/*
 * Drives the full-record controller together with the playback and player controllers over a fake
 * sound system, with lambdas on test data in place of the other services. Opening a meeting reads
 * its id, record and turns through those lambdas, takes the audio of "a" from the playback cache
 * and starts building a player. The build is finished by processing Qt events, so tests that look
 * at the player call await_player() first. Tests change m_shown, m_mode or m_turns between
 * openings, because the lambdas read them at each call.
 */
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/recording/player_support.h"
#include "app/core/windows/main/full_record/full_record_controller.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet::windows::main {
namespace {

Turn turn(std::string speaker, std::uint32_t start) {
    Turn t;
    t.speaker = std::move(speaker);
    t.start_sec = start;
    return t;
}

class FullRecordControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake->set_sinks({platform::default_speakers()});
        // 120 s at 24 kHz.
        m_playback.state().audio_cache.insert("a", test::mono_meeting(std::vector<float>(120 * 24000, 0.1F)), "a");
        // "b" loads successfully with no turns, which is a different case from a load that returns
        // an error.
        m_turns["a"] = std::vector<Turn>{turn("A", 0), turn("B", 12), turn("A", 30)};
        m_turns["b"] = std::vector<Turn>{};
    }

    FullRecordServices services() {
        FullRecordServices s;
        s.shown = [this] {
            PersistedSession record;
            record.id = m_shown;
            record.mode = m_mode;
            record.priority = SegmentationMode::Source;
            record.elapsed_sec = 118;
            // The record says 118 s while the cached audio lasts 120 s, so a test can tell which
            // of the two a duration came from.
            return FullRecordMeeting{.id = m_shown, .speakers = {}, .duration_min = 2, .record = record};
        };
        // at() throws for an id that has no entry, so each meeting a test shows needs one in
        // m_turns.
        s.load_turns = [this](const std::string& id) { return m_turns.at(id); };
        s.default_gain = [] { return 1.0F; };
        // Differs from the record's Source priority, so a source-first view can't have come from
        // this default.
        s.default_priority = [] { return SegmentationMode::Translation; };
        s.track = [this](std::string_view event) { m_events.emplace_back(event); };
        s.warn = [this](std::string_view line) { m_warnings.emplace_back(line); };
        return s;
    }

    PlayerServices player_services() {
        PlayerServices s;
        s.audio_system = [fake = m_fake] { return fake; };
        s.report = [](std::string_view) {};
        return s;
    }

    // Ends when building stops, whether or not a player came of it; callers still check player()
    // for null.
    void await_player() {
        EXPECT_TRUE(testing_shell::eventually([&] {
            QCoreApplication::processEvents();
            return !m_player.building();
        }));
    }

    // Counts samples, not seconds: 12 s at 24 kHz reads 288000. The player must exist.
    double position() {
        return m_player.player()->state().with([](const PlayState& s) { return s.position; });
    }

    entity::Entity m_window;
    std::shared_ptr<platform::FakeAudioSystem> m_fake = std::make_shared<platform::FakeAudioSystem>();
    // Only "a" is cached; no other meeting has an audio folder.
    PlaybackController m_playback{m_window,
                                  PlaybackServices::standard([](const std::string&) { return std::nullopt; })};
    PlayerController m_player{m_window, m_playback, player_services()};
    std::string m_shown = "a";
    SessionMode m_mode = SessionMode::Translate;
    std::map<std::string, Result<std::vector<Turn>>> m_turns;
    std::vector<std::string> m_events;
    std::vector<std::string> m_warnings;
    // Declared last because it refers to the window and both controllers above; members are built
    // in this order and destroyed in reverse.
    FullRecordController m_record{m_window, m_playback, m_player, services()};
};

TEST_F(FullRecordControllerTest, OpeningResetsTheViewAndBuildsThePlayer) {
    const FullRecordState& s = m_record.state();
    // Filter and speed are set before opening so that the reset has something to undo.
    m_record.set_filter_open(true);
    m_record.set_filter("B");
    m_record.set_speed(2.0F);
    m_mode = SessionMode::RecordOnly;
    m_record.open_full_record();
    EXPECT_EQ(m_events, std::vector<std::string>{"playback_open"});
    EXPECT_TRUE(s.full_record_open);
    EXPECT_EQ(s.fr_mix_mode, kMixSource);
    EXPECT_TRUE(s.fr_source_first);
    EXPECT_FALSE(s.fr_filter.has_value());
    EXPECT_FALSE(s.fr_filter_open);
    EXPECT_EQ(s.fr_speed, 1.0F);
    EXPECT_EQ(s.fr_duration_sec, 118U);
    EXPECT_TRUE(s.follow.fr_follow);
    EXPECT_EQ(s.fr_turns.size(), 3U);
    EXPECT_TRUE(m_playback.state().fr_loading);
    // 2x chosen and a play asked for while the stream opens reach the player.
    m_record.set_speed(2.0F);
    m_record.fr_play_from(12.0F);
    await_player();
    ASSERT_NE(m_player.player(), nullptr);
    // The length of the decoded audio has replaced the record's 118 s.
    EXPECT_EQ(s.fr_duration_sec, 120U);
    const PlayState p = m_player.player()->state().with([](const PlayState& st) { return st; });
    EXPECT_EQ(p.position, 288000.0);
    EXPECT_EQ(p.speed, 2.0);
    EXPECT_TRUE(p.playing);

    m_mode = SessionMode::Translate;
    m_record.open_full_record();
    EXPECT_EQ(s.fr_mix_mode, kMixBoth);
    EXPECT_TRUE(s.fr_source_first);  // the stored priority
    EXPECT_EQ(m_events.size(), 2U);
}

// A failed load keeps the turns when the same meeting is reopened, but clears them when the
// meeting has changed. Each failure adds one warning; an empty meeting adds none.
TEST_F(FullRecordControllerTest, AnotherMeetingNeverKeepsTheTurnsOfTheLast) {
    const FullRecordState& s = m_record.state();
    m_record.open_full_record();
    ASSERT_EQ(s.fr_turns.size(), 3U);
    m_shown = "b";  // no turns
    m_record.open_full_record();
    EXPECT_TRUE(s.fr_turns.empty());
    EXPECT_TRUE(m_warnings.empty());

    m_shown = "a";
    m_record.open_full_record();
    m_turns["a"] = err("disk I/O error");
    m_record.open_full_record();  // the reopen keeps its own turns
    EXPECT_EQ(s.fr_turns.size(), 3U);
    EXPECT_EQ(m_warnings, std::vector<std::string>{"load turns of a: disk I/O error"});

    m_turns["b"] = err("disk I/O error");
    m_shown = "b";
    m_record.open_full_record();
    EXPECT_TRUE(s.fr_turns.empty());
    EXPECT_EQ(m_warnings.size(), 2U);
}

TEST_F(FullRecordControllerTest, SeeksPlaysAndJumps) {
    const FullRecordState& s = m_record.state();
    m_record.open_full_record();
    await_player();
    ASSERT_NE(m_player.player(), nullptr);
    struct Case {
        float to, cursor;
    };
    // Targets are clamped to 0 and to the 120 s length, and the player's position follows the
    // clamped cursor, not the requested time.
    for (const Case& c : {Case{-5.0F, 0.0F}, Case{9999.0F, 120.0F}, Case{12.9F, 12.9F}}) {
        m_record.fr_seek(c.to);
        EXPECT_EQ(s.fr_position_sec, c.cursor) << c.to;
        EXPECT_EQ(position(), static_cast<double>(c.cursor) * 24000.0) << c.to;
    }
    // The last seek left the cursor at 12.9 s, inside the turn that runs from 12 s to 30 s.
    EXPECT_EQ(s.follow.fr_active_turn, 1U);
    m_record.fr_play_from(120.0F);  // at the end: from the start
    EXPECT_EQ(position(), 0.0);
    EXPECT_TRUE(s.fr_playing);

    m_record.fr_seek(31.5F);
    // From 31.5 s, inside the turn that starts at 30 s, a backward jump goes to the start of the
    // turn before it, not to the start of its own.
    m_record.fr_filter_jump(false);
    EXPECT_EQ(s.fr_position_sec, 12.0F);
    m_record.fr_filter_jump(true);
    EXPECT_EQ(s.fr_position_sec, 30.0F);

    m_record.set_filter("A");
    // The values are indices into the full list of turns, so rows of a filtered view still lead
    // back to their turns.
    EXPECT_EQ(m_record.fr_visible_turn_ix(), (std::vector<std::size_t>{0, 2}));
    m_record.set_filter("nobody");  // matches nothing: every row shows
    EXPECT_FALSE(m_record.fr_effective_filter().has_value());
    EXPECT_EQ(m_record.fr_visible_turn_ix().size(), 3U);

    // The cursor is still at 30 s from the last jump, as setting a filter doesn't move it.
    m_record.back_10s();
    EXPECT_EQ(s.fr_position_sec, 20.0F);
    m_record.close_full_record();
    EXPECT_FALSE(s.full_record_open);
    EXPECT_EQ(m_player.player(), nullptr);
}

}  // namespace
}  // namespace halvet::windows::main
