/*
 * Joins entity notifications into as few view updates as possible. notified() queues one deferred
 * pass, which either calls sync() or, on a hidden page, sets m_stale so that showEvent() does the
 * work later.
 */
#include "app/ui/shared/view.h"

#include "app/core/entity/effects.h"
#include "app/core/entity/entity.h"
#include "app/core/i18n/i18n.h"
#include "app/ui/shared/language_follow.h"

namespace halvet::ui {

View::View(QWidget* parent) : QWidget(parent) {}

bool LanguageSeen::changed() {
    const std::string_view now = i18n::current_locale_code();
    if (now == m_code) {
        return false;
    }
    m_code = std::string(now);
    return true;
}

bool hidden_by_ancestor(const QWidget& widget) {
    const QWidget* top = widget.window();
    return !widget.isHidden() && !widget.isVisible() && top != nullptr && top->isVisible();
}

void View::watch(entity::Entity* entity) {
    entity::observe(entity, this, [this] { notified(); });
}

void View::follow_frames(entity::Entity* frames) {
    entity::observe(frames, this, [this] {
        // A queued sync redraws the moving parts as well, so animating before it would be wasted.
        if (!m_sync_queued && isVisible()) {
            animate();
        }
    });
}

void View::notified() {
    if (m_sync_queued) {
        return;
    }
    // At the back of the effect queue: another watched entity notifying in this pass joins the same sync.
    m_sync_queued = true;
    entity::defer(this, [this] {
        // Cleared before sync() runs, so a notification raised during the sync can queue another
        // pass.
        m_sync_queued = false;
        follow_language();
        if (hidden_by_ancestor(*this)) {
            m_stale = true;
            return;
        }
        m_stale = false;
        sync();
    });
}

void View::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_stale) {
        m_stale = false;
        sync();
    }
}

}  // namespace halvet::ui
