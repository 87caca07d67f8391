// UI thread only. The small pieces the meeting header's popovers are built from: a label at a pixel size, weight and
// colour, and a bordered box with a label at its left edge and a value at its right.
//
//   column->addWidget(header_label(i18n::tr("detail.lang_intro"), 11, QFont::Normal, muted, panel));
//   column->addWidget(label_value_box(i18n::tr("detail.face_to_face_engine"), "OpenAI", panel));
#pragma once

#include "app/ui/kit/style.h"

#include <QtGui/QColor>
#include <QtGui/QFont>

#include <string>
#include <string_view>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace halvet::kit {
class Button;
}

namespace halvet::ui {

// A word-wrapped label in `ink`, following the theme.
QLabel* header_label(const std::string& text, qreal pixel_size, int weight, kit::Ink ink, QWidget* parent);

// A full-width row, corner radius 10 px, padding 9/11 px, 1 px border, the hover fill at half alpha.
QWidget* label_value_box(const std::string& label, const std::string& value, QWidget* parent);

// A popover's heading: an icon at `icon_px` in `icon_color`, then the title (13 px, weight 600).
QWidget* icon_title_row(std::string_view icon, int icon_px, const QColor& icon_color, const std::string& title,
                        QWidget* parent);

// The 1 px line that sets a popover's last section off.
QWidget* section_line(QWidget* parent);

// Lays `content` out as a popover's column: 296 px wide less the frame's padding, 8 px between items.
QVBoxLayout* popover_column(QWidget& content);

// The full-width row that switches the live meeting's mode: a 30 px tile with `icon` in `accent`, the title and the
// subtitle beside it, wrapped to the popover's width.
kit::Button* mode_switch_row(std::string_view icon, const QColor& accent, const std::string& title,
                             const std::string& subtitle, QWidget* parent);

// A colour at a share of its own alpha.
QColor faded(QColor color, qreal share);

}  // namespace halvet::ui
