/*
 * Builds a transcript row in two layers: the constructor makes a fixed frame of avatar, rule,
 * header and body, and bind() fills it with widgets that the next bind() throws away. Two cheaper
 * paths avoid that rebuild: update_texts() replaces the texts when nothing else differs, and
 * set_phase() moves only the speaking bars. They rely on the last binding, the list of text
 * widgets and the index of the name under edit, which bind() leaves in step with what is on
 * screen.
 */
#include "app/ui/detail/turn_row_widget.h"

#include "app/core/view_model/bar_heights.h"
#include "app/ui/detail/attributed_text.h"
#include "app/ui/detail/speaker_name_double_click.h"
#include "app/ui/detail/speaker_name_label.h"
#include "app/ui/detail/speaker_rename_field.h"
#include "app/ui/element_id.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/style.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <cmath>

namespace halvet::ui {
namespace {

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with a factor
// of 0.14 ends at 0.07.
QColor with_alpha(QColor colour, float alpha) {
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

// The round avatar: the speaker's letter, or three bars moving with the phase while the turn is spoken.
class Avatar : public QWidget, public kit::PaintedTextSource {
public:
    explicit Avatar(QWidget* parent) : QWidget(parent) { setFixedSize(23, 23); }
    void bind(const TurnRowView& view, const QColor& colour, float phase) {
        m_view_text = QString::fromStdString(view.avatar);
        m_partial = view.partial;
        const QColor fill = with_alpha(colour, view.avatar_fill_alpha);
        const QColor border = with_alpha(colour, view.avatar_border_alpha);
        // Only a change of fill or border drops the cached disc; a new letter or phase is painted
        // over the same one.
        if (fill != m_fill || border != m_border) {
            m_fill = fill;
            m_border = border;
            m_disc = QPixmap();
        }
        m_colour = colour;
        m_ink = kit::legible_on_tint(colour, colour, {view.avatar_fill_alpha});
        m_bars = live::speaking_bar_heights(phase);
        update();
    }

    // Empty while the turn is partial, because the bars then take the letter's place.
    std::vector<kit::PaintedText> painted_texts() const override {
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
        // `m_bars` keeps the heights last accepted for painting, so steps too small to see add up
        // against them until the difference counts as visible.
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
        // The pixmap is sized in device pixels, 46 by 46 at a ratio of 2, so a change of ratio, as
        // on a move to another screen, makes it again to stay sharp.
        if (m_disc.isNull() || m_disc.devicePixelRatio() != ratio) {
            m_disc = QPixmap(size() * ratio);
            m_disc.setDevicePixelRatio(ratio);
            m_disc.fill(Qt::transparent);
            QPainter disc(&m_disc);
            disc.setRenderHint(QPainter::Antialiasing);
            disc.setPen(QPen(m_border, 1));
            disc.setBrush(m_fill);
            // The one pixel pen is centred on the ellipse's edge, so the half pixel inset keeps
            // the whole ring inside the 23 pixel widget: it runs from 0 to 23.
            disc.drawEllipse(QRectF(0.5, 0.5, 22, 22));
        }
        painter.drawPixmap(0, 0, m_disc);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_partial) {
            for (std::size_t i = 0; i < m_bars.size(); ++i) {
                // The three bars start at 7, 10.5 and 14 and are 2 wide, so the last ends at 16
                // and 7 pixels stay free on both sides. They stand on y = 17 and grow upwards: a
                // height of 6 covers 11 to 17.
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
    std::array<float, 3> m_bars{};
    QPixmap m_disc;
};

// The lines a row shows, in order.
std::vector<const RowText*> row_lines(const TurnRowView& view) {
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

// The view with its texts left out: what decides the row's widgets.
TurnRowView without_texts(TurnRowView view) {
    for (std::optional<RowText>* line : {&view.source, &view.translation}) {
        if (*line) {
            (*line)->text.clear();
        }
    }
    for (RowText& labelled : view.labelled_lines) {
        labelled.text.clear();
    }
    return view;
}

QLabel* small_label(QWidget* parent, const std::string& text, int px, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    QFont label_font = label->font();
    label_font.setPixelSize(px);
    label_font.setWeight(weight);
    label->setFont(label_font);
    label->setStyleSheet(QString("color: %1;").arg(colour.name(QColor::HexArgb)));
    return label;
}

}  // namespace

// The context is kept by reference and read again at each bind, so it must outlive the row.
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
    m_body->addWidget(header);
    // The header and this gap are the two permanent items of the body layout; bind() removes
    // everything from index 2 on, so an item added here means changing that number too.
    m_body->addSpacing(4);
    row->addWidget(body, 1);
}

// The two accent roles ignore `colour` and follow the context's accents; only a `Speaker` uses the
// colour passed in.
QColor TurnRowWidget::colour_of(RowColourRole role, const RgbaF& colour) const {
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

QWidget* TurnRowWidget::text_line(const RowText& line, bool attributed, const std::vector<TextRun>& runs,
                                  QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QColor main = kit::role("foreground");
    const QColor muted = kit::role({"muted.foreground", "foreground"});
    const QColor colour = line.style.muted ? muted : main;
    // With chips shown, a line with an empty chip still gets the fixed-width label, so that the
    // texts of all lines start at the same x.
    if (m_binding.view.chips_shown) {
        auto* chip = small_label(holder, line.chip, 9, QFont::Bold, muted);
        chip->setFixedWidth(34);
        chip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (!line.chip.empty()) {
            // The top margin centres the chip against the first text line, taking 14 pixels as its
            // height: a line of 20 gives 3, and one of 14 or less gives 0.
            chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 4px; padding: 1px 5px;"
                                        "margin-top: %3px;")
                                    .arg(muted.name(), kit::role("muted.background").name())
                                    .arg(std::max((line.style.line_px - 14) / 2, 0.0f)));
        }
        layout->addWidget(chip, 0, Qt::AlignTop);
    }
    auto* text = new AttributedText(holder);
    text->set_text_style(line.style.size_px, line.line_height_applied ? line.style.line_px : line.style.size_px * 1.3f,
                         colour, muted);
    text->set_content(line.text, attributed ? runs : std::vector<TextRun>{});
    layout->addWidget(text, 1);
    // Appended in call order, which is the index update_texts() uses later.
    m_texts.push_back(text);
    return holder;
}

// Gives an index only for a finished turn that matches the edited turn id and has a name with the
// edited key. A name without a key cannot match, and if two names share the key the first one gets
// the field.
std::optional<std::size_t> TurnRowWidget::edited_name(const TurnRowBinding& binding) const {
    const TurnRowView& view = binding.view;
    const auto editing = m_context.editing ? m_context.editing() : std::nullopt;
    if (view.partial || !editing || editing->first != binding.turn_id || !m_context.edits) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < view.names.size(); ++i) {
        if (view.names[i].key && editing->second == *view.names[i].key) {
            return i;
        }
    }
    return std::nullopt;
}

bool TurnRowWidget::update_texts(const TurnRowBinding& binding) {
    const std::vector<const RowText*> lines = row_lines(binding.view);
    // Before the first bind() there are no widgets to reuse. The checks compare with the old
    // `m_binding`, so they must come before it is replaced. Changes in phase or source runs do not
    // force a rebuild, as both are applied below.
    if (m_built.empty() || binding.turn_id != m_binding.turn_id || lines.size() != m_texts.size() ||
        edited_name(binding) != m_edited_name || without_texts(binding.view) != without_texts(m_binding.view)) {
        return false;
    }
    m_binding = binding;
    static_cast<Avatar*>(m_avatar)->set_phase(binding.phase);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The runs belong to the source text. In a view without a source, index 0 is a translation
        // or a labelled line and gets none.
        const bool attributed = i == 0 && binding.view.source;
        m_texts[i]->set_content(lines[i]->text, attributed ? binding.source_runs : std::vector<TextRun>{});
        // The layouts between the text and the row keep their measures until told: the row is measured right away.
        for (QWidget* up = m_texts[i]->parentWidget(); up != nullptr && up != this; up = up->parentWidget()) {
            up->updateGeometry();
        }
    }
    updateGeometry();
    return true;
}

void TurnRowWidget::set_phase(float phase) {
    m_binding.phase = phase;
    static_cast<Avatar*>(m_avatar)->set_phase(phase);
}

void TurnRowWidget::bind(const TurnRowBinding& binding) {
    m_binding = binding;
    const TurnRowView& view = binding.view;
    set_element_id(*this, view.id);
    // Hiding takes the old widgets off the screen at once, while deleteLater() waits for the event
    // loop, so a bind() reached from one of their own event handlers does not destroy the widget
    // that is still running.
    for (QWidget* built : m_built) {
        built->hide();
        built->deleteLater();
    }
    m_built.clear();
    m_texts.clear();
    // Remembered so that update_texts() refuses, and the row is built again, when a rename opens,
    // closes or moves to another name.
    m_edited_name = edited_name(binding);
    // Deleting a layout item does not delete its widget, which is already due for deletion above.
    // The gaps added with addSpacing() have no widget and would pile up without this loop.
    while (m_body->count() > 2) {
        delete m_body->takeAt(2);
    }

    const QColor colour = row_colour();
    static_cast<Avatar*>(m_avatar)->bind(view, colour, binding.phase);
    m_rule->setVisible(view.timeline_rule);

    QWidget* header = m_header->parentWidget();
    for (std::size_t i = 0; i < view.names.size(); ++i) {
        const RowName& name = view.names[i];
        if (i > 0) {
            auto* separator = small_label(header, view.separator, 11, QFont::DemiBold, kit::role("foreground"));
            // The negative margin offsets the 3 pixel right margin of the name label before it, so
            // the separator sits closer to its name.
            separator->setContentsMargins(-3, 0, 0, 0);
            m_header->addWidget(separator);
            m_built.push_back(separator);
        }
        const QColor name_colour = colour_of(name.colour_role, name.colour);
        // An empty optional equals no index. `edits` can be dereferenced here because
        // edited_name() gives an index only when it is set.
        if (m_edited_name == i) {
            auto* field = new SpeakerRenameField(header, *m_context.edits);
            set_element_id(*field, "hv-live-rename");
            field->set_frame(static_cast<int>(std::lround(live::rename_field_width(name.text))), 20,
                             with_alpha(name_colour, 0.6f));
            m_header->addWidget(field);
            m_built.push_back(field);
            continue;
        }
        auto* label = new SpeakerNameLabel(header, m_context.hover);
        set_element_id(*label, fmt::format("{}-speaker-{}", view.id, i));
        label->bind(name, name_colour, binding.turn_id);
        // The key is required because the edit is found again by turn id and key, and a partial
        // turn is left out just as in edited_name().
        if (m_context.edits && !view.partial && name.renamable && name.key) {
            new SpeakerNameDoubleClick(*label, *m_context.edits,
                                       {.key = *name.key, .seq = binding.turn_id, .inline_row = true});
        }
        m_header->addWidget(label, 0);
        m_built.push_back(label);
    }
    auto* time = small_label(header, view.time, 10, QFont::Normal, kit::role({"muted.foreground", "foreground"}));
    m_header->addWidget(time);
    m_built.push_back(time);
    for (const auto& badge : {view.key_badge, view.speaking_badge}) {
        if (!badge) {
            continue;
        }
        const QColor tint = with_alpha(colour, 0.14f);
        const QColor ink = kit::legible_on_tint(colour, colour, {0.14});
        auto* label = small_label(header, *badge, 9, QFont::Bold, ink);
        // The list holds copies of the two badges, so the key badge is recognised by its value,
        // not its address.
        if (badge == view.key_badge) {
            label->setStyleSheet(QString("color: %1; background: %2; border-radius: 4px; padding: 1px 5px;")
                                     .arg(ink.name(), tint.name(QColor::HexArgb)));
        }
        m_header->addWidget(label);
        m_built.push_back(label);
    }
    // Takes up the free width and keeps the header's parts to the left. Being a widget and not a
    // layout stretch, it can sit in `m_built` and go with the rest; a stretch would stay behind at
    // each bind.
    auto* spacer = new QWidget(header);
    m_header->addWidget(spacer, 1);
    m_built.push_back(spacer);

    QWidget* body = m_body->parentWidget();
    if (view.source) {
        QWidget* line = text_line(*view.source, true, binding.source_runs, body);
        m_body->addWidget(line);
        m_built.push_back(line);
    }
    if (view.translation) {
        m_body->addSpacing(5);
        QWidget* line = text_line(*view.translation, false, {}, body);
        m_body->addWidget(line);
        m_built.push_back(line);
    }
    if (!view.labelled_lines.empty()) {
        // Five pixels set the block apart and three follow every line, the last included: two
        // lines make 5, line, 3, line, 3.
        m_body->addSpacing(5);
        for (const RowText& labelled : view.labelled_lines) {
            QWidget* line = text_line(labelled, false, {}, body);
            m_body->addWidget(line);
            m_body->addSpacing(3);
            m_built.push_back(line);
        }
    }
    updateGeometry();
}

int TurnRowWidget::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

}  // namespace halvet::ui
