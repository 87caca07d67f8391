/*
 * The cards here are built in one pass from their part of the view and keep no state to update: a
 * click on a to-do or a quote control calls the controller, and its effect appears when the card
 * is built anew. card_frame gives them their common border, and speaker_colour gives a talk-share
 * row the same colour in the bar and in the legend. TalkShareBar is the one part that paints
 * itself, from the shares and colours handed to it. Handlers hold the controller weakly and do
 * nothing once it is gone.
 */
#include "app/ui/main/detail/saved_cards.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <string>
#include <utility>

namespace halvet::ui {

namespace {

// A to-do's row: the whole row is the click target.
class TodoRow : public Pressable<QFrame> {
public:
    // Shows the to-do as done or open: done fills the box in the muted colour with a check and
    // strikes the text out, open leaves an outlined box. The labels inside must not become
    // selectable, since they would then take the mouse press and the row would no longer get it.
    TodoRow(QWidget* parent, const history::TodoRow& row, std::function<void()> clicked)
        : Pressable<QFrame>(std::move(clicked), parent) {
        set_element_id(*this, "hv-hist-action-" + std::to_string(row.index));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(9);
        auto* box = new QLabel(this);
        box->setFixedSize(13, 13);
        const QColor border = row.done ? muted_colour() : kit::role("border");
        box->setStyleSheet(QString("border: 1px solid %1; border-radius: 4px; background: %2;")
                               .arg(border.name(QColor::HexArgb),
                                    row.done ? muted_colour().name(QColor::HexArgb) : QString("transparent")));
        if (row.done) {
            box->setAlignment(Qt::AlignCenter);
            box->setPixmap(icons::ic("check", 9, kit::role("background")).pixmap(9, 9));
        }
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        QLabel* text =
            text_label(this, row.text, 13, QFont::Normal, row.done ? kit::muted_ink() : kit::foreground_ink());
        text->setWordWrap(true);
        if (row.done) {
            // Starts from the font text_label gave the label, so the strike-out is added without
            // losing the size and weight.
            QFont struck = text->font();
            struck.setStrikeOut(true);
            text->setFont(struck);
        }
        texts->addWidget(text);
        if (!row.due.empty()) {
            texts->addWidget(text_label(this, row.due, 11, QFont::Normal, kit::muted_ink()));
        }
        line->addLayout(texts, 1);
    }
};

}  // namespace

// The style sheet selects by object name. A plain QFrame rule would also reach the QLabels and
// nested frames inside the card, as QLabel is a QFrame, and draw a border round each. A card must
// therefore keep the name hv-card. The colours are written with their alpha, which a tinted or
// transparent fill needs.
QFrame* card_frame(QFrame& card, QColor fill) {
    card.setObjectName("hv-card");
    card.setStyleSheet(QString("QFrame#hv-card { border: 1px solid %1; border-radius: 12px; background: %2; }")
                           .arg(kit::role("border").name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    return &card;
}

QColor speaker_colour(const history::TalkShareRow& row, QColor mine_accent) {
    return row.mine ? mine_accent : packed_colour(row.color);
}

// Each segment is a share of the whole, 0 to 1, with its colour, drawn from left to right in the
// order given. The height is fixed at 8 px and the width is whatever the layout gives.
TalkShareBar::TalkShareBar(QWidget* parent, std::vector<std::pair<float, QColor>> segments)
    : QWidget(parent), m_segments(std::move(segments)) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TalkShareBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    // Set before any filling, so the bar's outer ends are round, with a radius of half its height,
    // while the segments meet each other with straight edges. It also cuts off what would run past
    // the bar.
    painter.setClipPath(clip);
    painter.fillRect(rect(), kit::role({"muted", "border"}));
    // Positions are kept as doubles, so rounding does not add up from segment to segment. At 200
    // px, shares of 0.5 and 0.25 cover 0 to 100 and 100 to 150, and the last 50 px keep the
    // background filled above.
    double x = 0;
    for (const auto& [share, colour] : m_segments) {
        const double width = static_cast<double>(share) * this->width();
        painter.fillRect(QRectF(x, 0, width, height()), colour);
        x += width;
    }
}

// Goes through the rows twice, first for the bar and then for the legend, so both have the same
// order. With no rows the bar shows just its background and the legend is empty.
TalkShareCard::TalkShareCard(QWidget* parent, const history::TalkShare& share, QColor mine_accent) : QFrame(parent) {
    card_frame(*this);
    // The content's own width is ignored, so cards side by side are sized by their stretch factors
    // and a long name does not widen one at the other's cost.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    column->addWidget(new Kicker(this, i18n::tr("detail.talk_share"), std::nullopt, share.caption));
    std::vector<std::pair<float, QColor>> segments;
    for (const history::TalkShareRow& row : share.rows) {
        segments.emplace_back(row.share, speaker_colour(row, mine_accent));
    }
    column->addWidget(new TalkShareBar(this, std::move(segments)));
    for (const history::TalkShareRow& row : share.rows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(new SpeakerBadge(this, row.key, speaker_colour(row, mine_accent), 16));
        line->addWidget(text_label(this, row.name, 12.5, QFont::Normal, kit::foreground_ink()), 1);
        line->addWidget(text_label(this, row.percent, 12, QFont::Normal, kit::muted_ink()));
        column->addLayout(line);
    }
    // Takes the spare height when the card beside this one is taller, keeping the rows together at
    // the top.
    column->addStretch(1);
}

// Draws the to-dos in the order the view has them and does no sorting. The counter is left out
// when the view has none, and an empty list gets a line of text in place of rows.
TodoCard::TodoCard(QWidget* parent, const history::SavedView& view, windows::main::SavedViewController& controller)
    : QFrame(parent) {
    card_frame(*this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->addWidget(text_label(this, i18n::tr("detail.todos"), 13, QFont::DemiBold, kit::foreground_ink()), 1);
    if (view.todo_counter) {
        head->addWidget(text_label(this, *view.todo_counter, 11.5, QFont::Normal, kit::muted_ink()));
    }
    column->addLayout(head);
    if (view.todos.empty()) {
        column->addWidget(text_label(this, i18n::tr("detail.todos_empty"), 12.5, QFont::Normal, kit::muted_ink()));
    }
    QPointer<windows::main::SavedViewController> target(&controller);
    for (const history::TodoRow& row : view.todos) {
        // The handler takes the item's own index from the row, not its place in this loop, so a
        // click reaches the right item whatever order the rows are drawn in.
        column->addWidget(new TodoRow(this, row, [target, index = row.index] {
            if (target) {
                target->toggle_todo(index);
            }
        }));
    }
    column->addStretch(1);
}

// Shows one quote and does not know the others: previous and next just tell the controller, which
// supplies the quote for the next card.
QuoteCard::QuoteCard(QWidget* parent, const history::QuoteCard& quote, QColor theirs_accent,
                     windows::main::SavedViewController& controller)
    : QFrame(parent) {
    QColor fill = theirs_accent;
    // A faint tint of the accent; card_frame writes the colour with its alpha, so what lies behind
    // the card shows through.
    fill.setAlphaF(0.07f);
    card_frame(*this, fill);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(text_label(this, i18n::tr("detail.key_quote"), 13, QFont::DemiBold, kit::foreground_ink()), 1);
    QPointer<windows::main::SavedViewController> target(&controller);
    // The counter decides about the arrows too: without one, neither it nor the buttons are made.
    if (quote.counter) {
        auto* previous = new kit::IconButton(this);
        previous->sync({.icon = "chevron-left", .label = "‹"});
        set_element_id(*previous, "hv-hist-quote-prev");
        connect(previous, &QToolButton::clicked, this, [target] {
            if (target) {
                target->previous_quote();
            }
        });
        auto* next = new kit::IconButton(this);
        next->sync({.icon = "chevron-right", .label = "›"});
        set_element_id(*next, "hv-hist-quote-next");
        connect(next, &QToolButton::clicked, this, [target] {
            if (target) {
                target->next_quote();
            }
        });
        head->addWidget(previous);
        head->addWidget(text_label(this, *quote.counter, 11.5, QFont::Normal, kit::muted_ink()));
        head->addWidget(next);
    }
    column->addLayout(head);
    // The quotation marks are added for display and are not part of the stored text. As they
    // belong to the label's text, a selection can include them.
    QLabel* primary = text_label(this, "“" + quote.texts.primary + "”", 16, QFont::Medium, kit::foreground_ink());
    primary->setWordWrap(true);
    primary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    set_element_id(*primary, "hv-hist-quote-target");
    column->addWidget(primary);
    // The second text is optional and goes below in smaller, muted type without quotation marks.
    if (quote.texts.secondary) {
        QLabel* secondary = text_label(this, *quote.texts.secondary, 12.5, QFont::Normal, kit::muted_ink());
        secondary->setWordWrap(true);
        column->addWidget(secondary);
    }
    auto* foot = new QHBoxLayout();
    foot->addWidget(text_label(this, quote.meta, 11.5, QFont::Normal, kit::muted_ink()), 1);
    auto* listen = new kit::Button(this);
    listen->sync({.label = i18n::tr("detail.listen_source"), .icon = "play", .variant = kit::Variant::Ghost});
    set_element_id(*listen, "hv-hist-listen");
    connect(listen, &QPushButton::clicked, this, [target] {
        if (target) {
            target->listen();
        }
    });
    foot->addWidget(listen);
    column->addLayout(foot);
}

}  // namespace halvet::ui
