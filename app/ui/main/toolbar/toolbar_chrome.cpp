#include "app/ui/main/toolbar/toolbar_chrome.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtWidgets/QHBoxLayout>

namespace halvet::ui {

ToolbarChrome::ToolbarChrome(const ToolbarChromePeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_toggle = new kit::IconButton(this);
    set_element_id(*m_toggle, "hv-toggle-list");
    m_toggle->setFixedSize(28, 26);
    on_language_change(m_toggle, [this] {
        m_toggle->sync({.icon = "panel-right", .label = i18n::tr("menu.view_list")});
        m_tinted.reset();
    });
    row->addWidget(m_toggle);
    row->addStretch(1);
    connect(m_toggle, &QToolButton::clicked, this,
            // Refused only in a window built without its handlers (tests), where the click then does nothing.
            [this] { (void)action_registry().dispatch(menus::action::kToggleMeetingList, m_toggle); });
    kit::on_style_change(this, [this] {
        m_tinted.reset();
        sync();
    });
    watch(&peers.window);
    sync();
}

void ToolbarChrome::sync() {
    if (!m_peers) {
        return;
    }
    const bool shown = m_peers->frame.panels().list_shown;
    if (m_tinted != shown) {
        m_tinted = shown;
        // The theme's "accent.background" is a hover fill, nearly the toolbar's own colour: the accent that shows is
        // the blue of links and focus.
        const QColor tint = shown ? kit::role({"base.blue", "link.foreground"}) : kit::role("foreground");
        m_toggle->setIcon(icons::ic("panel-right", 16, tint));
    }
}

}  // namespace halvet::ui
