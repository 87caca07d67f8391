/*
 * Builds the header's widgets once in the constructor and from then on only refreshes them: sync()
 * copies a frame's texts, title weight and visibility into what already exists. Clicks go the
 * other way, from the exit and hit buttons to the view controller and from the action buttons to
 * the window's header controller. No click handler changes the widgets itself, so its effect shows
 * with the next frame passed to sync(). The peers are looked up through m_peers at each use and
 * may be gone by then, while m_view is a plain reference and has to outlive the clicks.
 */
#include "app/ui/main/full_record/record_header.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/session_action_buttons.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/language_follow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

RecordHeaderBar::RecordHeaderBar(const RecordHeaderPeers& peers, windows::main::RecordViewController& view,
                                 QWidget* parent)
    : QWidget(parent), m_peers(peers), m_view(view) {
    set_element_id(*this, "hv-fr-header");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 22, 8);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);

    m_exit = new kit::Button(this);
    set_element_id(*m_exit, "hv-fr-exit");
    connect(m_exit, &QPushButton::clicked, this, [this] { m_view.back(); });
    row->addWidget(m_exit);

    auto* kicker_column = new QVBoxLayout;
    kicker_column->setSpacing(2);
    auto* kicker = new Kicker(this, {}, std::nullopt);
    kicker_column->addWidget(kicker);
    // The exit button and the kicker are created without text; this callback is the one place that
    // gives them any, so a language change reaches both.
    on_language_change(this, [this, kicker] {
        m_exit->sync({.label = i18n::tr("record.summary"), .icon = "chevron-left", .variant = kit::Variant::Ghost});
        kicker->set_label(i18n::tr("record.full_record"));
    });
    // Cut with "…" in a narrow pane, the whole line a hover away.
    m_meta = new ElidedLabel(this, "");
    set_element_id(*m_meta, "hv-fr-meta");
    m_meta->setTextFormat(Qt::PlainText);
    QFont meta_font = m_meta->font();
    meta_font.setPixelSize(12);
    m_meta->setFont(meta_font);
    kit::set_text_ink(*m_meta, kit::Ink{"muted.foreground", "foreground"});
    kicker_column->addWidget(m_meta);
    // The stretch of 1 hands the spare width to the kicker and meta line, which keeps the hit
    // navigator and the actions at the right end.
    row->addLayout(kicker_column, 1);

    m_hits = new QWidget(this);
    auto* hits = new QHBoxLayout(m_hits);
    hits->setContentsMargins(0, 0, 0, 0);
    hits->setSpacing(4);
    m_hit_count = new QLabel(m_hits);
    set_element_id(*m_hit_count, "hv-fr-hit-count");
    hits->addWidget(m_hit_count);
    struct HitControl {
        std::string_view id;
        const char* icon;
    };
    for (const HitControl& control :
         {HitControl{"hv-fr-hit-prev", "chevron-left"}, HitControl{"hv-fr-hit-next", "chevron-right"},
          HitControl{"hv-fr-hit-close", "x"}}) {
        auto* button = new kit::IconButton(m_hits);
        set_element_id(*button, control.id);
        button->sync({.icon = control.icon});
        // Captured by value because the control list is gone after the loop; the characters belong
        // to a string literal and stay valid for the program's life.
        const std::string_view id = control.id;
        connect(button, &QToolButton::clicked, this, [this, id] {
            if (id == "hv-fr-hit-close") {
                m_view.close_hits();
            } else {
                // True steps forwards and false backwards: "hv-fr-hit-prev" fails the comparison
                // and so passes false.
                m_view.step_hit(id == "hv-fr-hit-next");
            }
        });
        hits->addWidget(button);
    }
    row->addWidget(m_hits);

    m_actions = new SessionActionButtons(this);
    connect(m_actions, &SessionActionButtons::pressed, this, [this](windows::main::detail::ActionKind kind) {
        if (const RecordHeaderPeers* peers = m_peers.get()) {
            peers->header.press_action(kind);
        }
    });
    row->addWidget(m_actions);
    column->addLayout(row);

    m_title = new ElidedLabel(this, "");
    set_element_id(*m_title, "hv-fr-title");
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    // A new application style sheet polishes the label back to the sheet's font.
    kit::on_style_change(m_title, [this] { apply_title_font(); });
}

void RecordHeaderBar::sync(const windows::main::RecordFrame& frame) {
    m_meta->set_full_text(frame.header.meta);
    // A frame without hits hides the count and its buttons together; the old count stays in the
    // hidden label until hits return.
    m_hits->setVisible(frame.header.hits.has_value());
    if (frame.header.hits) {
        m_hit_count->setText(QString::fromStdString(*frame.header.hits));
    }
    if (const RecordHeaderPeers* peers = m_peers.get()) {
        m_actions->sync(peers->header.record_actions(), peers->live.config().peer_accent);
    }
    // Stored before the font is applied, because apply_title_font() reads it here and again on a
    // later style change, when no frame is at hand.
    m_title_weight = frame.header.title_weight;
    apply_title_font();
    m_title->set_full_text(frame.title);
}

void RecordHeaderBar::apply_title_font() {
    // Starts from the label's current font, so that only size and weight are overridden and the
    // family stays as it was.
    QFont title_font = m_title->font();
    title_font.setPixelSize(20);
    title_font.setWeight(static_cast<QFont::Weight>(m_title_weight));
    m_title->setFont(title_font);
}

}  // namespace halvet::ui
