/*
 * Checks the two helpers that wrap a child widget in a container carrying an element id, one
 * adding a tooltip and one a vertical scroll area. Each takes the child by unique_ptr and hands
 * back either the container or an error, hence the double dereference. The tests keep a QPointer
 * taken before the move, which shows where the child went and turns null once it is destroyed.
 */
#include "app/ui/shared/element_wrappers.h"

#include "app/ui/shared/element_id.h"

#include <QtCore/QPointer>
#include <QtGui/QHelpEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

TEST(ElementWrappers, TooltipShowsOverTheChild) {
    auto button = std::make_unique<QPushButton>("New");
    QPointer<QPushButton> child = button.get();
    auto wrapped = with_tooltip("hv-toolbar-new-tip", "New meeting", std::move(button));
    ASSERT_TRUE(wrapped) << wrapped.error();
    QWidget& container = **wrapped;
    EXPECT_EQ(find_element<QWidget>(container, "hv-toolbar-new-tip"), &container);
    ASSERT_EQ(child->parentWidget(), &container);

    container.show();
    // Hovering the child, which has no tooltip of its own, shows the container's.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), child->mapToGlobal(QPoint(2, 2)));
    // A widget with an empty tooltip ignores this event, and QApplication then offers it to the
    // parent, so the event has to go through sendEvent.
    QApplication::sendEvent(child, &hover);
    EXPECT_EQ(QToolTip::text(), "New meeting");
    QToolTip::hideText();
}

TEST(ElementWrappers, VerticalScrollbarFollowsItsHandle) {
    auto content = std::make_unique<QLabel>("rows");
    content->setMinimumHeight(1000);
    QPointer<QLabel> rows = content.get();
    auto wrapped = with_vscrollbar("hv-session-list-scroll", std::move(content));
    ASSERT_TRUE(wrapped) << wrapped.error();
    QScrollArea& area = **wrapped;
    EXPECT_EQ(area.objectName(), "hv-session-list-scroll");
    EXPECT_EQ(area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    area.resize(200, 100);
    area.show();
    QApplication::processEvents();
    // The content keeps the area's width and scrolls only vertically.
    EXPECT_EQ(rows->width(), area.viewport()->width());
    // The scroll range is the part of the 1000 px label that the viewport cannot show, so 300 lies
    // well inside it and is not clamped.
    ASSERT_EQ(area.verticalScrollBar()->maximum(), 1000 - area.viewport()->height());
    area.verticalScrollBar()->setValue(300);
    EXPECT_EQ(rows->y(), -300);
}

TEST(ElementWrappers, RefuseABadIdAndDropTheChild) {
    auto button = std::make_unique<QPushButton>("New");
    QPointer<QPushButton> dropped = button.get();
    // This id lacks the "hv-" prefix; the one below has a capital letter.
    EXPECT_FALSE(with_tooltip("toolbar-new", "New meeting", std::move(button)));
    EXPECT_TRUE(dropped.isNull());

    auto content = std::make_unique<QLabel>("rows");
    QPointer<QLabel> dropped_rows = content.get();
    EXPECT_FALSE(with_vscrollbar("hv-Session", std::move(content)));
    EXPECT_TRUE(dropped_rows.isNull());
}

}  // namespace
}  // namespace halvet::ui
