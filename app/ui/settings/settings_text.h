// UI thread only. How the settings cards show their texts: the theme's colour of a text role, kept through theme
// changes, a card's text label and the pill tone of a role.
//
//   paint_settings_text(*label, settings::ColorRole::Muted);
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/kit/notifications.h"

#include <QtGui/QColor>

class QLabel;
class QWidget;

namespace halvet::ui {

// The theme's colour for a settings text role.
QColor settings_role_color(settings::ColorRole role);
// Paints `label` in the role (at `opacity`), again whenever the theme changes.
void paint_settings_text(QLabel& label, settings::ColorRole role, double opacity = 1.0);
// A card's text at `pixel_size`, wrapped or on one line.
QLabel* settings_text_label(QWidget* parent, int pixel_size, bool wrap);
// The pill tone that shows a settings text role.
kit::Tone settings_tone(settings::ColorRole role);

}  // namespace halvet::ui
