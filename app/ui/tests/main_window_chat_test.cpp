// The assistant of the main window as start-up builds it, against a loopback model server: a question streams its
// answer, the model's tool call is answered by the window, and threads switch with their history and are deleted.
#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/chat_meeting_seed.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/assistant/assistant_panel.h"
#include "app/ui/main/assistant/chat_message_list.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/loopback_model_ground.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/test_display.h"
#include "testing/http_loopback_server.h"
#include "testing/responses_peer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <stdlib.h>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using Strings = std::vector<std::string>;

// Name of the environment variable that links the two halves of the shot: AssistantPanelShot hands
// it to its child run, and the child reads the output place from it and skips when it is unset.
constexpr char kPanelShotOut[] = "HALVET_ASSISTANT_SHOT_OUT";
const QString kPanelShotFile = "assistant-panel.png";

// Each test gets its own data folder, model server and window over one stored meeting. The tests
// queue the model's replies on m_server first, then drive the window and wait for its state to
// show the result.
class MainWindowChatTest : public ::testing::Test {
protected:
    // The order matters: the settings, the API base and the stored meeting must be in place before
    // the window opens, as it starts from them. A failed step ends the set-up and the test body is
    // not run, but TearDown still is.
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        m_server = testing::set_up_loopback_model_ground(m_data.path());
        ASSERT_NE(m_server, nullptr);
        auto meeting = halvet::test::store_meeting_with_answered_thread();
        ASSERT_TRUE(meeting) << meeting.error();

        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_main = m_host.main_window()->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        // The viewed meeting's turns may arrive only after the window is open, so the event loop
        // runs until they are there; the tests ask about a loaded meeting.
        ASSERT_TRUE(wait_for([&] { return !m_main->sessions().viewed_extra.turns.empty(); }));
    }

    // Runs while the window and the server still exist, since the fixture's members are destroyed
    // only afterwards.
    void TearDown() override {
        testing::tear_down_loopback_model_ground();
        testing::tear_down_main_window_ground();
        testing::tear_down_settings();
    }

    // Polls about every 5 ms and runs the event loop in between, so replies and timers are
    // delivered while it waits. It gives up after 20 seconds and returns false instead of failing,
    // which is why callers wrap it in ASSERT_TRUE. The condition is evaluated once more at the
    // end, so one met right at the deadline still counts.
    template <typename Pred>
    static bool wait_for(Pred ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            QTest::qWait(5);
        }
        return ready();
    }

    // The message texts in display order, the welcome line and a still pending answer included;
    // wait for the answer before comparing.
    Strings shown() const {
        Strings out;
        for (const ChatMessage& m : m_main->chat().state().chat_messages) {
            out.push_back(m.text);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the data folder outlives the host that works in
    // it, and m_screens must stand before m_host, which is built from it.
    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    std::unique_ptr<halvet::testing::HttpLoopbackServer> m_server;
    MainWindow* m_main = nullptr;
};

TEST_F(MainWindowChatTest, AQuestionIsAnsweredWithItsToolAndThreadsSwitchAndGo) {
    // One question uses up three replies, in this order: the tool call, the answer after the
    // tool's result, and the suggested questions. They are queued before the question is sent. The
    // answer comes in two pieces, "Tagged " and "as budget.", which must join to "Tagged as
    // budget."
    m_server->push(halvet::testing::responses::tool_call("c1", "write_tags", R"({"tags":["budget"]})"));
    m_server->push(halvet::testing::responses::text({"Tagged ", "as budget."}));
    m_server->push(halvet::testing::responses::text({R"({"questions":["Why?"]})"}));

    m_main->toggle_assistant();
    ASSERT_TRUE(m_main->chat().state().chat_thread_id.has_value());
    const std::int64_t asked = *m_main->chat().state().chat_thread_id;
    m_main->chat().set_chat_input("Tag it");
    m_main->chat().chat_submit();
    ASSERT_TRUE(wait_for([&] { return !m_main->chat().state().chat_messages.back().pending; }));
    EXPECT_EQ(shown(), (Strings{i18n::tr("main.chat.welcome"), "Tag it", "Tagged as budget."}));
    EXPECT_EQ(m_main->sessions().viewed.tags, Strings{"budget"});
    // The suggestions come from the third reply, after the answer is complete, so they need a wait
    // of their own.
    ASSERT_TRUE(wait_for([&] { return m_main->chat().state().chat_suggestions == Strings{"Why?"}; }));

    // A new thread from the menu, then back to the first: its history comes back from the store.
    m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::NewThread});
    const auto fresh = m_main->chat().state().chat_thread_id;
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, asked);
    EXPECT_EQ(shown(), Strings{i18n::tr("main.chat.welcome")});
    m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::OpenThread, asked});
    // The reopened thread shows the stored question and answer without the welcome line, which
    // only the new conversation had.
    EXPECT_EQ(shown(), (Strings{"Tag it", "Tagged as budget."}));
    // The tool call adds no entry of its own: question and answer count as one.
    ASSERT_EQ(m_main->chat().state().chat_qa_cache.at(asked).size(), 1u);

    // Deleting the open thread opens the one left.
    m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::DeleteThread, asked});
    EXPECT_EQ(m_main->chat().state().chat_thread_id, fresh);
    ASSERT_EQ(m_main->chat().state().chat_threads.size(), 1u);
    // The list holds thread ids as text while the open thread's id is a number, hence the
    // conversion.
    EXPECT_EQ(m_main->chat().state().chat_threads[0].id, std::to_string(*fresh));
}

// The assistant as a person uses it: the toggle opens the panel, a typed question gets a cited answer whose chip
// plays its moment, and a thread goes from the menu's trash button.
class MainWindowPanelTest : public MainWindowChatTest {
protected:
    // Must run before the other helpers, as it sets m_panel. The window has to be on screen first,
    // because the tests send real key presses and clicks to it.
    void open_panel() {
        m_host.main_window()->resize(1400, 900);
        m_host.main_window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.main_window()));
        // The window's actions are handled on its shell; a dispatch walks up from its target, never down.
        ASSERT_TRUE(action_registry().dispatch(menus::action::kToggleAssistant,
                                               find_element<QWidget>(*m_host.main_window(), kShellElementId)));
        // Waits for the panel to slide in fully, so that later clicks and shots do not meet it
        // halfway.
        ASSERT_TRUE(wait_for([&] { return m_main->frame().panels().assistant_slide >= 1.0f; }));
        m_panel = m_host.main_window()->findChild<AssistantPanel*>();
        ASSERT_NE(m_panel, nullptr);
        ASSERT_TRUE(m_panel->isVisible());
    }

    void ask_through_the_composer(const QString& question) {
        QLineEdit* line = m_panel->findChild<kit::TextInput*>("hv-chat-input")->line();
        line->setFocus();
        QTest::keyClicks(line, question);
        QTest::keyClick(line, Qt::Key_Return);
    }

    // Three replies for one question: a citation of turn 1, an answer in two pieces with bold text
    // and a list, and two suggestions. Callers wait for exactly two suggestions, so change both
    // together.
    void script_cited_answer() {
        m_server->push(halvet::testing::responses::tool_call("c1", "cite_turns", R"({"seqs":[1]})"));
        m_server->push(
            halvet::testing::responses::text({"The **budget** was agreed.  \n", "- costs held\n- a review in March"}));
        m_server->push(halvet::testing::responses::text({R"({"questions":["Who agreed?","What is next?"]})"}));
    }

    AssistantPanel* m_panel = nullptr;
};

TEST_F(MainWindowPanelTest, TheToggleOpensThePanelAQuestionIsCitedAndAThreadIsDeletedFromTheMenu) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    EXPECT_FALSE(m_main->frame().panels().list_shown);
    const auto first = m_main->chat().state().chat_thread_id;
    ASSERT_TRUE(first.has_value());

    script_cited_answer();
    ask_through_the_composer("What about the budget?");
    // Waiting for the suggestions as well as the answer means all three scripted replies have been
    // used before the test goes on.
    ASSERT_TRUE(wait_for([&] {
        const auto& messages = m_main->chat().state().chat_messages;
        return !messages.empty() && !messages.back().pending && m_main->chat().state().chat_suggestions.size() == 2;
    }));
    ChatMessageList* list = m_panel->messages();
    ASSERT_EQ(list->message_count(), 3U);
    // Index 2 is the answer, after the welcome line and the question. The script cites one turn,
    // so one chip is expected.
    auto chips = list->message(2)->findChildren<QFrame*>(QRegularExpression("^cite-"));
    ASSERT_EQ(chips.size(), 1);
    QTest::mouseClick(chips[0], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(m_main->full_record().state().full_record_open);
    EXPECT_TRUE(m_main->full_record().state().fr_playing);

    // A second thread, then the first goes by its trash button; the open one stays.
    m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::NewThread});
    const auto second = m_main->chat().state().chat_thread_id;
    m_panel->open_thread_menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_panel->thread_menu()));
    // Each trash button carries its thread's id in its object name: thread 7 would have
    // "hv-chat-thread-del-7".
    auto* trash = m_panel->thread_menu()->findChild<QToolButton*>(QString("hv-chat-thread-del-%1").arg(*first));
    ASSERT_NE(trash, nullptr);
    QTest::mouseClick(trash, Qt::LeftButton);
    // Unlike the deletion in the test above, the deleted thread is not the open one, so the open
    // thread must not change.
    EXPECT_EQ(m_main->chat().state().chat_thread_id, second);
    ASSERT_EQ(m_main->chat().state().chat_threads.size(), 1U);

    // The View menu's item closes it again, from wherever the window's focus is.
    testing::install_app_menus();
    // The menu item is found by its action name, which is also its object name. Triggering it
    // passes no target widget, unlike the dispatch in open_panel.
    const auto menu_items =
        m_host.main_window()->menuBar()->findChildren<QAction*>(QString::fromUtf8(menus::action::kToggleAssistant));
    ASSERT_FALSE(menu_items.isEmpty());
    menu_items.back()->trigger();
    EXPECT_FALSE(m_main->frame().panels().assistant_shown);
    EXPECT_TRUE(m_main->frame().panels().list_shown);
}

TEST(AssistantPanelShot, SavesThePanelWithAThreadChipsAndSuggestions) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("AssistantPanelChild.*", kPanelShotOut, kPanelShotFile));
}

// A suite name of its own lets the parent's filter pick out just the shot.
class AssistantPanelChild : public MainWindowPanelTest {};

TEST_F(AssistantPanelChild, WritesTheShot) {
    const char* out = std::getenv(kPanelShotOut);
    // In an ordinary run the variable is unset and the platform is offscreen, so this skips; both
    // conditions must hold for a real screen to be captured.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of AssistantPanelShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open_panel());
    script_cited_answer();
    ask_through_the_composer("What about the budget?");
    ASSERT_TRUE(wait_for([&] {
        const auto& messages = m_main->chat().state().chat_messages;
        return !messages.empty() && !messages.back().pending && m_main->chat().state().chat_suggestions.size() == 2;
    }));
    QTest::qWait(300);  // the fade and the settle frames
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kPanelShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kPanelShotFile));
}

}  // namespace
}  // namespace halvet::ui
