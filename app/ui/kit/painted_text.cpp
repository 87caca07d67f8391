/*
 * Leaves the text's font set on the painter; the pen stays the caller's.
 */
#include "app/ui/kit/painted_text.h"

#include <QtGui/QPainter>

namespace halvet::kit {

void draw(QPainter& painter, const PaintedText& text) {
    painter.setFont(text.font);
    painter.drawText(text.box, text.flags, text.text);
}

}  // namespace halvet::kit
