// UI thread only. One row of the session list pane, bound to its row data: the meta line with the live badge or the
// extracting, pin and star marks, the title, then either the to-dos or the first TL;DR line, the search hits and the
// chips. Hit lines ("hv-hit-{id}-{turn}"), to-dos ("hv-row-todo-{i}") and dot-only tags ("hv-row-tag-{i}") are child
// widgets; a hit or to-do click does not select the row, every other click does.
//
//   auto* row = new SessionRow(list_row, {.select = ..., .hit = ..., .todo = ..., .menu = ...}, parent);
#pragma once

#include "app/core/windows/main/list/list_entries.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <functional>
#include <string>

class QLabel;

namespace halvet::ui {

// What a row's clicks ask for; the pane runs them after the click has returned, since they rebuild rows.
struct SessionRowActions {
    std::function<void(const std::string& id)> select;
    std::function<void(const std::string& id, std::size_t turn_index)> hit;
    std::function<void(const std::string& id, std::size_t todo_index)> todo;
    std::function<void(const ListRow& row, QPoint global_pos)> menu;
};

class SessionRow : public QWidget {
    Q_OBJECT
public:
    SessionRow(const ListRow& row, const SessionRowActions& actions, QWidget* parent);

    const ListRow& row() const { return m_row; }
    // Takes `next` in place when it differs only in the live badge's time or the selection, which change no child
    // but the badge's text; false leaves the row as it was, to be built again.
    bool update_in_place(const ListRow& next);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ListRow m_row;
    SessionRowActions m_actions;
    QLabel* m_live_badge = nullptr;
};

// A group title of the list ("Today", ...).
class GroupTitleRow : public QWidget {
    Q_OBJECT
public:
    GroupTitleRow(const GroupTitle& title, QWidget* parent);
};

}  // namespace halvet::ui
