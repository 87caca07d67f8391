// UI thread only. Text an element draws in its own paintEvent, reported as it is drawn, so that whoever measures the
// element (the readability checks, tools) sees the same words, box and font as the painter.
//
//   class Dot : public QWidget, public kit::PaintedTextSource {
//       std::vector<kit::PaintedText> painted_texts() const override {
//           return {{.text = m_name, .box = rect().adjusted(12, 0, 0, 0), .font = font()}};
//       }
//       void paintEvent(QPaintEvent*) override {
//           QPainter p(this);   // ... the dot, then:
//           for (const auto& text : painted_texts()) kit::draw(p, text);
//       }
//   };
#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QFont>

#include <vector>

class QPainter;

namespace halvet::kit {

struct PaintedText {
    QString text;  // as drawn: already shortened where the element elides
    QRect box;     // where it is drawn, in the element's coordinates
    QFont font;
    int flags = Qt::AlignCenter;
    QString whole;                  // the whole text when `text` is shortened from it; empty otherwise
    bool whole_in_tooltip = false;  // the element's tooltip shows `whole`
};

class PaintedTextSource {
public:
    virtual ~PaintedTextSource() = default;
    virtual std::vector<PaintedText> painted_texts() const = 0;

protected:
    PaintedTextSource() = default;
    PaintedTextSource(const PaintedTextSource&) = default;
    PaintedTextSource& operator=(const PaintedTextSource&) = default;
};

// Draws `text` in its box and font with the painter's pen.
void draw(QPainter& painter, const PaintedText& text);

}  // namespace halvet::kit
