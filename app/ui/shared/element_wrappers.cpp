/*
 * Builds a container around a widget it takes over and returns it under a checked element id.
 */
#include "app/ui/shared/element_wrappers.h"

#include "app/ui/shared/element_id.h"

#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

Result<std::unique_ptr<QWidget>> with_tooltip(std::string_view id, const QString& tooltip,
                                              std::unique_ptr<QWidget> child) {
    auto container = std::make_unique<QWidget>();
    // Checked first because set_element_id only logs a bad id. On this return `child` still
    // belongs to its unique_ptr and is deleted with it.
    if (auto valid = check_element_id(id); !valid) {
        return std::unexpected(valid.error());
    }
    set_element_id(*container, id);
    // The child's own tooltip event goes up to the container when the child has none.
    container->setToolTip(tooltip);
    auto* layout = new QVBoxLayout(container.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout already sits on the container, so addWidget makes the container the child's
    // parent and owner; release() prevents a second delete.
    layout->addWidget(child.release());
    return container;
}

Result<std::unique_ptr<QScrollArea>> with_vscrollbar(std::string_view id, std::unique_ptr<QWidget> scrollable) {
    auto area = std::make_unique<QScrollArea>();
    if (auto valid = check_element_id(id); !valid) {
        return std::unexpected(valid.error());
    }
    set_element_id(*area, id);
    area->setFrameShape(QFrame::NoFrame);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The rows follow the viewport's width; without this they would keep their own size.
    area->setWidgetResizable(true);
    area->setWidget(scrollable.release());
    return area;
}

}  // namespace halvet::ui
