// UI thread only. Containers that give an element a tooltip or a vertical scrollbar, under an element id.
//
//   auto button = with_tooltip("hv-toolbar-new-wrap", tr("New meeting"), std::make_unique<QPushButton>(icon, ""));
//   auto list = with_vscrollbar("hv-session-list-scroll", std::move(rows));
//   list.value()->verticalScrollBar()->setValue(0);   // the scroll handle: the bar follows it and moves the rows
#pragma once

#include "base/result.h"

#include <QtCore/QString>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <memory>
#include <string_view>

namespace halvet::ui {

// A container with the id that holds `child` and shows the kit's tooltip with `tooltip` on hover (also over the
// child, unless it has a tooltip of its own). Refuses an id that is not an element id; `child` is then dropped.
Result<std::unique_ptr<QWidget>> with_tooltip(std::string_view id, const QString& tooltip,
                                              std::unique_ptr<QWidget> child);

// A container with the id that fills its parent, holds `scrollable` at the container's width and scrolls it
// vertically; its vertical scrollbar is the scroll handle. Refuses an id that is not an element id.
Result<std::unique_ptr<QScrollArea>> with_vscrollbar(std::string_view id, std::unique_ptr<QWidget> scrollable);

}  // namespace halvet::ui
