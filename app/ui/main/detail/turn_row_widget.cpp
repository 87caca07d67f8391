/*
 * Lays out the fixed parts of a row once, then fits them to each binding. `bind` stores the
 * binding before anything else, since the colour and chip steps read it from the member, and then
 * goes through the avatar, names, time, badges and lines. Names and lines live in slots matched by
 * position: surplus slots are dropped from the end, missing ones appended, the others updated in
 * place. The line steps report whether a measure may have changed, so that the row asks for a new
 * layout only then. The context is held by reference and has to outlive the row.
 */
#include "app/ui/main/detail/turn_row_widget.h"

#include "app/core/view_model/bar_heights.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/speaker_name_double_click.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/speaker_rename_field.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <cmath>

namespace halvet::ui {
namespace {

QColor with_alpha(QColor colour, float alpha) {
    // Scales the alpha the colour already has instead of replacing it: 0.5 scaled by 0.6 gives
    // 0.3.
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

// The round avatar: the speaker's letter, or three bars moving with the phase while the turn is spoken.
class Avatar : public QWidget, public kit::PaintedTextSource {
public:
    explicit Avatar(QWidget* parent) : QWidget(parent) { setFixedSize(23, 23); }
    // Repaints only for a change it draws: a row bound again keeps its avatar as it was.
    void bind(const TurnRowView& view, const QColor& colour, float phase) {
        const QString text = QString::fromStdString(view.avatar);
        const QColor fill = with_alpha(colour, view.avatar_fill_alpha);
        const QColor border = with_alpha(colour, view.avatar_border_alpha);
        const auto bars = live::speaking_bar_heights(phase);
        // The new bars are compared with the ones last kept for painting, and `m_bars` is replaced
        // only along with a repaint. Steps too small to see therefore add up until they count as a
        // move.
        bool changed =
            text != m_view_text || view.partial != m_partial || (view.partial && bars_moved_visibly(m_bars, bars));
        // The letter's ink is costly to find: only for a new colour (a theme change builds the rows anew).
        if (colour != m_colour || view.avatar_fill_alpha != m_ink_alpha) {
            m_ink = kit::legible_on_tint(colour, colour, {view.avatar_fill_alpha});
            m_ink_alpha = view.avatar_fill_alpha;
            changed = true;
        }
        if (fill != m_fill || border != m_border) {
            m_fill = fill;
            m_border = border;
            // A null disc tells `paintEvent` to draw it anew with the new colours.
            m_disc = QPixmap();
            changed = true;
        }
        m_view_text = text;
        m_partial = view.partial;
        m_colour = colour;
        if (changed) {
            m_bars = bars;
            update();
        }
    }

    std::vector<kit::PaintedText> painted_texts() const override {
        // While the turn is partial the bars take the letter's place, so there is no text to
        // report. `paintEvent` draws from this same list, which keeps the reported text equal to
        // the painted one.
        if (m_partial) {
            return {};
        }
        QFont text_font = font();
        text_font.setPixelSize(10);
        text_font.setWeight(QFont::Bold);
        return {{.text = m_view_text, .box = rect(), .font = text_font}};
    }
    void set_phase(float phase) {
        const auto bars = live::speaking_bar_heights(phase);
        if (m_partial && bars_moved_visibly(m_bars, bars)) {
            m_bars = bars;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The disc is drawn once per colour: the speaking bars repaint it twenty times a second.
        const qreal ratio = devicePixelRatioF();
        // The ratio is checked too, because a window moved to a screen with another scale would
        // show a blurred disc.
        if (m_disc.isNull() || m_disc.devicePixelRatio() != ratio) {
            m_disc = QPixmap(size() * ratio);
            m_disc.setDevicePixelRatio(ratio);
            m_disc.fill(Qt::transparent);
            QPainter disc(&m_disc);
            disc.setRenderHint(QPainter::Antialiasing);
            disc.setPen(QPen(m_border, 1));
            disc.setBrush(m_fill);
            // The 1 px pen is centred on the outline, so a 22 px circle inset by 0.5 fills the 23
            // px widget exactly without being clipped.
            disc.drawEllipse(QRectF(0.5, 0.5, 22, 22));
        }
        painter.drawPixmap(0, 0, m_disc);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_partial) {
            for (std::size_t i = 0; i < m_bars.size(); ++i) {
                // The bars start at 7, 10.5 and 14 and are 2 wide, which leaves 7 px on either
                // side of the 23. They stand on y = 17 and grow upwards: a height of 8 starts at
                // 9.
                const qreal x = 7 + static_cast<qreal>(i) * 3.5;
                painter.fillRect(QRectF(x, 17 - m_bars[i], 2, m_bars[i]), m_colour);
            }
            return;
        }
        painter.setPen(m_ink);
        for (const kit::PaintedText& text : painted_texts()) {
            kit::draw(painter, text);
        }
    }

private:
    QString m_view_text;
    bool m_partial = false;
    QColor m_fill;
    QColor m_border;
    QColor m_colour;
    QColor m_ink;
    // Below any real alpha, so the first bind finds the ink.
    float m_ink_alpha = -1;
    std::array<float, 3> m_bars{};
    QPixmap m_disc;
};

// The lines a row shows, in order.
std::vector<const RowText*> row_lines(const TurnRowView& view) {
    // The pointers look into the view and are good only while it lives. `bind_lines` relies on
    // this order when it lays the lines out and when it takes the first line for the source.
    std::vector<const RowText*> lines;
    if (view.source) {
        lines.push_back(&*view.source);
    }
    if (view.translation) {
        lines.push_back(&*view.translation);
    }
    for (const RowText& labelled : view.labelled_lines) {
        lines.push_back(&labelled);
    }
    return lines;
}

QLabel* small_label(QWidget* parent, int px, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont label_font = label->font();
    label_font.setPixelSize(px);
    label_font.setWeight(weight);
    label->setFont(label_font);
    return label;
}

void set_label(QLabel& label, const std::string& text, const QString& sheet) {
    label.setText(QString::fromStdString(text));
    kit::set_sheet(label, sheet);
}

// A widget added to a shown row shows with it at once (Qt would show it only after the next event loop turn).
void show_within(QWidget& widget) {
    widget.setVisible(true);
}

void drop(QWidget* widget) {
    // Null is accepted, as the first name has no separator.
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();  // may be the name whose double click is being handled
    }
}

// The layouts between a widget and the row keep their measures until told: the row is measured right away.
void remeasure_up(QWidget* from, const QWidget* row) {
    // Starts at the changed widget and stops short of the row, whose own `updateGeometry` is left
    // to `bind`.
    for (QWidget* up = from; up != nullptr && up != row; up = up->parentWidget()) {
        up->updateGeometry();
    }
}

}  // namespace

TurnRowWidget::TurnRowWidget(QWidget* parent, const TurnRowContext& context) : QWidget(parent), m_context(context) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 6, 22, 6);
    row->setSpacing(11);
    auto* avatar_column = new QWidget(this);
    avatar_column->setFixedWidth(24);
    auto* column = new QVBoxLayout(avatar_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_avatar = new Avatar(avatar_column);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_rule = new QWidget(avatar_column);
    m_rule->setFixedWidth(1);
    m_rule->setAttribute(Qt::WA_StyledBackground);
    m_rule->setStyleSheet(QString("background: %1;").arg(kit::role("border").name()));
    column->addWidget(m_rule, 1, Qt::AlignHCenter);
    row->addWidget(avatar_column);

    auto* body = new QWidget(this);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 16);
    m_body->setSpacing(0);
    auto* header = new QWidget(body);
    header->setFixedHeight(23);
    m_header = new QHBoxLayout(header);
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setSpacing(7);
    m_time = small_label(header, 10, QFont::Normal);
    m_header->addWidget(m_time);
    m_key_badge = small_label(header, 9, QFont::Bold);
    m_speaking_badge = small_label(header, 9, QFont::Bold);
    // The badges sit after the time for the row's whole life and are only shown or hidden, whereas
    // names are inserted before the time.
    for (QLabel* badge : {m_key_badge, m_speaking_badge}) {
        badge->hide();
        m_header->addWidget(badge);
    }
    // An empty stretching widget takes the width left over, which keeps names, time and badges at
    // the left.
    m_header->addWidget(new QWidget(header), 1);
    m_body->addWidget(header);
    // The header and this space are items 0 and 1 of the body; `bind_lines` clears everything from
    // item 2 on, so an item added here must be counted there.
    m_body->addSpacing(4);
    row->addWidget(body, 1);
}

QColor TurnRowWidget::colour_of(RowColourRole role, const RgbaF& colour) const {
    // The first two roles take their accent from the context and ignore the colour passed in; only
    // a speaker's own colour comes from the view.
    switch (role) {
        case RowColourRole::Self:
            return packed_colour(m_context.self_accent);
        case RowColourRole::UnnamedPeer:
            return packed_colour(m_context.peer_accent);
        case RowColourRole::Speaker:
            break;
    }
    return to_qcolor(colour);
}

QColor TurnRowWidget::row_colour() const {
    return colour_of(m_binding.view.colour_role, m_binding.view.colour);
}

std::optional<std::size_t> TurnRowWidget::edited_name(const TurnRowBinding& binding) const {
    const TurnRowView& view = binding.view;
    const auto editing = m_context.editing ? m_context.editing() : std::nullopt;
    // A partial row, a row of another turn or a context without edits never shows the field.
    // `bind_name` dereferences `edits` for the field on the strength of this check.
    if (view.partial || !editing || editing->first != binding.turn_id || !m_context.edits) {
        return std::nullopt;
    }
    // With (12, "B") being renamed, the row of turn 12 with the keys "A" and "B" gives 1. If a key
    // stood there twice, only its first name would become a field.
    for (std::size_t i = 0; i < view.names.size(); ++i) {
        if (view.names[i].key && editing->second == *view.names[i].key) {
            return i;
        }
    }
    return std::nullopt;
}

void TurnRowWidget::set_phase(float phase) {
    m_binding.phase = phase;
    static_cast<Avatar*>(m_avatar)->set_phase(phase);
}

void TurnRowWidget::bind(const TurnRowBinding& binding) {
    // Kept first: `row_colour` and `bind_line` read `m_binding`, not the argument.
    m_binding = binding;
    const TurnRowView& view = binding.view;
    set_element_id(*this, view.id);
    const QColor colour = row_colour();
    static_cast<Avatar*>(m_avatar)->bind(view, colour, binding.phase);
    m_rule->setVisible(view.timeline_rule);
    bind_names(binding);
    set_label(*m_time, view.time, kit::color_css(kit::role({"muted.foreground", "foreground"})));
    bind_badges(view, colour);
    if (bind_lines(binding)) {
        updateGeometry();
    }
}

void TurnRowWidget::bind_names(const TurnRowBinding& binding) {
    const std::vector<RowName>& names = binding.view.names;
    const std::optional<std::size_t> edited = edited_name(binding);
    while (m_names.size() > names.size()) {
        drop(m_names.back().separator);
        drop(m_names.back().name);
        m_names.pop_back();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An empty `edited` equals no index, so without a rename every name is bound as a label.
        bind_name(i, names[i], binding, edited == i);
    }
}

void TurnRowWidget::place_name(NameSlot& slot, QWidget* widget) {
    QWidget* before = m_time;
    if (slot.name != nullptr) {
        before = slot.name;
    }
    // The new widget goes in directly before its anchor while the old name is still in the layout,
    // since the old name's index marks the place. Removing the old one first would lose it.
    m_header->insertWidget(m_header->indexOf(before), widget);
    // Child order follows the header's order, as a reader of the row's names expects.
    widget->stackUnder(before);
    if (slot.name != nullptr) {
        m_header->removeWidget(slot.name);
        drop(slot.name);
    }
    slot.name = widget;
    // The filter watched the label that is going. Clearing the target as well makes `bind_name`
    // see a difference and attach a filter to the new label if it has a target.
    slot.double_click = nullptr;
    slot.double_click_target.reset();
    show_within(*widget);
}

void TurnRowWidget::bind_name(std::size_t index, const RowName& name, const TurnRowBinding& binding, bool editing) {
    const TurnRowView& view = binding.view;
    // `bind_names` counts upwards, so an index is at most one past the slots there are and a
    // single append is enough.
    if (index == m_names.size()) {
        NameSlot slot;
        if (index > 0) {
            slot.separator = small_label(m_header->parentWidget(), 11, QFont::DemiBold);
            // The negative margin takes back 3 of the header's 7 px spacing, so the separator sits
            // closer to the name before it.
            slot.separator->setContentsMargins(-3, 0, 0, 0);
            // The separator goes before the time, and `place_name` later puts the name between the
            // two: name, separator, name, time.
            m_header->insertWidget(m_header->indexOf(m_time), slot.separator);
            slot.separator->stackUnder(m_time);
            show_within(*slot.separator);
        }
        m_names.push_back(std::move(slot));
    }
    NameSlot& slot = m_names[index];
    if (slot.separator != nullptr) {
        set_label(*slot.separator, view.separator, kit::color_css(kit::role("foreground")));
    }
    const QColor name_colour = colour_of(name.colour_role, name.colour);
    if (editing) {
        // The field is made only when editing begins. Later binds just set its frame, so the typed
        // text, the cursor and the focus survive a row that is bound again.
        if (!slot.editing || slot.name == nullptr) {
            place_name(slot, new SpeakerRenameField(m_header->parentWidget(), *m_context.edits));
            set_element_id(*slot.name, "hv-live-rename");
            slot.editing = true;
        }
        static_cast<SpeakerRenameField*>(slot.name)->set_frame(
            static_cast<int>(std::lround(live::rename_field_width(name.text))), 20, with_alpha(name_colour, 0.6f));
        return;
    }
    if (slot.editing || slot.name == nullptr) {
        place_name(slot, new SpeakerNameLabel(m_header->parentWidget(), m_context.hover));
        slot.editing = false;
    }
    // The cast rests on `slot.editing`, which records which of the two widget types the slot
    // holds; the two must change together.
    auto* label = static_cast<SpeakerNameLabel*>(slot.name);
    set_element_id(*label, fmt::format("{}-speaker-{}", view.id, index));
    label->bind(name, name_colour, binding.turn_id);
    std::optional<std::pair<std::string, std::uint32_t>> target;
    if (m_context.edits && !view.partial && name.renamable && name.key) {
        target.emplace(*name.key, binding.turn_id);
    }
    // An unchanged target keeps its filter through repeated binds; a new key or turn id replaces
    // it.
    if (target != slot.double_click_target) {
        if (slot.double_click != nullptr) {
            // Removed at once because the deletion comes later: until then the old filter would
            // still answer for the old key.
            label->removeEventFilter(slot.double_click);
            slot.double_click->deleteLater();  // its own press may be what is being handled
            slot.double_click = nullptr;
        }
        if (target) {
            slot.double_click = new SpeakerNameDoubleClick(
                *label, *m_context.edits, {.key = target->first, .seq = target->second, .inline_row = true});
        }
        slot.double_click_target = std::move(target);
    }
}

void TurnRowWidget::bind_badges(const TurnRowView& view, const QColor& colour) {
    if (!view.key_badge && !view.speaking_badge) {
        m_key_badge->hide();
        m_speaking_badge->hide();
        return;
    }
    // The ink below is chosen for this same 0.14 tint, so the two values have to change together.
    const QColor tint = with_alpha(colour, 0.14f);
    // The ink is kept for as long as the colour stays. The early return above leaves both members
    // alone when neither badge shows.
    if (colour != m_badge_colour) {
        m_badge_colour = colour;
        m_badge_ink = kit::legible_on_tint(colour, colour, {0.14});
    }
    const QColor& ink = m_badge_ink;
    const std::pair<QLabel*, const std::optional<std::string>*> badges[] = {{m_key_badge, &view.key_badge},
                                                                            {m_speaking_badge, &view.speaking_badge}};
    for (const auto& [label, badge] : badges) {
        label->setVisible(badge->has_value());
        if (!*badge) {
            continue;
        }
        // Only the key badge gets a filled background. Its tint is written as HexArgb because the
        // plain colour name would lose the alpha and give a solid fill.
        set_label(*label, **badge,
                  label == m_key_badge ? QString("color: %1; background: %2; border-radius: 4px; padding: 1px 5px;")
                                             .arg(ink.name(), tint.name(QColor::HexArgb))
                                       : kit::color_css(ink));
    }
}

TurnRowWidget::LineSlot TurnRowWidget::new_line() {
    LineSlot slot;
    // The holder is a child of the body but not yet in its layout. A new line changes the count,
    // and so the shape, which makes `bind_lines` place and show it.
    slot.holder = new QWidget(m_body->parentWidget());
    auto* layout = new QHBoxLayout(slot.holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    slot.text = new AttributedText(slot.holder);
    layout->addWidget(slot.text, 1);
    return slot;
}

bool TurnRowWidget::bind_line(LineSlot& slot, const RowText& line, const std::vector<TextRun>& runs) {
    const QColor main = kit::role("foreground");
    const QColor muted = kit::role({"muted.foreground", "foreground"});
    bool moved = false;
    // A chip is made or dropped only when the view's setting differs from what the slot has;
    // either way the text's width changes, so the line counts as moved.
    if (m_binding.view.chips_shown != (slot.chip != nullptr)) {
        if (slot.chip != nullptr) {
            drop(std::exchange(slot.chip, nullptr));
        } else {
            slot.chip = small_label(slot.holder, 9, QFont::Bold);
            slot.chip->setFixedWidth(34);
            slot.chip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            static_cast<QHBoxLayout*>(slot.holder->layout())->insertWidget(0, slot.chip, 0, Qt::AlignTop);
            slot.chip->stackUnder(slot.text);
            show_within(*slot.chip);
        }
        moved = true;
    }
    if (slot.chip != nullptr) {
        // An empty chip keeps its 34 px, so the texts of all lines start at the same place. The
        // top margin centres a 14 px chip on the first text line: a line of 22 px gives 4, one of
        // 12 px gives 0 rather than a negative margin.
        const QString sheet = line.chip.empty() ? kit::color_css(muted)
                                                : QString(
                                                      "color: %1; background: %2; border-radius: 4px; padding: 1px 5px;"
                                                      "margin-top: %3px;")
                                                      .arg(muted.name(), kit::role("muted.background").name())
                                                      .arg(std::max((line.style.line_px - 14) / 2, 0.0f));
        const QString chip = QString::fromStdString(line.chip);
        // Compared before the two setters below, which would wipe out the difference.
        moved = moved || slot.chip->text() != chip || slot.chip->styleSheet() != sheet;
        slot.chip->setText(chip);
        kit::set_sheet(*slot.chip, sheet);
    }
    // The call stands before `|| moved`: the other way round, a line already marked as moved would
    // skip it and keep its old style. Without an applied line height the line is 1.3 times the
    // text size, 19.5 px for 15.
    moved = slot.text->set_text_style(line.style.size_px,
                                      line.line_height_applied ? line.style.line_px : line.style.size_px * 1.3f,
                                      line.style.muted ? muted : main, muted) ||
            moved;
    moved = slot.text->set_content(line.text, runs) || moved;
    return moved;
}

bool TurnRowWidget::bind_lines(const TurnRowBinding& binding) {
    const TurnRowView& view = binding.view;
    const std::vector<const RowText*> lines = row_lines(view);
    bool moved = false;
    while (m_lines.size() > lines.size()) {
        drop(m_lines.back().holder);
        m_lines.pop_back();
    }
    while (m_lines.size() < lines.size()) {
        m_lines.push_back(new_line());
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The runs belong to the source text alone. In a row without a source the first line is a
        // translation, and it gets none.
        const bool attributed = i == 0 && view.source;
        if (bind_line(m_lines[i], *lines[i], attributed ? binding.source_runs : std::vector<TextRun>{})) {
            // Needed even when the shape stays the same, as the layouts in between would answer
            // with their old heights.
            remeasure_up(m_lines[i].text, this);
            moved = true;
        }
    }
    const std::tuple<bool, bool, std::size_t> shape{view.source.has_value(), view.translation.has_value(),
                                                    view.labelled_lines.size()};
    // Adding or dropping a line changes one of these three values, so an equal shape means the
    // same holders are laid out already. The initial shape stands for a body without lines.
    if (shape == m_body_shape) {
        return moved;
    }
    // The header and the space under it stay; the lines and the spacing between them are laid again.
    m_body_shape = shape;
    while (m_body->count() > 2) {
        // This deletes layout items only; the holders stay alive and are added again below.
        delete m_body->takeAt(2);
    }
    // Walks the slots in the order of `row_lines`. A source, a translation and two labelled lines
    // give: source, 5, translation, 5, label, 3, label, 3.
    std::size_t line = 0;
    if (view.source) {
        m_body->addWidget(m_lines[line++].holder);
    }
    if (view.translation) {
        m_body->addSpacing(5);
        m_body->addWidget(m_lines[line++].holder);
    }
    if (!view.labelled_lines.empty()) {
        m_body->addSpacing(5);
        for (std::size_t i = 0; i < view.labelled_lines.size(); ++i) {
            m_body->addWidget(m_lines[line++].holder);
            m_body->addSpacing(3);
        }
    }
    for (const LineSlot& slot : m_lines) {
        show_within(*slot.holder);
    }
    return true;
}

int TurnRowWidget::heightForWidth(int width) const {
    // Asks the layout directly, so the answer includes the row's margins and follows the measures
    // that `remeasure_up` has just marked as stale.
    return layout()->totalHeightForWidth(width);
}

}  // namespace halvet::ui
