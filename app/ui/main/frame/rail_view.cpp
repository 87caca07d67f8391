/*
 * Builds the rail's buttons once from the peers' items and from then on only updates them. The
 * constructor wraps a button for each item, remembers it in `m_items` by its filter, and puts the
 * settings button below the scrolled column. sync() passes two gates, the key with the language
 * and then the items themselves, before it writes to the buttons. The choice is kept by the peers,
 * not here: a click clears both gates and calls `select`, and the checks shown come from the next
 * items().
 */
#include "app/ui/main/frame/rail_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/frame/rail.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/language_follow.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtCore/QEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

namespace {

constexpr int kItemWidth = 40;
constexpr int kItemHeight = 36;

using kit::qs;

kit::IconButton* icon_button(std::string_view id) {
    auto* button = new kit::IconButton(nullptr);
    set_element_id(*button, id);
    button->setFixedSize(kItemWidth, kItemHeight);
    return button;
}

// A button in its tooltip wrapper "{id}-tip"; the wrapper is added to `layout`.
QWidget* wrapped(kit::IconButton* button, const std::string& id, const QString& tooltip, QVBoxLayout& layout) {
    auto tip = with_tooltip(id + "-tip", tooltip, std::unique_ptr<QWidget>(button));
    if (!tip) {
        return nullptr;  // the rail's ids are element ids: never
    }
    // release() ends the unique pointer's ownership; addWidget then makes the layout's widget the
    // parent, which deletes the wrapper from there on.
    QWidget* wrapper = tip->release();
    layout.addWidget(wrapper, 0, Qt::AlignHCenter);
    return wrapper;
}

}  // namespace

RailView::RailView(const RailPeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-rail");
    setFixedWidth(static_cast<int>(windows::main::kRailWidth));
    setAttribute(Qt::WA_StyledBackground);
    const auto restyle = [this] {
        setStyleSheet(QString("#hv-rail { background: %1; border-right: 1px solid %2; }"
                              "#hv-rail-scroll, #hv-rail-items { background: %1; border: none; }"
                              "#hv-rail-separator { background: %2; }")
                          .arg(kit::role({"sidebar.background", "title_bar.background", "background"}).name(),
                               kit::role("border").name()));
    };
    restyle();
    kit::on_style_change(this, restyle);
    auto* outer = new QVBoxLayout(this);
    // The right margin of 1 px keeps the children off the border line that the style sheet draws
    // there.
    outer->setContentsMargins(0, 0, 1, 8);
    outer->setSpacing(0);

    auto column = std::make_unique<QWidget>();
    set_element_id(*column, "hv-rail-items");
    column->setAttribute(Qt::WA_StyledBackground);
    auto* items = new QVBoxLayout(column.get());
    items->setContentsMargins(0, 8, 0, 0);
    items->setSpacing(3);
    for (const windows::main::RailItem& item : peers.items()) {
        if (item.separator_before) {
            auto* line = new QFrame(column.get());
            set_element_id(*line, "hv-rail-separator");
            line->setFixedSize(24, 1);
            items->addSpacing(5);
            items->addWidget(line, 0, Qt::AlignHCenter);
            items->addSpacing(5);
        }
        kit::IconButton* button = icon_button(item.id);
        QWidget* tip = wrapped(button, item.id, qs(item.label), *items);
        if (tip == nullptr) {
            continue;
        }
        // The filter is copied into the lambda because `item` refers to a list that is gone when
        // the click comes.
        connect(button, &QToolButton::clicked, this, [this, filter = item.filter] {
            // The click toggled the button itself: the next sync sets every check again.
            m_shown.clear();
            // Both gates have to be opened. A click on the filter already chosen leaves key and
            // items as they were, yet Qt has unchecked the button; with only the key reset, sync()
            // would stop at the equal items and the button would stay unchecked.
            m_shown_key.reset();
            if (m_peers) {
                m_peers->select(filter);
            }
        });
        m_items.push_back(Item{.filter = item.filter, .tip = tip, .button = button});
    }
    items->addStretch(1);
    auto scroll = with_vscrollbar("hv-rail-scroll", std::move(column));
    if (scroll) {
        outer->addWidget(scroll->release(), 1);
    }

    m_settings = icon_button(windows::main::kRailSettingsId);
    // The tooltip starts empty; the language handler below sets it together with the button's
    // label and icon.
    if (QWidget* tip = wrapped(m_settings, windows::main::kRailSettingsId, QString(), *outer)) {
        on_language_change(tip, [this, tip] {
            const std::string label = i18n::tr(windows::main::kRailSettingsLabelKey);
            m_settings->sync({.icon = windows::main::kRailSettingsIcon, .label = label});
            tip->setToolTip(qs(label));
        });
    }
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->open_settings();
        }
    });
    // The tour spotlights the settings button at its last step.
    (void)tour::wrap(*m_settings, halvet::tour::TourTarget::Settings, peers.window, peers.tour);

    watch(&peers.window);
    sync();
}

// Null when no button was built for `filter`.
kit::IconButton* RailView::item_button(RailFilter filter) const {
    for (const Item& item : m_items) {
        if (item.filter == filter) {
            return item.button;
        }
    }
    return nullptr;
}

void RailView::sync() {
    if (!m_peers) {
        return;
    }
    // The items are built only when their counts, choice or language changed.
    auto key = std::pair{m_peers->key(), std::string(i18n::current_locale_code())};
    if (key == m_shown_key) {
        return;
    }
    m_shown_key = std::move(key);
    std::vector<windows::main::RailItem> items = m_peers->items();
    // A new key can still yield equal items; the buttons are then left alone.
    if (items == m_shown) {
        return;
    }
    // Matched by filter, not by position: the constructor skips an item whose wrapper could not be
    // made, so the two lists need not line up. An item without a button is passed over.
    for (const windows::main::RailItem& item : items) {
        for (const Item& shown : m_items) {
            if (shown.filter == item.filter) {
                shown.button->sync(
                    {.icon = item.icon, .label = item.label, .checkable = true, .checked = item.selected});
                shown.tip->setToolTip(qs(item.label));
            }
        }
    }
    m_shown = std::move(items);
}

}  // namespace halvet::ui
