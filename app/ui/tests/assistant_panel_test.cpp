// The assistant panel of the window start-up builds, on a real data folder and a loopback model server: the
// composer's keys, the messages as they stream and finish, citation and suggestion chips, the thread menu, and the
// conversation list on its own for the safety of model output.
#include "app/ui/main/assistant/assistant_panel.h"

#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/chat_meeting_seed.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/assistant/chat_message_list.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/loopback_model_ground.h"
#include "app/ui/tests/main_window_ground.h"
#include "testing/http_loopback_server.h"
#include "testing/responses_peer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextDocument>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using PanelStrings = std::vector<std::string>;

// Each test gets a whole main window with the assistant panel open. Tests either ask through the
// panel, with replies queued on the server beforehand, or write the chat state directly and call
// follow() so that the widgets catch up before they are checked.
class AssistantPanelTest : public ::testing::Test {
protected:
    // The order matters: the data folder and model server come first, the meetings are stored
    // before the window opens and reads them, and the panel is looked up once it has slid in.
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        m_server = testing::set_up_loopback_model_ground(m_data.path());
        ASSERT_NE(m_server, nullptr);
        // Two meetings are stored, and the id of the first is kept so that the chip test has
        // another meeting to jump to.
        auto older = halvet::test::store_meeting_with_answered_thread();
        ASSERT_TRUE(older) << older.error();
        m_older = *older;
        ASSERT_TRUE(halvet::test::store_meeting_with_answered_thread());
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_main = m_host.main_window()->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        // The viewed meeting's turns arrive while the event loop runs, so the window may have none
        // right after it opens.
        ASSERT_TRUE(wait_for([&] { return !m_main->sessions().viewed_extra.turns.empty(); }));
        m_host.main_window()->resize(1400, 900);
        m_host.main_window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.main_window()));
        // The window's actions are handled on its shell; a dispatch walks up from its target, never down.
        ASSERT_TRUE(action_registry().dispatch(menus::action::kToggleAssistant,
                                               find_element<QWidget>(*m_host.main_window(), kShellElementId)));
        // Widths are measured in several tests, so the slide has to reach 1.0, fully open, before
        // any of them starts.
        ASSERT_TRUE(wait_for([&] { return m_main->frame().panels().assistant_slide >= 1.0f; }));
        m_panel = m_host.main_window()->findChild<AssistantPanel*>();
        ASSERT_NE(m_panel, nullptr);
        ASSERT_TRUE(m_panel->isVisible());
    }

    // Runs before the members are destroyed, so the host and its window still exist while the
    // grounds and settings are taken down.
    void TearDown() override {
        testing::tear_down_loopback_model_ground();
        testing::tear_down_main_window_ground();
        testing::tear_down_settings();
    }

    // Polls for up to 20 seconds. qWait runs the event loop between checks, which is what lets
    // replies, timers and notifications make progress. The condition is evaluated many times, and
    // once more at the end for the verdict, so it must have no side effects.
    template <typename Pred>
    static bool wait_for(Pred ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            QTest::qWait(5);
        }
        return ready();
    }

    // Searches the panel's descendants by type and object name and gives null when none matches,
    // so renaming an element in the panel shows up here as a null pointer.
    template <typename T>
    T* element(const char* name) const {
        return m_panel->findChild<T*>(QString::fromUtf8(name));
    }

    // The named element is the kit's wrapper; key presses and text have to go to the line edit
    // inside it.
    QLineEdit* composer() const { return element<kit::TextInput>("hv-chat-input")->line(); }

    // Shows `messages` as the open thread's and lets the panel follow.
    void show_messages(std::vector<ChatMessage> messages, PanelStrings suggestions = {}) {
        // Writes the controller's state in place, without asking the model. Both lists are
        // replaced, so leaving out the suggestions clears those of an earlier call.
        set_up(m_main->chat()).chat_messages = std::move(messages);
        set_up(m_main->chat()).chat_suggestions = std::move(suggestions);
        follow();
    }

    // The window's notification reaches the panel from the event queue; its new widgets lay out and the replaced
    // ones go.
    void follow() {
        m_main->notify();
        // One pass is not enough, because handling the notification can post further layout
        // events. Deferred deletions are sent explicitly since processEvents does not deliver them
        // here; without that, replaced widgets would still be found by findChild.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Meant to be compared with a count taken earlier, since the stored thread can already hold
    // questions.
    std::size_t questions_asked() const {
        std::size_t n = 0;
        for (const ChatMessage& m : m_main->chat().state().chat_messages) {
            n += m.role == ChatRole::User ? 1 : 0;
        }
        return n;
    }

    // Declared first and so destroyed last: the folder is still there while the host and the
    // window shut down.
    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    // The host keeps a reference to the screens, so they must be declared before it. Their fixed
    // 1920 by 1080 leaves room for the 1400 by 900 window of SetUp.
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    std::unique_ptr<halvet::testing::HttpLoopbackServer> m_server;
    std::string m_older;
    MainWindow* m_main = nullptr;
    AssistantPanel* m_panel = nullptr;
};

TEST_F(AssistantPanelTest, TheComposerAsksOnEnterOrCtrlEnterButNotWhenBlankOrWhileAnAnswerRuns) {
    // One question uses two replies, taken in the order pushed: the answer's text, then the JSON
    // list of suggested questions.
    m_server->push(halvet::testing::responses::text({"Fine."}));
    m_server->push(halvet::testing::responses::text({R"({"questions":["Why?"]})"}));
    const std::size_t before = questions_asked();
    composer()->setFocus();
    // Three spaces make the field non-empty but blank, so a check for an empty string alone would
    // let this question through by Enter or by the button.
    QTest::keyClicks(composer(), "   ");
    QTest::keyClick(composer(), Qt::Key_Return);
    QTest::mouseClick(element<kit::Button>("hv-chat-send"), Qt::LeftButton);
    EXPECT_EQ(questions_asked(), before) << "a blank composer asks nothing";

    composer()->clear();
    QTest::keyClicks(composer(), "How much?");
    QTest::keyClick(composer(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(questions_asked(), before + 1);
    EXPECT_EQ(composer()->text(), "") << "the composer empties once asked";
    // Read straight after the key press, before any wait gives the answer time to finish. The
    // checks that follow depend on it still running.
    ASSERT_TRUE(m_main->chat().state().chat_messages.back().pending);

    // While the answer runs: send and the scopes are off, Enter asks nothing and keeps the text.
    EXPECT_FALSE(element<kit::Button>("hv-chat-send")->isEnabled());
    EXPECT_FALSE(element<kit::Chip>("hv-chat-scope-global")->isEnabled());
    QTest::keyClicks(composer(), "next");
    QTest::keyClick(composer(), Qt::Key_Return);
    EXPECT_EQ(questions_asked(), before + 1);
    EXPECT_EQ(composer()->text(), "next");

    // Waits for the answer to end so that the send button can be seen to come back, and so that no
    // request is still running when the test is torn down.
    ASSERT_TRUE(wait_for([&] { return !m_main->chat().state().chat_messages.back().pending; }));
    follow();
    EXPECT_TRUE(element<kit::Button>("hv-chat-send")->isEnabled());
}

TEST_F(AssistantPanelTest, AnAnswerThinksThenShowsItsMarkdownAndCopiesItsStoredText) {
    // The answer's index in the list, which is also the number at the end of its element names:
    // hv-chat-md1 and hv-chat-copy1.
    const std::size_t last = 1;
    show_messages(
        {ChatMessage{.text = "Q", .role = ChatRole::User}, ChatMessage{.role = ChatRole::Assistant, .pending = true}});
    ChatMessageWidget* answer = m_panel->messages()->message(last);
    EXPECT_NE(answer->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(answer->findChild<kit::MarkdownView*>(), nullptr);
    EXPECT_EQ(answer->findChild<QWidget*>("hv-chat-copy1"), nullptr) << "a pending answer has no copy";
    bool thinking = false;
    for (QLabel* label : answer->findChildren<QLabel*>()) {
        // Compared with the translated string, so the check holds in whichever language the
        // interface is set to.
        thinking |= label->text() == QString::fromStdString(i18n::tr("chat.thinking"));
    }
    EXPECT_TRUE(thinking);

    // Streaming text replaces the thinking line; the widget is the same one, kept by its index.
    set_up(m_main->chat()).chat_messages[last].text = "first  \nsecond\\\nthird";
    follow();
    // The same pointer shows that the message widget was updated in place. A new widget for each
    // delta would leave `answer` dangling for the checks below.
    EXPECT_EQ(m_panel->messages()->message(last), answer);
    auto* markdown = answer->findChild<kit::MarkdownView*>("hv-chat-md1");
    ASSERT_NE(markdown, nullptr);
    set_up(m_main->chat()).chat_messages[last].pending = false;
    follow();
    // Looked up again because finishing the answer may rebuild the view inside the message widget,
    // so the earlier pointer is not relied on.
    markdown = answer->findChild<kit::MarkdownView*>("hv-chat-md1");
    ASSERT_NE(markdown, nullptr);
    // The text has two hard breaks, one written as two trailing spaces and one as a backslash,
    // hence three blocks.
    EXPECT_EQ(markdown->document()->blockCount(), 3) << "each hard break is a paragraph break";
    auto* copy = answer->findChild<QToolButton*>("hv-chat-copy1");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(answer->findChild<QWidget*>("hv-chat-copy-tip1"), nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    // The clipboard gets the Markdown source with its break marks, not the text as rendered.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first  \nsecond\\\nthird");

    // A finished answer without text: an empty view, with copy.
    show_messages({ChatMessage{.role = ChatRole::Assistant}});
    // The list went from two messages to one and index 0 changed from a question to an answer, so
    // the widget has to be fetched anew; the count below shows that the second message is gone.
    answer = m_panel->messages()->message(0);
    ASSERT_NE(answer->findChild<kit::MarkdownView*>("hv-chat-md0"), nullptr);
    EXPECT_TRUE(answer->findChild<kit::MarkdownView*>("hv-chat-md0")->toPlainText().isEmpty());
    EXPECT_NE(answer->findChild<QToolButton*>("hv-chat-copy0"), nullptr);
    EXPECT_EQ(m_panel->messages()->message_count(), 1U);
}

TEST_F(AssistantPanelTest, AQuestionSitsRightInABubbleAsWideAsItsTextAndAtMostItsShareShowingEveryLine) {
    show_messages({ChatMessage{.text = "Short?", .role = ChatRole::User},
                   ChatMessage{.text = "What did the team agree about the budget for the third quarter, and who "
                                       "follows up with finance before the review in March?",
                               .role = ChatRole::User}});
    const auto* short_bubble = m_panel->messages()->message(0)->findChild<QFrame*>("chat-bubble");
    const auto* long_bubble = m_panel->messages()->message(1)->findChild<QFrame*>("chat-bubble");
    ASSERT_NE(short_bubble, nullptr);
    ASSERT_NE(long_bubble, nullptr);
    for (const QFrame* bubble : {short_bubble, long_bubble}) {
        const QWidget* column = bubble->parentWidget();
        // The share is a fraction of the column's width, an upper limit that a long question may
        // reach and a short one stays well under.
        EXPECT_LE(bubble->width(), column->width() * windows::main::assistant::kUserBubbleShare);
        // The bubble's geometry is in its parent's coordinates and the column is that parent, so
        // the two right edges compare directly.
        EXPECT_EQ(bubble->geometry().right(), column->rect().right()) << "a question sits at the right";
        const auto* text = bubble->findChild<QLabel*>();
        ASSERT_NE(text, nullptr);
        // The label's own height-for-width is no measure here: it answers as if each word had its own line.
        const int lines_height =
            text->fontMetrics()
                .boundingRect(QRect(0, 0, text->width(), QWIDGETSIZE_MAX), Qt::TextWordWrap, text->text())
                .height();
        EXPECT_GE(text->height(), lines_height) << "a line of the question is cut off";
        EXPECT_LE(text->height(), lines_height + 4) << "the bubble is taller than its lines";
        EXPECT_LE(text->geometry().bottom(), bubble->contentsRect().bottom());
    }
    EXPECT_LT(short_bubble->width(), long_bubble->width() / 2) << "a short question gets a short bubble";
    // The short question takes one line, so a threefold height means that the long one wrapped to
    // at least three.
    EXPECT_GE(long_bubble->findChild<QLabel*>()->height(), 3 * short_bubble->findChild<QLabel*>()->height())
        << "the long one wraps to its lines";
}

// A conversation of long answers, longer than the panel, and a suggested question wider than it: each answer wraps
// within the area beside the bar's room, the question is cut with an ellipsis, nothing reaches past the area's edge,
// and the bar coming and going with the pointer lays no answer out again.
TEST_F(AssistantPanelTest, LongAnswersFitBesideTheBarWhichLaysOutNothingAgain) {
    // The sentence has 62 characters, so 40 of them make 2480. The long answer holds this
    // paragraph twice, around a list and a table, so that each kind of block is tried against the
    // width.
    std::string paragraph;
    for (int i = 0; i < 40; ++i) {
        paragraph += "The team agreed on the budget and the follow-up with finance. ";
    }
    const std::string long_answer =
        "## Summary\n\n" + paragraph +
        "\n\n- first point of many words that wraps\n- second point\n\n"
        "| owner | task | due |\n|---|---|---|\n| Ana | the finance follow-up | March |\n\n" +
        paragraph;
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 4; ++i) {
        messages.push_back({.text = "What was agreed about the budget for the third quarter?", .role = ChatRole::User});
        ChatMessage answer{.text = long_answer, .role = ChatRole::Assistant};
        // The citation's snippet is the whole paragraph, so its chip is also tested for reaching
        // past the edge.
        answer.citations = {Citation{.speaker = "A", .snippet = paragraph, .turn_seq = 1, .sec = 0}};
        messages.push_back(std::move(answer));
    }
    // A suggested question longer than a line of the panel, which widened the whole list once.
    const std::string suggestion =
        "Which of the figures that the finance team shared in the review of the third "
        "quarter's budget did the team agree to follow up on before March?";
    show_messages(messages, {suggestion, "Who follows up?"});
    auto* area = element<QScrollArea>("hv-chat-scrollbar");
    ASSERT_NE(area, nullptr);
    QWidget* list = area->widget();
    std::vector<kit::MarkdownView*> answers;
    // Questions sit at even indices and answers at odd ones, so this visits 1, 3, 5 and 7.
    for (std::size_t i = 1; i < messages.size(); i += 2) {
        auto* view = m_panel->messages()->message(i)->findChild<kit::MarkdownView*>();
        ASSERT_NE(view, nullptr);
        // Sizes are recorded further down, and a view that had not rendered yet would change its
        // size later and look like an unwanted layout.
        ASSERT_TRUE(wait_for([&] { return view->rendered(); }));
        answers.push_back(view);
    }
    follow();
    ASSERT_GT(list->height(), area->viewport()->height()) << "the conversation is longer than the panel";

    // The bar's width is kept free even while the bar is hidden. With an area of 400 and a bar of
    // 10, for example, the list stays 390 wide whether the bar shows or not, which is why the
    // answers need no new layout.
    const int room = area->width() - area->verticalScrollBar()->sizeHint().width();
    EXPECT_EQ(list->width(), room);
    // Looks at visible descendants at any depth and maps each right edge into the list's
    // coordinates, so an overflow deep inside a message is caught too; the failure text names the
    // widget.
    for (const QWidget* widget : list->findChildren<QWidget*>()) {
        if (widget->isVisibleTo(list)) {
            EXPECT_LE(widget->mapTo(list, QPoint(widget->width(), 0)).x(), list->width())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
    }

    // The button's object name is the full suggestion while its text may be shortened, so it is
    // found by the name and the cut is checked on the text.
    auto* chip = m_panel->findChild<kit::Button*>(QString::fromStdString(suggestion));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->text().endsWith(QChar(0x2026))) << "cut with an ellipsis: " << chip->text().toStdString();
    EXPECT_EQ(m_panel->findChild<kit::Button*>("Who follows up?")->text(), "Who follows up?");

    std::vector<QSizeF> sizes;
    std::vector<std::unique_ptr<QSignalSpy>> relaid;
    for (kit::MarkdownView* view : answers) {
        sizes.push_back(view->document()->size());
        // Comparing sizes alone would miss a document that changed and then changed back; the spy
        // counts such a change as well. Both are set up after the first layout has settled.
        relaid.push_back(std::make_unique<QSignalSpy>(view->document()->documentLayout(),
                                                      &QAbstractTextDocumentLayout::documentSizeChanged));
    }
    struct Step {
        const char* what;
        QEvent::Type event;
        bool bar;
    };
    // Entering a second time checks that the bar returns after it has been hidden, again without a
    // new layout.
    const Step steps[] = {{"the pointer enters", QEvent::Enter, true},
                          {"the pointer leaves", QEvent::Leave, false},
                          {"the pointer enters again", QEvent::Enter, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QEvent event(step.event);
        // Sent straight to the area, so the step does not depend on where the real pointer is.
        QApplication::sendEvent(area, &event);
        follow();
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), step.bar);
        EXPECT_EQ(list->width(), room);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i]->document()->size(), sizes[i]) << "answer " << i;
            EXPECT_EQ(relaid[i]->count(), 0) << "answer " << i;
        }
    }
}

TEST_F(AssistantPanelTest, ChipsShowTheirSideAndJumpToTheirMeeting) {
    ChatMessage answer{.text = "Sources below.", .role = ChatRole::Assistant};
    // Five citations give three chips: the last two, which carry neither a second nor a snippet,
    // get none. The first speaker is the user's own side, the others are peers, and the third
    // citation belongs to another meeting.
    answer.citations = {
        Citation{.speaker = "我", .snippet = "my budget", .turn_seq = 1, .sec = 0},
        Citation{.speaker = "A", .snippet = "late turn", .turn_seq = 2, .sec = 40'000},
        Citation{.speaker = "A", .session_id = m_older, .session_title = "Weekly", .turn_seq = 1, .sec = 0},
        Citation{.speaker = "A", .turn_seq = 4},
        Citation{.speaker = "A", .turn_seq = 5},
    };
    show_messages({answer});
    const auto chips = m_panel->messages()->message(0)->findChildren<QFrame*>(QRegularExpression("^cite-"));
    ASSERT_EQ(chips.size(), 3);
    struct Case {
        QString id;
        QString label;
        const char* role;
    };
    // An id is "cite-", the session id, "-" and the turn number, so a citation without a session
    // gives "cite--1". Times count in minutes without hours: 40000 seconds are 666 minutes (39960
    // seconds) and 40 seconds, shown as 666:40.
    const std::vector<Case> cases = {{"cite--1", "00:00 · You", "base.blue"},
                                     {"cite--2", "666:40 · Peer A", "base.red"},
                                     {QString::fromStdString("cite-" + m_older + "-1"), "Weekly · 00:00", "base.red"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(chips[i]->objectName(), cases[i].id);
        auto* label = chips[i]->findChild<QLabel*>("chip-label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), cases[i].label);
        const QColor colour = kit::role(cases[i].role);
        // The match stops after the blue value, so the role's colour is checked and its alpha is
        // left open.
        EXPECT_TRUE(label->styleSheet().contains(
            QString("rgba(%1, %2, %3,").arg(colour.red()).arg(colour.green()).arg(colour.blue())))
            << label->styleSheet().toStdString();
    }

    // The other meeting's chip selects it, opens its record and plays from the second.
    QTest::mouseClick(chips[2], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(m_main->sessions().viewed.id, m_older);
    EXPECT_TRUE(m_main->full_record().state().full_record_open);
    EXPECT_TRUE(m_main->full_record().state().fr_playing);
}

TEST_F(AssistantPanelTest, ASuggestionAsksAtOnceAndKeepsTheComposerText) {
    m_server->push(halvet::testing::responses::text({"Because."}));
    // The second reply has an empty question list, so no new suggestions follow this answer.
    m_server->push(halvet::testing::responses::text({R"({"questions":[]})"}));
    show_messages({ChatMessage{.text = "Hi", .role = ChatRole::Assistant}}, {"Why?", "Who?"});
    composer()->setText("half typed");
    // QLineEdit::setText does not emit textEdited, so the signal is sent by hand to let the panel
    // take the text as typed.
    emit composer()->textEdited("half typed");
    auto* why = m_panel->findChild<kit::Button*>("Why?");
    ASSERT_NE(why, nullptr);
    ASSERT_TRUE(why->isVisible());
    QTest::mouseClick(why, Qt::LeftButton);
    const auto& messages = m_main->chat().state().chat_messages;
    ASSERT_GE(messages.size(), 2U);
    // Asking appends the question and then its pending answer, so the question is second from the
    // end.
    EXPECT_EQ(messages[messages.size() - 2].text, "Why?");
    EXPECT_EQ(composer()->text(), "half typed");
    EXPECT_FALSE(why->isVisible()) << "no suggestions while the answer runs";
    ASSERT_TRUE(wait_for([&] { return !m_main->chat().state().chat_messages.back().pending; }));
}

TEST_F(AssistantPanelTest, TheThreadMenuDeletesFromItsTrashButtonWithoutOpeningTheThread) {
    const auto open = m_main->chat().state().chat_thread_id;
    ASSERT_TRUE(open.has_value());
    // Moves to a new thread first. If the stored thread were still open, the later check that
    // deleting it did not open it would prove nothing.
    m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::NewThread});
    const auto fresh = m_main->chat().state().chat_thread_id;
    ASSERT_NE(fresh, open);
    m_panel->open_thread_menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_panel->thread_menu()));
    // The button's name ends with the id of the thread it deletes, which picks the right row in
    // the menu.
    const QString trash = QString("hv-chat-thread-del-%1").arg(*open);
    auto* button = m_panel->thread_menu()->findChild<QToolButton*>(trash);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(m_main->chat().state().chat_thread_id, fresh) << "the deleted thread was not opened";
    ASSERT_EQ(m_main->chat().state().chat_threads.size(), 1U);
    // The thread list keeps ids as text while the open thread's id is a number, hence the
    // conversion.
    EXPECT_EQ(m_main->chat().state().chat_threads[0].id, std::to_string(*fresh));
    EXPECT_FALSE(m_panel->thread_menu()->isVisible());

    // Without threads the menu holds its two actions.
    set_up(m_main->chat()).chat_threads.clear();
    m_panel->open_thread_menu();
    EXPECT_EQ(m_panel->thread_menu()->actions().size(), 2);
    // Closed by hand because a popup left open would still be there during the teardown.
    m_panel->thread_menu()->close();
}

// New chat, another thread and Clear chat: the message area shows the open conversation only, as soon
// as the window's notification has reached it, without waiting for the replaced widgets' deletion.
TEST_F(AssistantPanelTest, TheMessageAreaShowsOnlyTheOpenConversationAfterEachSwitch) {
    // Counts visible message widgets among all that still exist, including replaced ones waiting
    // for deletion. The list's own message count would not reveal an old message that still shows.
    const auto shown = [&] {
        std::size_t n = 0;
        for (ChatMessageWidget* widget : m_panel->messages()->findChildren<ChatMessageWidget*>()) {
            n += widget->isVisible() ? 1 : 0;
        }
        return n;
    };
    // Unlike follow(), this sends no deferred deletions, so a replaced widget passes the check
    // when it has been hidden and fails it when its removal was merely queued.
    const auto settle = [&] {
        m_main->notify();
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();  // deferred deletions are not delivered here
        }
    };
    const auto opened = m_main->chat().state().chat_thread_id;
    ASSERT_TRUE(opened.has_value());
    const std::vector<ChatMessage> conversation = {
        {.text = "What did we decide?", .role = ChatRole::User},
        {.text = "The budget.", .role = ChatRole::Assistant},
        {.text = "And the hiring?", .role = ChatRole::User},
        {.text = "Paused until May.", .role = ChatRole::Assistant},
    };
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The order matters: the second step reopens the stored thread that the first one left, and
    // the third clears the thread then open.
    const std::vector<Step> steps = {
        {"new chat", [&] { m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::NewThread}); }},
        {"another thread",
         [&] {
             m_main->chat().run_thread_menu_action(
                 {.kind = assistant::ThreadMenuAction::Kind::OpenThread, .thread_id = *opened});
         }},
        {"clear chat",
         [&] { m_main->chat().run_thread_menu_action({assistant::ThreadMenuAction::Kind::ClearThread}); }},
    };
    for (const Step& step : steps) {
        // Puts the four messages back before each step, so every switch starts from the same full
        // list.
        show_messages(conversation);
        ASSERT_EQ(shown(), conversation.size()) << step.name;
        step.act();
        settle();
        // Guards the next check: a step that did nothing would leave four messages and four
        // widgets, and the two counts would agree.
        EXPECT_LT(m_main->chat().state().chat_messages.size(), conversation.size()) << step.name;
        EXPECT_EQ(shown(), m_main->chat().state().chat_messages.size()) << step.name;
    }
}

TEST_F(AssistantPanelTest, TheListStaysAtItsEndWhileAnAnswerStreams) {
    const ChatMessage question{.text = "A question that takes a line", .role = ChatRole::User};
    const ChatMessage answer{.text = "An answer\n\nwith two paragraphs", .role = ChatRole::Assistant};
    std::vector<ChatMessage> messages;
    // Twelve pairs and the pending answer make 25 messages, enough to overflow the panel; without
    // overflow the bar's maximum is 0 and being at the end means nothing.
    for (int i = 0; i < 12; ++i) {
        messages.push_back(question);
        messages.push_back(answer);
    }
    messages.push_back(ChatMessage{.role = ChatRole::Assistant, .pending = true});
    show_messages(messages);
    QScrollBar* bar = element<QScrollArea>("hv-chat-scrollbar")->verticalScrollBar();
    for (int delta = 0; delta < 50; ++delta) {
        // Each delta ends in a hard break, so the answer gains height every time and the bar's
        // range moves on from where it was.
        set_up(m_main->chat()).chat_messages.back().text +=
            "more words in a growing answer, line " + std::to_string(delta) + "  \n";
        // The scroll is requested before the new text has been laid out, so the list has to end up
        // at the maximum that applies after the layout, not at the one known now.
        m_main->chat().scroll_to_end();
        follow();
        ASSERT_GT(bar->maximum(), 0);
        ASSERT_EQ(bar->value(), bar->maximum()) << "delta " << delta;
    }
}

// Model output in the conversation on its own: nothing is loaded, and a link reaches the opener only on a click.
TEST(AssistantMessageSafety, AnAnswerLoadsNothingAndOpensItsLinkOnlyOnAClick) {
    auto server = halvet::testing::HttpLoopbackServer::start({});
    ASSERT_TRUE(server.has_value()) << server.error();
    // Declared before the window, so it outlives the list that holds a pointer to it.
    platform::FakeUrlOpener opener;
    QWidget window;
    auto* list = new ChatMessageList(&window, &opener);
    window.resize(420, 600);
    window.show();
    const std::string image = (*server)->url("/pixel.png");
    const std::string page = (*server)->url("/page");
    // Offers the same image twice, as Markdown and as raw HTML, beside an ordinary link, so both
    // ways of causing a load are covered.
    list->sync({ChatMessage{.text = "![chart](" + image + ") <img src=\"" + image + "\"> [page](" + page + ")",
                            .role = ChatRole::Assistant}},
               {}, false);
    auto* view = list->findChild<kit::MarkdownView*>("hv-chat-md0");
    ASSERT_NE(view, nullptr);
    // Grabbing paints the view at once, and the short wait gives a request time to arrive. Without
    // them an empty request list could just mean that nothing had been drawn yet.
    view->grab();
    QTest::qWait(20);
    EXPECT_TRUE((*server)->requests().empty()) << "the answer asked the server for something";
    EXPECT_TRUE(opener.opened.empty()) << "nothing opens without a click";
    // The view's own signal stands for the click, so the test need not find where the link was
    // drawn.
    emit view->anchorClicked(QUrl(QString::fromStdString(page)));
    // The opener must receive the address exactly once and unchanged.
    EXPECT_EQ(opener.opened, std::vector<std::string>{page});
}

}  // namespace
}  // namespace halvet::ui
