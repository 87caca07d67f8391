// UI thread only. The widget kit's look: the active theme's colour roles, the density and the title font, applied to
// the application as one palette and one style sheet; components read the same state when they paint.
//
//   kit::apply_style(app, colors, Density::Compact, TitleFont::Serif);   // every open window restyles in place
//   QColor fill = kit::role("primary.background");
//   int row = kit::metrics().row_height;
//   kit::on_style_change(this, [this] { updateGeometry(); });            // sizes that follow the density
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/ui/theme_style.h"
#include "base/result.h"

#include <QtGui/QColor>
#include <QtGui/QFont>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class QApplication;
class QObject;

namespace halvet::kit {

// Paddings and heights in logical pixels for one density.
struct Metrics {
    int padding_x = 12;
    int padding_y = 6;
    int control_height = 32;
    int row_height = 36;
    int gap = 8;
    int radius = 6;
};

Metrics metrics_for(Density density);

struct StyleState {
    ui::ThemeColors colors;
    Density density = Density::Regular;
    TitleFont title_font = TitleFont::Sans;
};

const StyleState& style();
const Metrics& metrics();

// The colour of the first listed role the active theme sets; black when it sets none.
QColor role(std::initializer_list<std::string_view> names);
inline QColor role(std::string_view name) {
    return role({name});
}

// The title font (sans or serif) at `pixel_size` and `weight`.
QFont title_font(int pixel_size, int weight);

// The application style sheet for the theme and density: the shared template plus the kit's component rules.
Result<std::string> style_sheet(const ui::ThemeColors& colors, Density density);

// Sets palette and style sheet, keeps the state for painting components and tells every listener. A theme whose
// colours the sheet cannot be rendered from changes nothing.
Result<Ok> apply_style(QApplication& app, const ui::ThemeColors& colors, Density density, TitleFont title_font);

// Calls `changed` after every apply_style while `context` lives.
void on_style_change(QObject* context, std::function<void()> changed);

}  // namespace halvet::kit
