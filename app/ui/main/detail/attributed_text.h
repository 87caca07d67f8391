// UI thread only. A wrapped text whose speaker-attributed stretches are underlined: a 2 px solid line in the
// speaker's colour, or a 1 px wavy line in the muted colour for text that could not be divided. The underlines are
// drawn from the text layout's own positions, so they follow every wrapped line.
//
//   auto* text = new AttributedText(parent);
//   text->set_content(turn.source_text, live::attributed_runs(turn.source_text, display));
#pragma once

#include "app/core/live/speaker_text_display.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

class QTextLayout;

namespace halvet::ui {

QColor to_qcolor(const RgbaF& colour);
QColor packed_colour(std::uint32_t rgba);

class AttributedText : public QWidget {
    Q_OBJECT
public:
    explicit AttributedText(QWidget* parent);
    ~AttributedText() override;

    // Each returns whether anything changed (and the text is measured and drawn again).
    bool set_content(const std::string& text, std::vector<TextRun> runs);
    bool set_text_style(float size_px, float line_px, const QColor& colour, const QColor& wavy_colour);
    const std::vector<TextRun>& runs() const { return m_runs; }
    QString text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text laid out at `width`, kept until the text, its style or the width changes.
    const QTextLayout& laid_out(int width) const;
    void forget_layout();

    QString m_text;
    std::vector<TextRun> m_runs;
    float m_line_px = 22;
    QColor m_colour;
    QColor m_wavy;
    // The last measure: layouts ask for the same width several times per pass.
    mutable int m_measured_width = -1;
    mutable int m_measured_height = 0;
    // The last layout, which the paint after a measure at the same width reuses.
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layout_width = -1;
};

}  // namespace halvet::ui
