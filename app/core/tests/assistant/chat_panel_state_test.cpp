// The panel's side of the assistant over real meeting databases and a virtual clock: a loaded thread fades in once
// the panel has slid in (a newer load retires the older fade), the settle frames pin the list to its end, and the
// scope switch.
#include "app/core/testing/state_setup.h"
#include "app/core/tests/assistant/chat_controller_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using halvet::testing::set_up;

class ChatPanelStateTest : public test::ChatControllerTest {
protected:
    ChatScrollOffset scroll() const { return {m_chat->state().chat_scroll_x, m_chat->state().chat_scroll_y}; }
};

TEST_F(ChatPanelStateTest, AThreadLoadedInTheOpenPanelFadesInAfterItsRowsAreMeasured) {
    const std::int64_t seven = open_meeting();
    m_window.slid_in = true;
    set_up(*m_chat).chat_scroll_offsets[seven] = {0, -120};
    const std::uint64_t generation = m_chat->state().chat_settle_generation;
    set_up(*m_chat).chat_thread_id.reset();
    m_chat->switch_thread(seven);
    EXPECT_EQ(m_chat->state().chat_settle_generation, generation + 1);
    EXPECT_EQ(m_chat->state().chat_fade, 0.0f);
    EXPECT_EQ(scroll(), (ChatScrollOffset{0, -120}));

    m_chat->set_chat_scroll(m_chat->state().chat_scroll_x, -400);  // a layout pass moved it: each step puts it back
    m_ui_clock.advance(96);
    EXPECT_EQ(m_chat->state().chat_fade, 0.0f) << "invisible for the first 100 ms";
    EXPECT_EQ(scroll(), (ChatScrollOffset{0, -120}));
    m_ui_clock.advance(72);  // 168 ms
    EXPECT_FLOAT_EQ(m_chat->state().chat_fade, 68.0f / 130);
    m_ui_clock.advance(64);  // 232 ms: the step past 230 ms ends it
    EXPECT_EQ(m_chat->state().chat_fade, 1.0f);
    EXPECT_EQ(m_ui_clock.pending(), 0U);
}

TEST_F(ChatPanelStateTest, OnlyTheNewerOfTwoQuickLoadsMovesTheList) {
    const std::int64_t seven = open_meeting();
    const std::int64_t nine = *db::create_thread(m_meeting, "nine");
    m_window.slid_in = true;
    set_up(*m_chat).chat_scroll_offsets[seven] = {0, -120};
    set_up(*m_chat).chat_thread_id.reset();
    m_chat->switch_thread(seven);
    m_ui_clock.advance(40);
    m_chat->switch_thread(nine);  // opens at its end
    EXPECT_EQ(m_chat->state().chat_fade, 0.0f);
    m_ui_clock.advance(120);  // 160 ms after the first, 120 after the second
    EXPECT_EQ(scroll(), (ChatScrollOffset{0, kChatScrollEnd}));
    EXPECT_FLOAT_EQ(m_chat->state().chat_fade, 20.0f / 130) << "the second fade's time, not the first's";
    m_ui_clock.advance(200);
    EXPECT_EQ(m_chat->state().chat_fade, 1.0f);
    EXPECT_EQ(scroll(), (ChatScrollOffset{0, kChatScrollEnd}));

    // A load while the panel is closed retires a running fade and shows at once.
    m_chat->switch_thread(seven);
    m_ui_clock.advance(16);
    m_window.slid_in = false;
    m_chat->switch_thread(nine);
    EXPECT_EQ(m_chat->state().chat_fade, 1.0f);
    m_ui_clock.advance(300);
    EXPECT_EQ(m_chat->state().chat_fade, 1.0f);
    EXPECT_EQ(scroll(), (ChatScrollOffset{0, kChatScrollEnd}));
}

TEST_F(ChatPanelStateTest, ThreadsLoadedWhileThePanelSlidesOrIsClosedShowAtOnce) {
    open_meeting();
    for (const bool open : {true, false}) {
        m_window.assistant_open = open;
        m_window.slid_in = false;
        m_chat->new_thread();
        EXPECT_EQ(m_chat->state().chat_fade, 1.0f) << open;
        EXPECT_EQ(m_ui_clock.pending(), 0U) << open;
    }
}

TEST_F(ChatPanelStateTest, SettleFramesPinTheListToItsEndAndCountDown) {
    open_meeting();
    set_up(*m_chat).chat_scroll_settle = 2;
    for (const bool pinned : {true, true, false}) {
        m_chat->set_chat_scroll(m_chat->state().chat_scroll_x, -50);
        EXPECT_EQ(m_chat->pin_settle_frame(), pinned);
        EXPECT_EQ(m_chat->state().chat_scroll_y, pinned ? kChatScrollEnd : -50);
    }
    EXPECT_EQ(m_chat->state().chat_scroll_settle, 0U);
}

TEST_F(ChatPanelStateTest, AnotherScopeOpensItsNewestThreadUnlessAnAnswerRuns) {
    const std::int64_t meeting_thread = open_meeting();
    const std::size_t notifies = m_window.notifies;

    m_chat->switch_scope(ChatScope::Meeting);  // the selected one
    EXPECT_EQ(m_chat->state().chat_thread_id, meeting_thread);
    EXPECT_EQ(m_window.notifies, notifies);

    set_up(*m_chat).chat_messages.push_back(ChatMessage{.role = ChatRole::Assistant, .pending = true});
    m_chat->switch_scope(ChatScope::Global);
    EXPECT_EQ(m_chat->state().chat_scope, ChatScope::Meeting) << "an answer is running";
    EXPECT_EQ(m_chat->state().chat_thread_id, meeting_thread);
    set_up(*m_chat).chat_messages.back().pending = false;

    m_chat->set_chat_scroll(m_chat->state().chat_scroll_x, -70);
    m_chat->switch_scope(ChatScope::Global);
    EXPECT_EQ(m_chat->state().chat_scope, ChatScope::Global);
    ASSERT_TRUE(m_chat->state().chat_thread_id.has_value());
    EXPECT_NE(*m_chat->state().chat_thread_id, meeting_thread);
    EXPECT_EQ(m_chat->state().chat_scroll_offsets.at(meeting_thread), (ChatScrollOffset{0, -70}));
    EXPECT_GT(m_window.notifies, notifies);

    m_chat->switch_scope(ChatScope::Meeting);
    EXPECT_EQ(m_chat->state().chat_thread_id, meeting_thread);
    EXPECT_EQ(m_chat->state().chat_scroll_y, -70) << "back where it was left";
}

}  // namespace
}  // namespace halvet::assistant
