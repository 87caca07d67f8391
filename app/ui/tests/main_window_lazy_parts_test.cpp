// Parts of the main window that a launch over an empty store with the tour done does not show are built the first
// time they are asked for, by a click, an action of the menus or a change of state, and then work at once.
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/main/detail/saved_session_view.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tour/tour_card.h"
#include "app/ui/tour/tour_layer.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// One table drives the one test: each entry pairs a probe for whether a part exists with an action
// that asks for it and checks on the result. The fixture shows the window and lets it settle
// first, so a part that merely showing the window would build counts as built at launch. The test
// probes every entry before asking for the first, then asks, settles, probes again and checks
// entry by entry. All entries share one window, so what one leaves behind is the ground for the
// next.
class MainWindowLazyPartsTest : public testing::BuiltWindowTest {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up returns only from that function; the macro stops here
        // too, before m_window is used.
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        m_window->show();
        settle();
    }

    // Alternates Qt's events with a clock step of zero, so work that one side queues can reach the
    // other without time passing. The last pass handles events posted by the final clock step.
    void settle() {
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
            m_clock.advance(0);
        }
        QApplication::processEvents();
    }

    template <typename T = QWidget>
    T* element(std::string_view id) const {
        return find_element<T>(*m_window, id);
    }
    // False both for a part never built and for one built but hidden, so the probes for building
    // use element() instead.
    bool shown(std::string_view id) const {
        const QWidget* widget = element(id);
        return widget != nullptr && widget->isVisible();
    }
};

TEST_F(MainWindowLazyPartsTest, EachHiddenPartIsAbsentAtLaunchAndWorksWhenFirstAskedFor) {
    const struct {
        const char* name;
        std::function<bool()> built;
        std::function<void()> ask;
        std::function<void()> expect_working;
    } parts[] = {
        {"the saved meeting's page",
         [&] { return !element("hv-centre-history")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty(); },
         [&] {
             // The page's container exists from launch, which is why the probe looks for children
             // in it. The list entry, the selection and the viewed session all carry the id "7".
             PersistedSession record;
             record.id = "7";
             record.title = "Budget review";
             halvet::testing::list_saved(m_main->list(), {record});
             m_main->list().mark_selected("7");
             m_main->sessions().viewed = Session{.id = "7", .title = "Budget review"};
             m_main->notify();
         },
         [&] {
             auto* view = element("hv-centre-history")->findChild<SavedSessionView*>();
             ASSERT_NE(view, nullptr);
             EXPECT_TRUE(view->isVisible());
             auto* header = element("hv-centre-history-header")->findChild<DetailHeader*>();
             ASSERT_NE(header, nullptr);
             EXPECT_TRUE(header->isVisible());
         }},
        {"the new-meeting menu", [&] { return element("hv-new-menu") != nullptr; },
         [&] { QTest::mouseClick(element("hv-new-session"), Qt::LeftButton); },
         [&] {
             ASSERT_TRUE(shown("hv-new-menu"));
             for (const char* row : {"hv-new-record-only", "hv-new-translate", "hv-new-face-to-face"}) {
                 EXPECT_TRUE(shown(row)) << row;
             }
             // A click outside closes it through the toolbar.
             QTest::mouseClick(element("hv-new-menu-catcher"), Qt::LeftButton, {}, QPoint(2, 2));
             settle();
             EXPECT_FALSE(shown("hv-new-menu"));
             // The toolbar's flag is checked beside the widget: a menu that only hid itself would
             // leave the flag set.
             EXPECT_FALSE(m_main->toolbar().state().new_meeting_menu_open);
         }},
        {"the recording controls", [&] { return element("hv-rec-status") != nullptr; },
         [&] {
             // Sets the flag directly, without starting a meeting; the notification makes the
             // window take it up.
             set_up(m_main->live()).listening = true;
             m_main->notify();
         },
         [&] {
             EXPECT_TRUE(shown("hv-rec-status"));
             EXPECT_TRUE(shown("hv-rec-mute"));
             EXPECT_FALSE(shown("hv-new-session")) << "the controls take the new-meeting group's place";
             // Going back to idle tests the reverse swap and leaves no running meeting for the
             // tour entry.
             set_up(m_main->live()).listening = false;
             m_main->notify();
             settle();
             EXPECT_FALSE(shown("hv-rec-status"));
             EXPECT_TRUE(shown("hv-new-session"));
         }},
        {"the tour's layer, from Help > Replay Tour", [&] { return element("hv-tour-layer") != nullptr; },
         [&] { ASSERT_TRUE(action_registry().dispatch(menus::action::kReplayTour, element("hv-shell")).has_value()); },
         [&] {
             auto* layer = element<TourLayer>("hv-tour-layer");
             ASSERT_NE(layer, nullptr);
             EXPECT_TRUE(layer->isVisible());
             ASSERT_NE(layer->card(), nullptr);
             EXPECT_TRUE(layer->card()->isVisible());
             EXPECT_EQ(m_main->tour().step(), halvet::tour::TourStep::Welcome);
         }},
    };
    // A loop of its own, because asking for one part could build another and hide that it was
    // absent at launch.
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        EXPECT_FALSE(part.built()) << "built before it was asked for";
    }
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        part.ask();
        settle();
        ASSERT_TRUE(part.built());
        // A fatal assertion inside an entry's function leaves only that function, so the loop
        // still goes on to the next part; the one above ends the test.
        part.expect_working();
    }
}

}  // namespace
}  // namespace halvet::ui
