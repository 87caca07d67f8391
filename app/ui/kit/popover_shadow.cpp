/*
 * Holds the shadow's numbers as plain data and turns the first entry into a Qt effect.
 */
#include "app/ui/kit/popover_shadow.h"

#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QWidget>

namespace halvet::kit {

std::vector<BoxShadow> popover_shadow() {
    return {BoxShadow{.color = QColor::fromHslF(0, 0, 0, 0.6), .offset = QPointF(0, 22), .blur = 60}};
}

void apply_popover_shadow(QWidget& frame) {
    const BoxShadow shadow = popover_shadow().front();
    auto* effect = new QGraphicsDropShadowEffect(&frame);
    effect->setColor(shadow.color);
    effect->setOffset(shadow.offset);
    effect->setBlurRadius(shadow.blur);
    // The frame takes ownership of the effect and deletes any effect it had before.
    frame.setGraphicsEffect(effect);
}

}  // namespace halvet::kit
