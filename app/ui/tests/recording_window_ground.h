// A main window as start-up builds it over channels whose provider sessions the test scripts (the real session task,
// so scripted events reach the window as a service's would), own keys in a temporary data folder, a loopback summary
// service, manual clocks; a meeting started from the menu and four turns said on its two channels.
//
//   class MyTest : public testing::RecordingWindowTest {};
//   TEST_F(MyTest, X) { start_meeting(); say_four_turns(); pump_until([&] { return committed_turns() == 4; }); }
#pragma once

#include "app/core/channel/session_task.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_turns.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "base/clock.h"
#include "testing/http_loopback_server.h"
#include "testing/scoped_environment.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::ui::testing {

inline AppPreferences own_key_preferences() {
    AppPreferences prefs = AppPreferences::defaults();
    prefs.model_access_mode = ModelAccessMode::Direct;
    prefs.provider = ProviderKind::OpenAIRealtime;
    prefs.llm_provider = LLMProvider::DeepSeek;
    prefs.has_completed_tour_v2 = true;
    prefs.remember_voiceprints = false;
    return prefs;
}

// One streamed chat answer whose whole text is `text`.
inline halvet::testing::HttpReply chat_answer(const std::string& text) {
    return halvet::testing::HttpReply::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n",
                                            "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n",
                                            "data: [DONE]\n\n"});
}

// The window's preferences store reads and saves the configured preferences.json.
inline void use_preferences_file() {
    entity::globals::update<GlobalServices>([](GlobalServices& services) {
        services.prefs = std::make_shared<PreferencesStore>(
            preferences::load(),
            PreferencesStore::Options{.save = [](const AppPreferences& p) { return preferences::save(p); }});
    });
}

class RecordingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        auto server = halvet::testing::HttpLoopbackServer::start({});
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        m_summary_base.emplace("HALVET_DEEPSEEK_API_BASE", m_server->url(""));

        set_up_main_window_ground(m_data.path());
        preferences::configure(
            {.files = {.env = data_home(m_data.path())}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        secrets::configure({.env = data_home(m_data.path())});
        ASSERT_TRUE(preferences::save(own_key_preferences()));
        ASSERT_TRUE(secrets::set_api_key("sk-test-0000-1111"));
        ASSERT_TRUE(secrets::set_deepseek_api_key("ds-test-0000-2222"));

        // The provider sessions run through the real session task, so scripted events reach the window as a
        // service's would.
        ChannelSeams seams = m_rig.seams();
        seams.start_session_task = run_session_task;
        entity::globals::update<GlobalServices>([&](GlobalServices& services) {
            services.app_state = std::make_shared<AppState>(make_channel_manager_factory(std::move(seams)));
        });
        use_preferences_file();
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        menus::install(*static_cast<QApplication*>(QCoreApplication::instance()), *global_services::get().prefs);
    }

    void TearDown() override {
        tear_down_main_window_ground();
        secrets::configure({});
        preferences::configure({});
    }

    // "New meeting" in the simultaneous mode, as the menu sends it; both channels open their provider sessions.
    void start_meeting() {
        const std::size_t peers = m_rig.peers.size();
        ASSERT_TRUE(
            action_registry().dispatch(menus::action::kNewSimultaneous, find_element<QWidget>(*m_window, "hv-shell")));
        ASSERT_TRUE(pump_until([&] { return m_main->live().state().listening && m_rig.peers.size() == peers + 2; }));
    }

    // Runs the channels' runtime and the UI queue until `done` holds.
    bool pump_until(const std::function<bool()>& done) {
        return test::pump_until([&] {
            m_rig.rt.settle();
            return done();
        });
    }

    // Two final turns on each provider session of the recording meeting (the last two opened), as the service settles
    // them: the source segment and the translation segment of each utterance.
    void say_four_turns() {
        say_turns({"We should fix the budget.", "Agreed, for the third quarter.", "Who owns the numbers?",
                   "I will send them tomorrow."});
    }
    // One final turn per text, said on the two provider sessions in turn.
    void say_turns(const std::vector<std::string>& texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            for (SegmentationMode mode : {SegmentationMode::Source, SegmentationMode::Translation}) {
                TranslateEvent::Final final{};
                final.source = texts[i];
                final.translations = {{"zh-CN", "译文"}, {"en-US", texts[i]}};
                final.segment_id = Uuid::v7();
                final.timestamp_ms = static_cast<std::uint64_t>(m_clock.unix_ms());
                final.mode = mode;
                (void)m_rig.peers[m_rig.peers.size() - 2 + i % 2].events.send(TranslateEvent{std::move(final)});
            }
        }
    }

    // The turns the live beats summarise: those of the meeting's priority.
    SegmentationMode beat_segmentation() { return m_main->live().config().priority; }

    std::size_t committed_turns() {
        return live_set(m_main->live().state().live_sets, beat_segmentation()).turns.size();
    }

    // The rows of the live transcript in the centre pane.
    int live_rows() {
        auto* feed = find_element<kit::LongList>(*m_window, "hv-live-feed");
        return feed != nullptr && feed->isVisible() ? feed->row_count() : 0;
    }

    // The tick's fast waits, `ms` of them.
    void tick_for(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += windows::main::kFastTickMs) {
            m_ui_clock.advance(windows::main::kFastTickMs);
            m_rig.rt.settle();
            QApplication::processEvents();
        }
    }

    // Ends the recording meeting and waits until its recording is finished and saved.
    void end_meeting() {
        m_main->live().end_and_save_session();
        ASSERT_NO_FATAL_FAILURE(wait_until_meeting_saved());
    }
    // Waits until the meeting that is ending has its recording finished and saved.
    void wait_until_meeting_saved() {
        ASSERT_TRUE(pump_until([&] {
            tick_for(windows::main::kFastTickMs);
            return !m_main->live().state().listening && !m_main->live().end_work()->running();
        }));
    }

    clock::ManualClock m_clock;
    clock::ScopedClock m_clock_scope{m_clock};
    QTemporaryDir m_data;
    std::unique_ptr<halvet::testing::HttpLoopbackServer> m_server;
    std::optional<halvet::testing::ScopedEnvironment> m_summary_base;
    test::ChannelRig m_rig;
    entity::ManualUiClock m_ui_clock;
    FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    ManualClockHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_ui_clock};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

}  // namespace halvet::ui::testing
