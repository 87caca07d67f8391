/*
 * Joins a widget to an entity: observe() gets a callback into the subclass's sync().
 */
#include "app/ui/view.h"

#include "app/core/entity/entity.h"

namespace halvet::ui {

View::View(QWidget* parent) : QWidget(parent) {}

void View::watch(Entity* entity) {
    observe(entity, this, [this] { sync(); });
}

}  // namespace halvet::ui
