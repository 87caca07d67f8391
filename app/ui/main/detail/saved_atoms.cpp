/*
 * Small building blocks for a detail pane: text labels in pixel sizes, a bordered figure tile, a
 * section heading with a dot, three painted dots, a label that shortens its text, and a round
 * speaker badge. The tile and the heading make their text through text_label, which sets font and
 * ink in one place. The shortening label keeps the whole text beside the shown one and cuts it
 * afresh whenever its text, size or font changes.
 */
#include "app/ui/main/detail/saved_atoms.h"

#include "app/core/windows/main/detail/speaker_badge.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/icons.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

// QFont takes whole pixels, so half sizes round up: 9.5 becomes 10 and 10.5 becomes 11.
QFont px_font(const QFont& base, double pixel_size, int weight) {
    QFont font = base;
    font.setPixelSize(static_cast<int>(pixel_size + 0.5));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QColor muted_colour() {
    return kit::role({"muted.foreground", "foreground"});
}

QLabel* text_label(QWidget* parent, const std::string& text, double size, int weight, kit::Ink ink) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(px_font(label->font(), size, weight));
    kit::set_text_ink(*label, std::move(ink));
    return label;
}

StatTile::StatTile(QWidget* parent, const history::StatTile& tile, std::optional<QColor> icon_colour) : QFrame(parent) {
    const QColor muted = muted_colour();
    setObjectName("hv-stat");
    // The selector names this one frame. QLabel is a QFrame too, so a bare QFrame rule would draw
    // the border around the icon and the texts inside as well.
    setStyleSheet(QString("QFrame#hv-stat { border: 1px solid %1; border-radius: 10px; }")
                      .arg(kit::role("border").name(QColor::HexArgb)));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // tiles share their row equally
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(13, 11, 13, 11);
    column->setSpacing(6);
    auto* head = new QHBoxLayout();
    head->setSpacing(5);
    auto* icon = new QLabel(this);
    // Without a colour of its own the icon takes the same muted tone as secondary text.
    icon->setPixmap(icons::ic(tile.icon, 12, icon_colour.value_or(muted)).pixmap(12, 12));
    head->addWidget(icon);
    head->addWidget(text_label(this, tile.label, 9.5, QFont::Bold, kit::muted_ink()), 1);
    column->addLayout(head);
    column->addWidget(text_label(this, tile.value, 17, QFont::Medium, kit::foreground_ink()));
}

Kicker::Kicker(QWidget* parent, const std::string& label, std::optional<QColor> accent,
               const std::optional<std::string>& trailing)
    : QWidget(parent) {
    const kit::Ink ink = accent ? kit::Ink(*accent) : kit::muted_ink();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 11);
    row->setSpacing(7);
    auto* dot = new QLabel(this);
    dot->setFixedSize(5, 5);
    // The sheet is passed as a function, not a finished string, so it can be worked out again for
    // another theme. It captures the ink by value because it outlives this constructor.
    kit::set_themed_sheet(
        *dot, [ink] { return QString("background: %1; border-radius: 2px;").arg(ink.colour().name(QColor::HexArgb)); });
    row->addWidget(dot);
    m_label = text_label(this, label, 9.5, QFont::Bold, ink.as_text());
    // The stretch gives the label all the spare width, which pushes the trailing text to the far
    // end of the row.
    row->addWidget(m_label, 1);
    if (trailing) {
        row->addWidget(text_label(this, *trailing, 10.5, QFont::Normal, kit::muted_ink()));
    }
}

void Kicker::set_label(const std::string& label) {
    m_label->setText(QString::fromStdString(label));
}

WorkingDots::WorkingDots(QWidget* parent, QColor colour) : QWidget(parent), m_colour(colour) {
    // Three 4 px dots with two 3 px gaps make 18 px. paintEvent steps by 7, dot plus gap, so the
    // dots start at 0, 7 and 14 and the last ends exactly at 18; change both together.
    setFixedSize(3 * 4 + 2 * 3, 4);
}

void WorkingDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    for (int i = 0; i < 3; ++i) {
        painter.drawRoundedRect(QRectF(i * 7, 0, 4, 4), 2, 2);
    }
}

ElidedLabel::ElidedLabel(QWidget* parent, const std::string& text, int max_lines)
    : QLabel(parent), m_text(QString::fromStdString(text)), m_max_lines(std::max(max_lines, 1)) {
    // Ignoring the horizontal size hint lets a layout make the label narrower than its text, and
    // keeps the cut text from influencing the width it was cut to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (m_max_lines > 1) {
        setWordWrap(true);
        setFixedHeight(fontMetrics().lineSpacing() * m_max_lines);
    }
    setText(m_text);
}

void ElidedLabel::set_full_text(const std::string& text) {
    m_text = QString::fromStdString(text);
    show_elided();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_elided();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // New font metrics change both the line height and where the text is cut, so both are worked
    // out again.
    if (event->type() == QEvent::FontChange) {
        show_elided();
    }
}

// A shortened text keeps the whole one a hover away.
void ElidedLabel::show_elided() {
    if (m_max_lines > 1) {
        setFixedHeight(fontMetrics().lineSpacing() * m_max_lines);
    }
    // The lines before the last as they wrap; the last takes the rest, cut.
    QString kept;
    // With one line the loop below does not run and the whole text is elided. With three, the loop
    // takes two wrapped lines: if they end at characters 20 and 41, kept is the first 41 and rest
    // begins at 41.
    QString rest = m_text;
    QTextLayout layout(m_text, font());
    layout.beginLayout();
    for (int line_no = 0; line_no + 1 < m_max_lines; ++line_no) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            // The text ran out early: rest is already empty, so the shown text equals the whole
            // and gets no tooltip.
            break;
        }
        // The width must be set before textLength is read, since it decides where the line breaks.
        line.setLineWidth(width());
        const int end = line.textStart() + line.textLength();
        kept = m_text.left(end);
        rest = m_text.mid(end);
    }
    layout.endLayout();
    const QString shown = kept + fontMetrics().elidedText(rest, Qt::ElideRight, width());
    setText(shown);
    setToolTip(shown == m_text ? QString() : m_text);
}

// Tints one speaker colour three ways: fill at 22%, border at 50%, and text chosen to stay legible
// on that fill. The 0.22 given to legible_on_tint must match the fill's alpha. Half the size as
// radius makes a circle, 9 for a size of 18.
SpeakerBadge::SpeakerBadge(QWidget* parent, std::string_view key, QColor colour, int size) : kit::Badge(parent) {
    sync({.text = history::speaker_badge_text(key)});
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setFont(px_font(font(), 9, QFont::Bold));
    QColor fill = colour;
    fill.setAlphaF(0.22f);
    QColor border = colour;
    border.setAlphaF(0.5f);
    setStyleSheet(QString("background: %1; border: 1px solid %2; border-radius: %3px; padding: 0; %4")
                      .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb))
                      .arg(size / 2)
                      .arg(kit::color_css(kit::legible_on_tint(colour, colour, {0.22}))));
}

}  // namespace halvet::ui
