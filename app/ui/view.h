// UI thread only. The base of every view: a widget that updates its children in place from entity state.
//
//   class SessionListView : public ui::View {
//   public:
//       SessionListView(SessionList* list, QWidget* parent) : View(parent), m_list(list) { watch(list); sync(); }
//       void sync() override { m_title->setText(to_qstring(rows_for(*m_list).title)); }   // rows_for: pure, in core
//   };
//
// What a view shows is computed by pure functions in core; sync() only binds their results to widgets.
#pragma once

#include <QtWidgets/QWidget>

namespace halvet::ui {

class Entity;

class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget* parent);

    // Updates the children from the current state.
    virtual void sync() = 0;

protected:
    // Calls sync() after each notification of `entity`, while both exist.
    void watch(Entity* entity);
};

}  // namespace halvet::ui
