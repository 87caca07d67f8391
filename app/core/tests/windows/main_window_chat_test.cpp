// The assistant inside the main window, on real database files and a loopback model server: a question's answer
// streams into the window and the model's tool call is answered by the window's tools.
#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/chat_meeting_seed.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/assistant/chat_view.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "testing/http_loopback_server.h"
#include "testing/responses_peer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

// Each test seeds its meetings first and calls build() afterwards, because the window reads the
// stored meetings while it is constructed.
class MainWindowChat : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
        // Both stores must point at the temporary home before the load and saves below; otherwise
        // these would work on whatever location was configured before.
        preferences::configure({.files = {.env = m_home.env()}});
        secrets::configure({.env = m_home.env()});
        AppPreferences prefs = preferences::load();
        // Direct access with the OpenAI provider and a key makes the chat call the model endpoint
        // itself, and HALVET_OPENAI_API_BASE turns that call to the loopback server.
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.llm_provider = LLMProvider::OpenAI;
        ASSERT_TRUE(preferences::save(prefs));
        ASSERT_TRUE(secrets::set_api_key("sk-loopback"));
        auto server = testing::HttpLoopbackServer::start({});
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
        ::setenv("HALVET_OPENAI_API_BASE", m_server->url("").c_str(), 1);
    }

    void TearDown() override {
        // The window goes first, while the server and the configured stores it uses still exist.
        // release() empties the pointer, so the fixture's destructor does not delete the host
        // again. If SetUp failed before a window was built, this deletes null, which does nothing.
        delete m_host.release();
        ::unsetenv("HALVET_OPENAI_API_BASE");
        m_server.reset();
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        secrets::configure({.env = testing_shell::homeless_env()});
        MainWindowServicesTest::TearDown();
    }

    // The QObject host is the window's parent and deletes it, so callers must not delete the
    // returned reference's object. The port is shared, which lets a test drive it after the window
    // has taken it.
    MainWindow& build() {
        m_host = std::make_unique<QObject>();
        m_main = new MainWindow(m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock});
        return *m_main;
    }

    // Waits in real time, not on m_clock, since the server and the database work do not follow the
    // manual clocks. The condition is tested once more after the loop, so one met in the last pass
    // still counts after the 20 seconds are over.
    template <typename Pred>
    bool pump_until(Pred ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ready();
    }

    testing_shell::DataHome m_home;
    std::unique_ptr<testing::HttpLoopbackServer> m_server;
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock m_ui_clock;
    clock::ManualClock m_clock{1'772'700'420'000};
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
};

TEST_F(MainWindowChat, AToolCallIsAnsweredByTheWindowsToolsAndTheAnswerStreamsIn) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    // Replies are consumed in the order pushed: the tool call answers the question, the text
    // answers the tool's result, and the JSON answers the request for follow-up questions.
    m_server->push(testing::responses::tool_call("c1", "write_tags", R"({"tags":["budget"]})"));
    m_server->push(testing::responses::text({"Tagged ", "as budget."}));
    m_server->push(testing::responses::text({R"({"questions":["Why?"]})"}));
    MainWindow& main = build();
    // The turns arrive after the constructor has returned, so the tests here wait for them before
    // they touch the chat.
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    main.chat().load_threads_for_detail();
    ASSERT_TRUE(main.chat().state().chat_thread_id.has_value());
    // "Who?" comes from the stored thread; the third scripted reply later replaces it with "Why?".
    EXPECT_EQ(main.chat().state().chat_suggestions, std::vector<std::string>{"Who?"});

    main.chat().chat_ask("Tag it");
    ASSERT_TRUE(pump_until([&] {
        const auto& messages = main.chat().state().chat_messages;
        return !messages.empty() && !messages.back().pending;
    }));
    // The two streamed pieces "Tagged " and "as budget." are joined as they come, with no
    // separator added.
    EXPECT_EQ(main.chat().state().chat_messages.back().text, "Tagged as budget.");
    EXPECT_EQ(main.sessions().viewed.tags, std::vector<std::string>{"budget"});

    auto first = m_server->wait_request();
    auto second = m_server->wait_request();
    EXPECT_EQ(first.target, "/v1/responses");
    // The second request has to carry the tool's result under the same id, c1, that the model used
    // for its call.
    EXPECT_NE(second.body.find(R"("type":"function_call_output","call_id":"c1")"), std::string::npos) << second.body;
    // A result with this error text would still satisfy the check above, so it is ruled out
    // separately.
    EXPECT_EQ(second.body.find("tool channel closed"), std::string::npos) << second.body;
    // The suggestions come from a further request after the answer is complete, hence a second
    // wait.
    ASSERT_TRUE(pump_until([&] { return main.chat().state().chat_suggestions == std::vector<std::string>{"Why?"}; }));
}

TEST_F(MainWindowChat, OpeningHidesTheListAndClosingRestoresItOnlyIfItWasShown) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    // A reference, so the checks below read the state as it is after each toggle.
    const auto& panels = main.frame().panels();
    // The false round proves that closing restores a remembered value and does not simply show the
    // list. Both rounds use one window, so the second also covers reopening.
    for (const bool list_was_shown : {true, false}) {
        main.frame().panels().list_shown = list_was_shown;
        main.toggle_assistant();
        EXPECT_TRUE(panels.assistant_shown);
        EXPECT_FALSE(panels.list_shown);
        EXPECT_TRUE(main.chat().state().chat_thread_id.has_value()) << "the meeting's newest thread opens";
        EXPECT_EQ(main.chat().state().chat_scroll_y, assistant::kChatScrollEnd);
        EXPECT_EQ(main.chat().state().chat_scroll_settle, assistant::kChatScrollSettleFrames);
        main.toggle_assistant();
        EXPECT_FALSE(panels.assistant_shown);
        EXPECT_EQ(panels.list_shown, list_was_shown);
    }
}

TEST_F(MainWindowChat, ToggleMidSlideTurnsBackFromWhereThePanelIs) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    main.toggle_assistant();
    // Several passes let queued work, and work queued by it, run before the manual clock moves.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();  // the slide's first step
    }
    // The slide is linear over 180 ms, so 88 ms gives 88 / 180, about 0.49.
    m_ui_clock.advance(88);
    const float halfway = main.frame().panels().assistant_slide;
    EXPECT_FLOAT_EQ(halfway, 88.0f / 180);
    main.toggle_assistant();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    // A slide that restarted from fully open would stand near 1 - 8 / 180, about 0.96, and fail
    // the comparison with halfway.
    m_ui_clock.advance(8);
    EXPECT_LT(main.frame().panels().assistant_slide, halfway) << "heading back to 0 from where it was";
    m_ui_clock.advance(400);
    EXPECT_EQ(main.frame().panels().assistant_slide, 0.0f);
}

TEST_F(MainWindowChat, TheTourMovesOnOnlyWhenThePanelOpensAtItsChatStep) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    using tour::TourStep;
    struct Case {
        std::optional<TourStep> before;
        std::optional<TourStep> after_open;
    };
    const std::vector<Case> cases = {{TourStep::ChatOpen, TourStep::ChatAsk},
                                     {TourStep::VirtualMic, TourStep::VirtualMic},
                                     {std::nullopt, std::nullopt}};
    // Forces the tour into a step: the tour is started first and its step then overwritten through
    // the test access. An empty step stands for no running tour.
    auto put = [&main](std::optional<TourStep> step) {
        if (!step) {
            main.tour().finish_tour();
            return;
        }
        main.tour().start_tour();
        halvet::testing::set_up(main.tour()).step = *step;
    };
    for (const Case& c : cases) {
        put(c.before);
        main.toggle_assistant();  // opens
        EXPECT_EQ(main.tour().step(), c.after_open);
        // Set again because opening may have moved the tour, as from ChatOpen to ChatAsk; closing
        // is then tested from the same step as opening.
        put(c.before);
        main.toggle_assistant();  // closes
        EXPECT_EQ(main.tour().step(), c.before) << "closing never moves the tour";
    }
}

TEST_F(MainWindowChat, DeletingTheShownMeetingClosesAndResetsThePanel) {
    ASSERT_TRUE(test::store_meeting_with_answered_thread());
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    main.toggle_assistant();
    ASSERT_TRUE(main.chat().state().chat_thread_id.has_value());
    // Deletion takes two calls: the request names the meeting and the confirmation carries it out.
    main.meetings().request_delete_session(main.sessions().viewed.id);
    main.meetings().confirm_delete();
    EXPECT_FALSE(main.frame().panels().assistant_shown);
    // Checked without moving the UI clock: the panel is gone at once, with no closing slide.
    EXPECT_EQ(main.frame().panels().assistant_slide, 0.0f);
    EXPECT_TRUE(main.frame().panels().list_shown);
    EXPECT_FALSE(main.chat().state().chat_thread_id.has_value());
    // The deleted meeting's messages are replaced by the lone welcome message, not left beside it.
    ASSERT_EQ(main.chat().state().chat_messages.size(), 1U);
    EXPECT_EQ(main.chat().state().chat_messages[0].text, i18n::tr("main.chat.welcome"));
}

TEST_F(MainWindowChat, AChipOfAListedMeetingSelectsItOpensTheRecordAndPlaysFromItsSecond) {
    auto first = test::store_meeting_with_answered_thread();
    auto second = test::store_meeting_with_answered_thread();
    ASSERT_TRUE(first && second);
    MainWindow& main = build();
    ASSERT_TRUE(pump_until([&] { return !main.sessions().viewed_extra.turns.empty(); }));
    const std::string shown = main.sessions().viewed.id;
    // Either meeting may be the one on view, so the target is chosen as the other one; a jump to
    // the shown meeting would not prove a change of selection.
    const auto older = shown == *first ? second : first;  // the listed meeting not on view

    main.jump_to_citation("999", 12);  // not listed
    EXPECT_EQ(main.sessions().viewed.id, shown);
    EXPECT_FALSE(main.full_record().state().full_record_open);

    main.jump_to_citation(*older, 12);
    EXPECT_EQ(main.sessions().viewed.id, *older);
    EXPECT_TRUE(main.full_record().state().full_record_open);
    EXPECT_EQ(main.full_record().state().fr_position_sec, 12.0f);
    EXPECT_TRUE(main.full_record().state().fr_playing);

    // An empty id means the meeting on view: the position moves from 12 to 30 while the selection
    // stays.
    main.jump_to_citation("", 30);  // the shown meeting, its record already open
    EXPECT_EQ(main.sessions().viewed.id, *older);
    EXPECT_EQ(main.full_record().state().fr_position_sec, 30.0f);
}

}  // namespace
}  // namespace halvet::test
