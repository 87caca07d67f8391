// UI thread only. How a top-level window opens: bounds, minimum size, resizing, focus and visibility.
//
//   ui::WindowOptions options;
//   options.bounds = QRect(x, y, 1360, 860);
//   options.minimum_size = QSize(980, 600);
//   options.element_id = "hv-main-window";
//   ui::open_window(*window, options);
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>
#include <string>

class QWidget;

namespace halvet::ui {

struct WindowOptions {
    std::optional<QRect> bounds;  // windowed frame; absent: the widget's own size
    std::optional<QSize> minimum_size;
    bool resizable = true;
    bool minimizable = true;
    bool focus = true;  // activate and raise when shown
    bool show = true;   // false builds the window hidden
    std::string element_id;
};

// Applies the options and, when `show` is set, shows the window.
void open_window(QWidget& window, const WindowOptions& options);

// Shows the window (restored when minimised), raises it and makes it the active window.
void bring_to_front(QWidget& window);

}  // namespace halvet::ui
