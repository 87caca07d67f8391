// UI thread only. The widget kit's look: the active theme's colour roles, the density and the title font, applied to
// the application as one palette and one style sheet; components read the same state when they paint.
//
//   kit::apply_style(app, colors, Density::Compact, TitleFont::Serif);   // every open window restyles in place
//   QColor fill = kit::role("primary.background");
//   int row = kit::metrics().row_height;
//   kit::on_style_change(this, [this] { updateGeometry(); });            // sizes that follow the density
//   kit::set_text_ink(*label, kit::Ink({"muted.foreground", "foreground"}));   // follows every theme change
//   kit::set_text_ink(*status, kit::Ink({"base.red.text", "foreground"}));      // a status colour that reads as text
//   kit::set_themed_sheet(*frame, [] { return "background: " + kit::role("border").name() + ";"; });
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/ui/shared/theme_style.h"
#include "base/result.h"

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QObject;
class QWidget;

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

// `top` laid over the opaque `below`: the colour a person sees.
QColor over(const QColor& top, const QColor& below);

// `ink` as text on `behind` (laid over the theme's background where translucent): its lightness moved, hue kept, until
// text of `text_px` reads on it.
QColor legible(const QColor& ink, const QColor& behind, int text_px = 0);
// The same on every surface a text of the theme stands on (background, panels, muted chips).
QColor legible(const QColor& ink);
// `ink` as text on a tint of `tint` (at each of `alphas`: at rest, under the pointer) over any of those surfaces.
QColor legible_on_tint(const QColor& ink, const QColor& tint, std::initializer_list<double> alphas);

// The title font (sans or serif) at `pixel_size` and `weight`.
QFont title_font(int pixel_size, int weight);

// The application style sheet for the theme and density: the shared template plus the kit's component rules.
Result<std::string> style_sheet(const ui::ThemeColors& colors, Density density);

// Sets palette and style sheet, keeps the state for painting components and tells every listener. A theme whose
// colours the sheet cannot be rendered from changes nothing.
Result<Ok> apply_style(QApplication& app, const ui::ThemeColors& colors, Density density, TitleFont title_font);

// Calls `changed` after every apply_style while `context` lives.
void on_style_change(QObject* context, std::function<void()> changed);

// A colour named by theme roles (the first one the active theme sets, at a share of its alpha), or a fixed colour
// that no theme changes. Resolved each time it is asked, so whoever keeps an Ink follows the theme.
class Ink {
public:
    Ink(QColor fixed) : m_fixed(fixed) {}  // NOLINT(google-explicit-constructor): a plain colour is a fixed ink
    Ink(std::initializer_list<std::string_view> roles, double alpha = 1.0) : m_roles(roles), m_alpha(alpha) {}

    QColor colour() const;
    // The same ink as text: laid over the background, then made to read on every surface of the theme in force.
    Ink as_text() const {
        Ink text = *this;
        text.m_text = true;
        return text;
    }

private:
    std::vector<std::string_view> m_roles;  // literals: role names outlive every ink
    double m_alpha = 1.0;
    QColor m_fixed;
    bool m_text = false;
};

// The inks most texts use.
inline Ink foreground_ink() {
    return Ink{"foreground"};
}
// Faded (`alpha` below 1) only as far as the text still reads.
inline Ink muted_ink(double alpha = 1.0) {
    return Ink({"muted.foreground", "foreground"}, alpha).as_text();
}

// Sets `sheet` on `widget` unless it has it already: a new sheet polishes the widget and all it holds again, more than
// a view synced every frame can afford for an unchanged look.
void set_sheet(QWidget& widget, const QString& sheet);
// Sets the style sheet `sheet` renders on `widget` now and again after every style change, so colours it reads
// from the roles follow the theme. A later call replaces the earlier sheet.
void set_themed_sheet(QWidget& widget, std::function<QString()> sheet);
// The widget's text colour as `ink`, following the theme ("color: ...;" as its whole style sheet).
void set_text_ink(QWidget& widget, Ink ink);
// "color: rgba(...);" for a style sheet, alpha kept.
QString color_css(const QColor& colour);
// "rgba(...)", a colour value for any style-sheet property, alpha kept.
QString rgba_css(const QColor& colour);

}  // namespace halvet::kit
