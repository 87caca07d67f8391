// The full-record view through the window, as the app builds it: a stored meeting on a real database file with
// FLAC tracks in the managed folder, its turns loaded, its player built on the doubled sound server.
#include "app/core/entity/ui_executor.h"
#include "app/core/live/window_sessions.h"
#include "app/core/recording/flac_track.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

constexpr std::uint32_t kMeetingSecs = 15;

Turn turn(std::string speaker, std::uint32_t start, std::string text) {
    Turn t;
    t.speaker = std::move(speaker);
    t.start_sec = start;
    t.dur_sec = 5;
    t.source_text = std::move(text);
    return t;
}

class FullRecordMainWindow : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        AppPreferences prefs = AppPreferences::defaults();
        prefs.has_completed_tour_v2 = true;  // the tour would take over the shown meeting
        set_services(prefs);
        m_fake->set_sinks({platform::default_speakers()});
        m_id = insert_meeting();
    }
    void TearDown() override {
        m_fake->set_open_blocked(false);
        delete m_host.release();
        MainWindowServicesTest::TearDown();
    }

    // A stored 15 s meeting: both sides' tracks in its managed folder and two source turns, at 0 and 12 s.
    std::string insert_meeting() {
        PersistedSession record;
        record.title = "Weekly";
        record.date = "2026-03-05";
        record.start = "09:07";
        record.elapsed_sec = kMeetingSecs;
        auto id = db::insert_session(record, 10);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        const std::string key = std::to_string(*id);
        auto dir = db::managed_session_audio_dir(key);
        EXPECT_TRUE(dir.has_value()) << (dir ? "" : dir.error());
        const std::vector<std::int16_t> samples(kMeetingSecs * 24000, 800);
        EXPECT_TRUE(recorder::encode_flac(*dir / "self.flac", samples).has_value());
        EXPECT_TRUE(recorder::encode_flac(*dir / "peer.flac", samples).has_value());
        db::Connection c = conn();
        const std::vector<Turn> source = {turn("A", 0, "hello"), turn("B", 12, "hi")};
        EXPECT_TRUE(
            db::replace_turn_sets_on(
                c, key, {db::TurnSet{SegmentationMode::Translation, {}}, {SegmentationMode::Source, source}}, 11)
                .has_value());
        return key;
    }

    MainWindow& build(Player::ReadyWait wait = {}) {
        PlayerServices player;
        player.audio_system = [fake = m_fake] { return fake; };
        player.options.wait = std::move(wait);
        player.report = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(line);
        };
        m_host = std::make_unique<QObject>();
        m_main = new MainWindow(
            m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock, .player = std::move(player)});
        return *m_main;
    }

    std::vector<std::string> reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    static bool pumped_until(const std::function<bool()>& done) {
        return testing_shell::eventually([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    std::shared_ptr<platform::FakeAudioSystem> m_fake = std::make_shared<platform::FakeAudioSystem>();
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock m_ui_clock;
    clock::ManualClock m_clock{1'772'700'420'000};
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
    std::string m_id;
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

TEST_F(FullRecordMainWindow, OpensTheStoredMeetingAndPlaysItsTurns) {
    MainWindow& main = build();
    ASSERT_EQ(main.sessions().viewed.id, m_id);
    main.full_record().open_full_record();
    const windows::main::FullRecordState& record = main.full_record().state();
    EXPECT_TRUE(record.full_record_open);
    ASSERT_EQ(record.fr_turns.size(), 2U);
    EXPECT_EQ(record.fr_turns[1].start_sec, 12U);

    // The decode found the managed folder; the player is built from what it delivered.
    ASSERT_TRUE(pumped_until([&] { return main.player().player() != nullptr; })) << ::testing::PrintToString(reports());
    EXPECT_FALSE(main.playback().state().fr_loading);
    EXPECT_TRUE(main.playback().state().audio_cache.contains(m_id));
    EXPECT_EQ(record.fr_duration_sec, kMeetingSecs);

    // The second turn's row plays from 12 s.
    main.full_record().fr_play_from(static_cast<float>(record.fr_turns[1].start_sec));
    Player& player = *main.player().player();
    const PlayState played = player.state().with([](const PlayState& s) { return s; });
    EXPECT_EQ(played.position, 288000.0);
    EXPECT_TRUE(played.playing);
    EXPECT_EQ(record.follow.fr_active_turn, 1U);

    // The tick copies where the player is back into the view.
    player.state().with([](PlayState& s) {
        s.position = 60000.0;
        s.playing = false;
    });
    main.tick().fast_tick();
    EXPECT_EQ(record.fr_position_sec, 2.5F);
    EXPECT_FALSE(record.fr_playing);
    EXPECT_EQ(record.follow.fr_active_turn, 0U);

    main.full_record().close_full_record();
    EXPECT_FALSE(record.full_record_open);
    EXPECT_EQ(main.player().player(), nullptr);
}

TEST_F(FullRecordMainWindow, AStreamThatNeverOpensLeavesTheUiThreadFree) {
    std::atomic<bool> released{false};
    // The deadline passes only when the test lets it; until then the build waits on its own thread.
    MainWindow& main = build([&released](PlayerStart& start, std::chrono::milliseconds) {
        testing_shell::eventually([&] { return released.load(); });
        return start.wait_for(std::chrono::milliseconds(0));
    });
    m_fake->set_open_blocked(true);
    main.full_record().open_full_record();
    EXPECT_TRUE(main.full_record().state().full_record_open);
    EXPECT_TRUE(main.playback().state().fr_loading);

    // While the stream hangs the UI thread runs its queue: the player is being built, and the view is loading.
    ASSERT_TRUE(pumped_until([&] { return m_fake->blocked_opens() == 1; }));
    bool ran = false;
    (void)entity::post([&ran] { ran = true; });
    ASSERT_TRUE(pumped_until([&] { return ran; }));
    EXPECT_TRUE(main.player().building());
    EXPECT_TRUE(main.playback().state().fr_loading);
    EXPECT_EQ(main.player().player(), nullptr);

    released = true;
    ASSERT_TRUE(pumped_until([&] { return !main.player().building(); }));
    EXPECT_FALSE(main.playback().state().fr_loading);
    EXPECT_EQ(main.player().player(), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{"[halvet-playback] build player for " + m_id +
                                                  ": output stream startup timed out on \"Speakers\": timed out "
                                                  "waiting on channel"});
    EXPECT_TRUE(main.full_record().state().full_record_open);
}

}  // namespace
}  // namespace halvet::test
