// UI thread only. The base of every view: a widget that updates its children in place from entity state.
//
//   class SessionListView : public ui::View {
//   public:
//       SessionListView(SessionList* list, QWidget* parent) : View(parent), m_list(list) { watch(list); sync(); }
//       void sync() override { m_title->setText(to_qstring(rows_for(*m_list).title)); }   // rows_for: pure, in core
//   };
//
// What a view shows is computed by pure functions in core; sync() only binds their results to widgets.
//
// A live meeting notifies the window several times a second, so a notification costs a view nothing it need not
// spend: the notifications of all its entities in one pass give one sync, and a view on a page its parent hides (a
// stacked page not in front, a closed panel) syncs once when it shows again instead of on every notification. What
// moves twenty times a second (speaking bars, level bars) follows the window's frames through animate(), which
// touches only those widgets.
#pragma once

#include <QtWidgets/QWidget>

#include <string>

namespace halvet::entity {
class Entity;
}  // namespace halvet::entity
namespace halvet::ui {

class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget* parent);

    // Updates the children from the current state.
    virtual void sync() = 0;

protected:
    // Calls sync() after notifications of `entity`, while both exist.
    void watch(entity::Entity* entity);
    // Calls animate() after notifications of `frames` while this view is drawn and no sync is due.
    void follow_frames(entity::Entity* frames);
    // Redraws only what moves from frame to frame; sync() must redraw it too.
    virtual void animate() {}
    void showEvent(QShowEvent* event) override;

private:
    void notified();

    bool m_sync_queued = false;
    bool m_stale = false;
};

// For a widget that sets some texts once rather than at each sync: whether the interface language changed since it
// last set them.
//
//   if (m_language.changed()) { m_button->setText(...); }   // in sync()
class LanguageSeen {
public:
    // True at the first call and at the first call after each switch of the interface language.
    bool changed();

private:
    std::string m_code;
};

// True when `widget` is not drawn only because an ancestor is hidden while its window is shown: what it would show
// can wait until it is shown. A widget hidden itself, or one in a window not shown yet, is not put off.
bool hidden_by_ancestor(const QWidget& widget);

}  // namespace halvet::ui
