/*
 * Turns the controller's current banners into rows of text and buttons, rebuilding them only when
 * the list differs from the one on show. The constructor starts watching the window and fills the
 * popover once through sync(); later sync() calls compare, clear and rebuild through add_row(). A
 * click goes straight back to the controller, through a copy of the peers that first tests whether
 * the window still exists.
 */
#include "app/ui/main/warn_popover.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/warnings.h"
#include "app/ui/kit/button.h"
#include "app/ui/shared/element_id.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <string>
#include <utility>

namespace halvet::ui {

namespace {

constexpr int kWidth = 360;

// The banners the toolbar lists: the blocking ones are the error dialog's.
std::vector<WarningBanner> listed(windows::main::WarningsController& warnings) {
    std::vector<WarningBanner> banners = warnings.warnings();
    std::erase_if(banners, [](const WarningBanner& banner) { return banner.kept_out_of_toolbar; });
    return banners;
}

}  // namespace

WarnPopover::WarnPopover(const WarnPopoverPeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-warn-content");
    setFixedWidth(kWidth);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(12, 12, 12, 12);
    m_rows->setSpacing(12);
    watch(&peers.window);
    sync();
}

void WarnPopover::sync() {
    // The peers test false once the window's entity is gone; the old rows then stay, as the
    // controller reference may no longer be used.
    if (!m_peers) {
        return;
    }
    std::vector<WarningBanner> banners = listed(m_peers->warnings);
    // m_shown starts empty, so a first call without banners returns here and the layout stays
    // empty.
    if (banners == m_shown) {
        return;
    }
    // A row may hold the button whose click led here: it goes once the click has returned.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, which is still a child of the
        // popover. Hiding keeps the old row from showing beside the new ones until the event loop
        // deletes it.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    m_shown = std::move(banners);
    for (const WarningBanner& banner : m_shown) {
        add_row(banner);
    }
    adjustSize();
}

void WarnPopover::add_row(const WarningBanner& banner) {
    auto* row = new QWidget(this);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* text = new QLabel(QString::fromStdString(banner.text), row);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    column->addLayout(buttons);

    const std::string part = windows::main::banner_id_part(banner.id);
    using Warnings = windows::main::WarningsController;
    // The button is the connection's context and holds its own copy of the peers, so the handler
    // needs neither this popover nor the row's locals.
    const auto add = [&](std::string_view kind, std::string_view label_key, std::function<void(Warnings&)> act) {
        auto* button = new kit::Button(row);
        set_element_id(*button, "hv-warn-" + std::string(kind) + "-" + part);
        button->sync({.label = i18n::tr(label_key), .variant = kit::Variant::Secondary});
        connect(button, &QPushButton::clicked, button, [peers = m_peers, act = std::move(act)] {
            if (peers) {
                act(peers->warnings);
            }
        });
        buttons->addWidget(button);
    };
    if (banner.settings_page) {
        // The banner is captured by value: the parameter refers into m_shown, which a sync() set
        // off by the click may replace while the handler runs.
        add("set", "toolbar.warn_go_settings", [banner](Warnings& w) { w.open_settings(banner); });
    }
    if (banner.reconnect) {
        add("conn", "toolbar.warn_reconnect", [banner](Warnings& w) { w.reconnect(banner); });
    }
    if (banner.sign_in) {
        add("login", "main.login.sign_in", [](Warnings& w) { w.sign_in(); });
        add("byo", "main.login.use_own_key", [](Warnings& w) { w.use_own_key(); });
    }
    buttons->addStretch(1);
    // Sign-in banners and the one with the id "byo-key" get no dismiss button, so the popover
    // offers no way to wave them off.
    if (!banner.sign_in && banner.id != "byo-key") {
        add("x", "toolbar.warn_dismiss", [key = banner.id](Warnings& w) { w.dismiss(key); });
    }
    m_rows->addWidget(row);
}

}  // namespace halvet::ui
