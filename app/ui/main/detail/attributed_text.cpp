/*
 * Measures and paints a wrapped text with underlined runs, using one cached QTextLayout for both
 * jobs. A layout pass asks heightForWidth, which lays the text out at that width; a paint at the
 * same width reuses the result and takes the underline positions from it. The setters compare
 * first and, on a change, drop the cache before asking for new geometry and a repaint, so no stale
 * height is handed out.
 */
#include "app/ui/main/detail/attributed_text.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>

namespace halvet::ui {
namespace {

// Lays the text out at `width`, each line `line_px` below the last.
void lay_out(QTextLayout& layout, int width, float line_px) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        // A line shorter than line_px is centred in its slot: 16 px of text in a 22 px slot starts
        // 3 px down. A taller line keeps its own height and pushes the next one further down.
        line.setPosition(QPointF(0, y + std::max<qreal>((line_px - line.height()) / 2, 0)));
        y += std::max<qreal>(line_px, line.height());
    }
    layout.endLayout();
}

void draw_wavy(QPainter& painter, qreal x1, qreal x2, qreal y, const QColor& colour) {
    QPainterPath path(QPointF(x1, y));
    for (qreal x = x1; x < x2; x += 2) {
        // Steps of 2 px alternate between 1.5 px below y and 0.5 px above it; the last step is cut
        // at x2, so the wave does not run past its text.
        path.lineTo(std::min(x + 2, x2), y + (std::fmod((x - x1) / 2, 2.0) < 1 ? 1.5 : -0.5));
    }
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

QColor to_qcolor(const RgbaF& colour) {
    return QColor::fromRgbF(colour.r, colour.g, colour.b, colour.a);
}

QColor packed_colour(std::uint32_t rgba) {
    return to_qcolor(RgbaF::from_packed(rgba));
}

AttributedText::AttributedText(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool AttributedText::set_content(const std::string& text, std::vector<TextRun> runs) {
    const QString next = QString::fromStdString(text);
    if (next == m_text && runs == m_runs) {
        return false;
    }
    m_text = next;
    m_runs = std::move(runs);
    forget_layout();
    updateGeometry();
    update();
    return true;
}

bool AttributedText::set_text_style(float size_px, float line_px, const QColor& colour, const QColor& wavy_colour) {
    const int pixel_size = std::max(1, static_cast<int>(std::lround(size_px)));
    if (font().pixelSize() == pixel_size && line_px == m_line_px && colour == m_colour && wavy_colour == m_wavy) {
        return false;
    }
    QFont text_font = font();
    text_font.setPixelSize(pixel_size);
    setFont(text_font);
    m_line_px = line_px;
    m_colour = colour;
    m_wavy = wavy_colour;
    // A new line height alone raises no font change, so changeEvent cannot be relied on to drop
    // the layout.
    forget_layout();
    updateGeometry();
    update();
    return true;
}

const QTextLayout& AttributedText::laid_out(int width) const {
    if (!m_layout || width != m_layout_width) {
        m_layout = std::make_unique<QTextLayout>(m_text, font());
        lay_out(*m_layout, width, m_line_px);
        m_layout_width = width;
    }
    return *m_layout;
}

void AttributedText::forget_layout() {
    // -1 matches no real width, so the next heightForWidth measures again.
    m_measured_width = -1;
    m_layout.reset();
}

// Defined here because the header just forward-declares QTextLayout, and the unique_ptr needs the
// full type to delete it.
AttributedText::~AttributedText() = default;

int AttributedText::heightForWidth(int width) const {
    if (width != m_measured_width) {
        const QTextLayout& layout = laid_out(width);
        // The floor of one line height keeps an empty text from collapsing.
        m_measured_height = static_cast<int>(std::ceil(std::max<qreal>(layout.boundingRect().height(), m_line_px)));
        m_measured_width = width;
    }
    return m_measured_height;
}

void AttributedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        forget_layout();
    }
    QWidget::changeEvent(event);
}

QSize AttributedText::sizeHint() const {
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize AttributedText::minimumSizeHint() const {
    return {0, static_cast<int>(std::ceil(m_line_px))};
}

void AttributedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QTextLayout& layout = laid_out(width());
    painter.setPen(m_colour);
    layout.draw(&painter, QPointF(0, 0));
    for (const TextRun& run : m_runs) {
        const auto start = static_cast<int>(run.utf16_start);
        const auto end = static_cast<int>(run.utf16_end);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const int from = std::max(start, line.textStart());
            const int to = std::min(end, line.textStart() + line.textLength());
            if (from >= to) {
                continue;
            }
            const qreal x1 = line.cursorToX(from);
            const qreal x2 = line.cursorToX(to);
            const qreal y = line.y() + line.ascent() + 2;
            if (run.underline == Underline::Solid) {
                // In right-to-left text a run's start can lie to the right of its end, hence the
                // min and the absolute width.
                painter.fillRect(QRectF(std::min(x1, x2), y, std::fabs(x2 - x1), 2), to_qcolor(run.colour));
            } else {
                draw_wavy(painter, std::min(x1, x2), std::max(x1, x2), y, m_wavy);
            }
        }
    }
}

}  // namespace halvet::ui
