/*
 * Builds small settings cards for the browser extension, the tour, updates and the changelog. Each
 * constructor creates its widgets without their final texts, connects its buttons, then calls
 * watch and sync; sync fetches a plain description of the card from the settings code and copies
 * it into the widgets. Every widget that sync touches must therefore exist before the
 * constructor's last line. Clicks go to the settings code, the clipboard or the browser and do not
 * edit the labels directly.
 */
#include "app/ui/settings/general_cards.h"

#include "app/core/settings/extension_cards.h"
#include "app/core/shell/global_services.h"
#include "app/core/support/logging.h"
#include "app/core/windows/changelog.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/settings/settings_text.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

using kit::qs;

QLabel* card_text(QWidget* parent, int pixel_size, settings::ColorRole role) {
    QLabel* label = settings_text_label(parent, pixel_size, true);
    paint_settings_text(*label, role);
    return label;
}

QLabel* card_title(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(kit::title_font(13, QFont::DemiBold));
    return label;
}

// Passing the card to the layout's constructor installs the layout on it, so callers only add
// their rows.
QVBoxLayout* card_layout(QWidget* card) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    return layout;
}

// A text with a button at its end.
QHBoxLayout* beside(QWidget* text, QWidget* button) {
    // Has no parent yet: the caller must hand it to addLayout, which takes ownership and places
    // both widgets. The text has stretch 1 and takes the spare width, while the button keeps its
    // preferred width.
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    line->addWidget(text, 1);
    line->addWidget(button, 0, Qt::AlignVCenter);
    return line;
}

// The button has no label until the card's sync gives it one; the id stays as its object name.
kit::Button* card_button(QWidget* parent, const char* id) {
    auto* button = new kit::Button(parent);
    button->setObjectName(id);
    return button;
}

void copy_text(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(qs(text));
    }
}

}  // namespace

ExtensionInstallCardView::ExtensionInstallCardView(SettingsView& view, QWidget* parent) : View(parent) {
    setObjectName("ext-install-card");
    auto* layout = card_layout(this);
    m_title = card_title(this);
    m_description = card_text(this, 12, settings::ColorRole::Muted);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    watch(&view);
    sync();
}

void ExtensionInstallCardView::sync() {
    const settings::ExtensionInstallCard card = settings::extension_install_element();
    m_title->setText(qs(card.title));
    m_description->setText(qs(card.description));
}

// Holds two alternatives in one card: a hint for when the extension is disabled, and a details
// block with the token, endpoint and MCP command for when it is enabled. Sync shows exactly one of
// them.
PairingCardView::PairingCardView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("ext-pairing-card");
    auto* layout = card_layout(this);
    m_hint = card_text(this, 12, settings::ColorRole::Muted);
    m_hint->setObjectName("ext-disabled-hint");
    layout->addWidget(m_hint);

    // A container of its own, so that one setVisible call switches all the rows below, including
    // those in nested layouts.
    m_details = new QWidget(this);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    m_title = card_title(m_details);
    m_description = card_text(m_details, 12, settings::ColorRole::Muted);
    m_token = card_text(m_details, 12, settings::ColorRole::Foreground);
    m_token->setObjectName("ext-token");
    m_token->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Lets the user select the token by hand as well as copy it with the button.
    m_token->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copy_token = card_button(m_details, "ext-copy-token");
    m_endpoint = card_text(m_details, 12, settings::ColorRole::Foreground);
    m_endpoint->setObjectName("ext-endpoint");
    m_endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_mcp_title = card_title(m_details);
    m_copy_mcp = card_button(m_details, "ext-copy-mcp");
    m_mcp_description = card_text(m_details, 12, settings::ColorRole::Muted);
    m_regenerate = card_button(m_details, "ext-regen-token");
    details->addWidget(m_title);
    details->addWidget(m_description);
    details->addLayout(beside(m_token, m_copy_token));
    details->addWidget(m_endpoint);
    details->addLayout(beside(m_mcp_title, m_copy_mcp));
    details->addWidget(m_mcp_description);
    auto* regenerate = new QHBoxLayout();
    regenerate->addWidget(m_regenerate);
    regenerate->addStretch(1);
    details->addLayout(regenerate);
    layout->addWidget(m_details);

    // The texts copied are those of the card as drawn last.
    connect(m_copy_token, &QPushButton::clicked, this, [this] { copy_text(m_card.token); });
    connect(m_copy_mcp, &QPushButton::clicked, this, [this] { copy_text(m_card.mcp_command); });
    // Changes only the preferences; the label and the copied text keep the old token until the
    // next sync reads the new one.
    connect(m_regenerate, &QPushButton::clicked, this, [this] { settings::regenerate_token(m_view.prefs()); });
    watch(&view);
    sync();
}

void PairingCardView::sync() {
    // Kept in a member rather than a local because the copy buttons read it at click time, long
    // after this call returns.
    m_card = settings::extension_pairing_element(m_view.prefs().prefs());
    m_hint->setText(qs(m_card.hint));
    m_hint->setVisible(!m_card.enabled);
    m_details->setVisible(m_card.enabled);
    // The detail labels keep their earlier texts while hidden and are filled again by the first
    // sync after the extension is enabled.
    if (!m_card.enabled) {
        return;
    }
    m_title->setText(qs(m_card.title));
    m_description->setText(qs(m_card.description));
    m_token->setText(qs(m_card.token));
    m_copy_token->sync({.label = m_card.copy_token_label, .icon = "copy"});
    m_endpoint->setText(qs(m_card.endpoint_line));
    m_mcp_title->setText(qs(m_card.mcp_title));
    m_copy_mcp->sync({.label = m_card.copy_mcp_label, .icon = "copy"});
    m_mcp_description->setText(qs(m_card.mcp_description));
    m_regenerate->sync({.label = m_card.regenerate_label, .icon = "rotate-ccw"});
}

ResetTourCardView::ResetTourCardView(SettingsView& view, QWidget* parent) : View(parent) {
    setObjectName("settings-reset-tour-card");
    auto* layout = card_layout(this);
    m_description = card_text(this, 12, settings::ColorRole::Muted);
    m_button = card_button(this, "settings-reset-tour");
    layout->addLayout(beside(m_description, m_button));
    // Captures the view's address, so the view must outlive this card. The connection itself ends
    // with the card, which is its context object.
    connect(m_button, &QPushButton::clicked, this, [view = &view] { settings::reset_tour(view->prefs()); });
    watch(&view);
    sync();
}

void ResetTourCardView::sync() {
    const settings::ResetTourCard card = settings::reset_tour_element();
    m_description->setText(qs(card.description));
    m_button->sync({.label = card.button_label});
}

// The button starts without an object name, unlike those of the other cards, because its id and
// action change with the update state and come from sync.
UpdatePanelView::UpdatePanelView(SettingsView& view, QWidget* parent) : View(parent), m_view(view) {
    setObjectName("upd-panel");
    auto* layout = card_layout(this);
    m_version = card_text(this, 13, settings::ColorRole::Foreground);
    m_version->setObjectName("upd-version");
    m_status = card_text(this, 12, settings::ColorRole::Muted);
    m_status->setObjectName("upd-status");
    m_button = new kit::Button(this);
    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_version);
    column->addWidget(m_status);
    layout->addLayout(beside(texts, m_button));
    // Sends the action of the button as last drawn, not one worked out at click time, so the user
    // gets what the label promised. With no button shown there is nothing to send.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_shown_button) {
            m_view.update_clicked(m_shown_button->action);
        }
    });
    watch(&view);
    sync();
}

void UpdatePanelView::sync() {
    GlobalServices* services = global_services::try_get();
    // Global services may not exist, in which case the panel is computed from a null updater.
    const settings::UpdatePanel panel =
        settings::update_element(services != nullptr ? services->updater.get() : nullptr);
    // Hides the whole card, not just its contents, when the panel is not to be shown.
    setVisible(panel.shown);
    m_version->setText(qs(panel.version_line));
    m_status->setText(qs(panel.status_text));
    m_status->setVisible(!panel.status_text.empty());
    m_shown_button = panel.button;
    m_button->setVisible(panel.button.has_value());
    // The object name follows the current button, so a lookup by id finds it only in the matching
    // state. A Check action is drawn as Secondary; any other action is drawn as Primary to stand
    // out.
    if (panel.button) {
        m_button->setObjectName(qs(panel.button->id));
        m_button->sync({.label = panel.button->label,
                        .variant = panel.button->action == settings::UpdateAction::Check ? kit::Variant::Secondary
                                                                                         : kit::Variant::Primary});
    } else {
        // Drops the previous id, so the hidden button cannot be found under a name that no longer
        // applies.
        m_button->setObjectName(QString());
    }
}

ChangelogLinkCardView::ChangelogLinkCardView(SettingsView& view, QWidget* parent) : View(parent) {
    setObjectName("upd-changelog-card");
    auto* layout = card_layout(this);
    m_description = card_text(this, 12, settings::ColorRole::Muted);
    m_button = card_button(this, "upd-view-changelog");
    layout->addLayout(beside(m_description, m_button));
    // The address is worked out on each click from the hosts in force then. If that fails, the
    // error is logged and no browser opens.
    connect(m_button, &QPushButton::clicked, this, [] {
        // The same page the changelog window shows, in the default browser.
        auto address = changelog::page_address(process_service_hosts());
        if (!address) {
            log::warn("settings", "open changelog: {}", address.error());
            return;
        }
        kit::url_opener().open(*address);
    });
    watch(&view);
    sync();
}

// Only the texts are refreshed here; the link target plays no part in drawing the card.
void ChangelogLinkCardView::sync() {
    const settings::ChangelogLinkCard card = settings::changelog_link_element();
    m_description->setText(qs(card.description));
    m_button->sync({.label = card.button_label});
}

}  // namespace halvet::ui
