/*
 * Applies window options in an order Qt depends on: size first, then flags and attributes, and
 * showing last.
 */
#include "app/ui/shared/window_options.h"

#include "app/ui/shared/element_id.h"

#include <QtWidgets/QWidget>

namespace halvet::ui {

void open_window(QWidget& window, const WindowOptions& options) {
    if (!options.element_id.empty()) {
        set_element_id(window, options.element_id);
    }
    if (options.minimum_size) {
        window.setMinimumSize(*options.minimum_size);
    }
    if (options.bounds) {
        window.setGeometry(*options.bounds);
    }
    if (!options.resizable) {
        // Comes after setGeometry so that window.size() is only the fallback when no bounds were
        // given.
        window.setFixedSize(options.bounds ? options.bounds->size() : window.size());
    }
    Qt::WindowFlags flags = window.windowFlags() | Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
    if (options.resizable) {
        flags |= Qt::WindowMaximizeButtonHint;
    } else {
        // Cleared explicitly because the flags start from the widget's own, which may already hold
        // it.
        flags &= ~Qt::WindowMaximizeButtonHint;
    }
    if (!options.minimizable) {
        flags &= ~Qt::WindowMinimizeButtonHint;
    }
    // Qt hides a visible widget when its flags change, so this must come before show().
    window.setWindowFlags(flags);
    window.setAttribute(Qt::WA_ShowWithoutActivating, !options.focus);
    if (options.show) {
        window.show();
        if (options.focus) {
            window.raise();
            window.activateWindow();
        }
    }
}

void bring_to_front(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace halvet::ui
