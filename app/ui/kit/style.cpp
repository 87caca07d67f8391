/*
 * Holds the active theme, density and title font in one process-wide state and turns them into a
 * palette, a style sheet and colours for painting. apply_style renders the sheet first, then
 * stores the state, restyles the application and last runs the listeners, so whatever they ask for
 * already comes from the new theme. Inks and themed sheets keep role names or a function instead
 * of finished colours and resolve them against that state on each use. The contrast helpers derive
 * extra text roles from the theme's colours before the sheet is rendered.
 */
#include "app/ui/kit/style.h"

#include "app/core/windows/readability.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace halvet::kit {
namespace {

// Component rules; @name@ stands for a metric of the density.
constexpr std::string_view kKitTemplate = R"(
QWidget[kit-root="true"] { background: var(background); color: var(foreground); }
QPushButton[kit="button"] { border-radius: @radius@px; padding: @pady@px @padx@px; border: 1px solid transparent; }
QPushButton[kit="button"][variant="primary"]:pressed { background: var(primary.active.background, primary.hover.background, primary.background); }
QPushButton[kit="button"][variant="secondary"] { background: var(secondary.background, muted.background, background); color: var(secondary.foreground, foreground); border-color: var(border); }
QPushButton[kit="button"][variant="secondary"]:hover { background: var(secondary.hover.background, list.hover.background, border); }
QPushButton[kit="button"][variant="secondary"]:pressed { background: var(secondary.active.background, secondary.hover.background, border); }
QPushButton[kit="button"][variant="ghost"] { background: transparent; color: var(foreground); }
QPushButton[kit="button"][variant="ghost"]:hover { background: var(list.hover.background, muted.background, border); }
QPushButton[kit="button"]:disabled { color: var(muted.foreground, border); }
QPushButton[kit="button"]:focus, QToolButton[kit="icon-button"]:focus { border: 1px solid var(ring, primary.background, border); }
QToolButton[kit="icon-button"] { background: transparent; border: 1px solid transparent; border-radius: @radius@px; padding: 0px; }
QToolButton[kit="icon-button"]:hover { background: var(list.hover.background, muted.background, border); }
QToolButton[kit="icon-button"]:checked { background: var(list.active.background, muted.background, border); }
QLineEdit[kit="text-input"] { padding: @pady@px @padx@px; min-height: @control@px; background: var(background); color: var(foreground); }
QPlainTextEdit[kit="text-input"] { padding: @pady@px @padx@px; background: var(background); color: var(foreground); }
QComboBox[kit="dropdown"] { border: 1px solid var(input.border, border); border-radius: @radius@px; padding: @pady@px @padx@px; background: var(background); color: var(foreground); }
QComboBox[kit="dropdown"]::drop-down { border: none; width: 20px; }
QComboBox[kit="dropdown"] QAbstractItemView { background: var(popover.background, background); color: var(popover.foreground, foreground); selection-background-color: var(list.active.background, list.hover.background, border); }
QCheckBox[kit="checkbox"] { color: var(foreground); spacing: 6px; }
QCheckBox[kit="checkbox"]::indicator { width: 12px; height: 12px; border: 1px solid var(input.border, border); border-radius: 3px; background: var(background); }
QCheckBox[kit="checkbox"]::indicator:checked { background: var(primary.background, foreground); border-color: var(primary.background, foreground); }
QProgressBar[kit="progress"] { border: none; border-radius: 3px; background: var(muted.background, border); max-height: 6px; }
QProgressBar[kit="progress"]::chunk { border-radius: 3px; background: var(primary.background, foreground); }
QFrame[kit="popover"] { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); border-radius: @radius@px; }
QFrame[kit="toast"] { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); border-radius: @radius@px; }
QFrame[kit="toast"][tone="error"] { border-color: var(danger.background, base.red, border); }
QFrame[kit="toast"][tone="success"] { border-color: var(base.green, border); }
QFrame[kit="toast"][tone="warning"] { border-color: var(base.yellow, border); }
QLabel[kit="tooltip"] { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); border-radius: 4px; padding: 4px 8px; }
QLabel[kit="description"] { color: var(muted.foreground, foreground); }
QDialog[kit="dialog"] { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); }
QDialog[kit="dialog"][embedded="true"] { border-radius: 10px; }
QFrame[kit="chip"] { border: 1px solid var(border); border-radius: 12px; background: var(secondary.background, muted.background, background); }
QFrame[kit="chip"][selected="true"] { background: var(primary.background, foreground); border-color: var(primary.background, foreground); }
QFrame[kit="chip"] QToolButton { border: none; background: transparent; padding: 2px 8px; color: var(secondary.foreground, foreground); }
QFrame[kit="chip"][selected="true"] QToolButton { color: var(primary.foreground, background); }
QFrame[kit="chip"] QToolButton[kit="chip-remove"] { padding: 2px 6px 2px 0px; }
QLabel[kit="pill"] { border-radius: 9px; padding: 1px 8px; background: var(muted.background, border); color: var(muted.foreground, foreground); }
QLabel[kit="pill"][tone="success"] { color: var(base.green.text, foreground); }
QLabel[kit="pill"][tone="warning"] { color: var(base.yellow.text, foreground); }
QLabel[kit="pill"][tone="error"] { background: var(danger.fill, danger.background, base.red, foreground); color: var(danger.foreground, background); }
QLabel[kit="badge"] { border-radius: 8px; min-width: 16px; max-height: 16px; padding: 0px 4px; background: var(accent.background, primary.background, foreground); color: var(accent.foreground, primary.foreground, background); }
QScrollBar:vertical { width: 8px; margin: 0px; }
QScrollBar:horizontal { height: 8px; margin: 0px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QWidget[kit="settings-row"] { border-bottom: 1px solid var(table.row.border, border); min-height: @row@px; }
)";

// The QPointer turns null when its object is destroyed, which is how a dead listener is
// recognised; nobody has to unregister.
struct Listener {
    QPointer<QObject> context;
    std::function<void()> changed;
};

// `style` and `metrics` describe the same density: apply_style replaces both together, and nothing
// else writes them.
struct State {
    StyleState style;
    Metrics metrics = metrics_for(Density::Regular);
    std::vector<Listener> listeners;
    // Listeners of gone widgets are dropped once the list doubles: rows built and dropped while scrolling add many.
    std::size_t prune_at = 256;
};

// The sheet a widget renders at every style change; a child of the widget, found again by its name.
constexpr const char* kThemedSheetName = "kit-themed-sheet";

// Owned by the widget it styles, so the reference cannot outlive its target. The function is empty
// until set() has run, and apply() must not come before that.
class ThemedSheet : public QObject {
public:
    explicit ThemedSheet(QWidget& widget) : QObject(&widget), m_widget(widget) { setObjectName(kThemedSheetName); }
    void set(std::function<QString()> sheet) {
        m_sheet = std::move(sheet);
        apply();
    }
    // Goes through set_sheet, so a theme change that renders the same text costs no new polish.
    void apply() { set_sheet(m_widget, m_sheet()); }

private:
    QWidget& m_widget;
    std::function<QString()> m_sheet;
};

// Built on the first call, so code that runs during static initialisation can use it too.
State& state() {
    static State s;
    return s;
}

// Fills in the @name@ tokens of a template. With the compact metrics "padding: @pady@px @padx@px"
// becomes "padding: 3px 8px". A token that is not in the table stays in the text as it is.
std::string with_metrics(std::string_view text, const Metrics& m) {
    const std::pair<std::string_view, int> values[] = {
        {"@padx@", m.padding_x}, {"@pady@", m.padding_y}, {"@control@", m.control_height},
        {"@row@", m.row_height}, {"@radius@", m.radius},
    };
    std::string out(text);
    for (const auto& [token, value] : values) {
        const std::string number = std::to_string(value);
        // The search goes on after the inserted number, so each pass moves forward through the
        // text and replaced text is not scanned again for this token.
        for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + number.size())) {
            out.replace(pos, token.size(), number);
        }
    }
    return out;
}

namespace readable = windows::readability;

readable::Rgb rgb_of(const QColor& colour) {
    return {colour.red(), colour.green(), colour.blue()};
}

// The surfaces texts stand on, of those the theme sets.
std::vector<QColor> text_surfaces(const ui::ThemeColors& colors) {
    // Roles the theme leaves out are skipped, so the list can be empty; legible_on_all then
    // returns its ink unchanged.
    std::vector<QColor> out;
    for (const std::string_view name : {"background", "panel.background", "popover.background", "muted.background",
                                        "secondary.background", "list.even.background"}) {
        if (auto found = colors.roles.find(name); found != colors.roles.end()) {
            out.push_back(found->second);
        }
    }
    return out;
}

// Each surface starts from the ink the one before it left, so the adjustments add up in the order
// of the list.
QColor legible_on_all(QColor ink, const std::vector<QColor>& surfaces) {
    for (const QColor& surface : surfaces) {
        ink = legible(ink, surface);
    }
    return ink;
}

// The status and accent colours paint fills and marks as the theme gives them; as text they need "<role>.text", the
// same hue made to read on every surface.
ui::ThemeColors with_text_roles(ui::ThemeColors colors) {
    // Collected once before any role is added; the derived roles are not among the surfaces.
    const std::vector<QColor> surfaces = text_surfaces(colors);
    for (const std::string_view name : {"base.red", "base.green", "base.yellow", "base.blue", "link.foreground"}) {
        if (auto found = colors.roles.find(name); found != colors.roles.end()) {
            colors.roles[std::string(name) + ".text"] = legible_on_all(found->second, surfaces);
        }
    }
    // A danger fill carries its own text colour: the fill gives way, the text stays white.
    const auto fill = colors.roles.find("danger.background");
    const auto text = colors.roles.find("danger.foreground");
    if (fill != colors.roles.end() && text != colors.roles.end()) {
        // The arguments trade places here: the fill is passed as the ink and the text colour as
        // what lies behind it, so the fill is what moves. It is stored under a new name, which
        // leaves "danger.background" as the theme gave it for borders and marks.
        colors.roles["danger.fill"] = legible(fill->second, text->second);
    }
    return colors;
}

}  // namespace

// The result is opaque, as a QColor built from three channels has full alpha. The alpha of `below`
// is dropped by rgb_of, hence the need for an opaque colour there.
QColor over(const QColor& top, const QColor& below) {
    const auto mixed = readable::over({top.red(), top.green(), top.blue(), top.alpha()}, rgb_of(below));
    return {mixed.r, mixed.g, mixed.b};
}

QColor legible(const QColor& ink, const QColor& behind, int text_px) {
    // Contrast is worked out between opaque colours, so a translucent surface is first flattened
    // onto the background of the theme in force.
    const QColor ground = behind.alpha() < 255 ? over(behind, role("background")) : behind;
    // Small glyphs are smoothed at their edges and seldom cover a whole pixel, so they look lighter than their ink:
    // the ink is aimed a fifth above the ratio.
    constexpr double kSmoothing = 1.2;
    // The factor applies to the ratio required for this text size: a requirement of 4.5, for
    // example, would be aimed at 5.4.
    const auto out =
        readable::legible_on(rgb_of(ink), rgb_of(ground), readable::required_contrast(text_px) * kSmoothing);
    QColor colour(out.r, out.g, out.b);
    // The contrast step sees only red, green and blue, so the ink's own alpha is put back
    // afterwards.
    colour.setAlpha(ink.alpha());
    return colour;
}

QColor legible(const QColor& ink) {
    return legible_on_all(ink, text_surfaces(state().style.colors));
}

// Starts from an ink that already suits the bare surfaces, then adjusts it for every pairing of
// surface and alpha: three surfaces and two alphas make six further passes. Each alpha replaces
// the one `tint` came with and does not multiply it. With no alphas the result is the same as
// legible(ink).
QColor legible_on_tint(const QColor& ink, const QColor& tint, std::initializer_list<double> alphas) {
    QColor out = legible(ink);
    for (const QColor& surface : text_surfaces(state().style.colors)) {
        for (const double alpha : alphas) {
            QColor layer = tint;
            layer.setAlphaF(alpha);
            out = legible(out, over(layer, surface));
        }
    }
    return out;
}

// Regular leaves the switch and takes the default member values of Metrics, so those defaults are
// the regular density and changing them changes it. A value outside the enumeration ends there
// too.
Metrics metrics_for(Density density) {
    switch (density) {
        case Density::Compact:
            return Metrics{
                .padding_x = 8, .padding_y = 3, .control_height = 26, .row_height = 28, .gap = 4, .radius = 5};
        case Density::Comfy:
            return Metrics{
                .padding_x = 16, .padding_y = 9, .control_height = 38, .row_height = 46, .gap = 12, .radius = 8};
        case Density::Regular:
            break;
    }
    return Metrics{};
}

// A reference to the live state: after the next apply_style it shows the new theme, so copy what
// has to stay as it was.
const StyleState& style() {
    return state().style;
}

const Metrics& metrics() {
    return state().metrics;
}

// Resolved through a plain Ink at full share, so a translucent role keeps its alpha and no
// contrast adjustment is made.
QColor role(std::initializer_list<std::string_view> names) {
    return Ink(names).colour();
}

// Starts from the application font, so whatever is not set here, such as italics, carries over.
// The generic family name and the style hint are chosen by the same test and have to agree.
// `pixel_size` must be above zero, as Qt refuses other values.
QFont title_font(int pixel_size, int weight) {
    QFont font = QApplication::font();
    font.setStyleHint(state().style.title_font == TitleFont::Serif ? QFont::Serif : QFont::SansSerif);
    font.setFamilies(
        {state().style.title_font == TitleFont::Serif ? QStringLiteral("serif") : QStringLiteral("sans-serif")});
    font.setPixelSize(pixel_size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The kit's rules come after the shared template, so between rules of equal specificity the kit's
// win. The colours pass through with_text_roles because the kit's rules name derived roles such as
// "base.green.text" and "danger.fill".
Result<std::string> style_sheet(const ui::ThemeColors& colors, Density density) {
    std::string sheet(ui::default_style_template());
    sheet += with_metrics(kKitTemplate, metrics_for(density));
    return ui::render_style_sheet(sheet, with_text_roles(colors));
}

Result<Ok> apply_style(QApplication& app, const ui::ThemeColors& colors, Density density, TitleFont title_font) {
    // Rendered before anything is stored: on failure the function returns with the old state,
    // palette and sheet still in place.
    auto sheet = style_sheet(colors, density);
    if (!sheet) {
        return err(sheet.error());
    }
    // The state has to be in place before the palette and sheet are set, because those make
    // widgets handle style events at once, and handlers such as TextInput::eventFilter read inks
    // from it.
    State& s = state();
    s.style = StyleState{with_text_roles(colors), density, title_font};
    s.metrics = metrics_for(density);
    QApplication::setPalette(ui::theme_palette(
        colors, QApplication::style() != nullptr ? QApplication::style()->standardPalette() : QPalette()));
    app.setStyleSheet(QString::fromStdString(*sheet));
    std::erase_if(s.listeners, [](const Listener& l) { return l.context.isNull(); });
    // Runs over a copy: a callback may call on_style_change, which can prune or reallocate the
    // stored list in the middle of the loop. Listeners added meanwhile are first called at the
    // next style change.
    const auto listeners = s.listeners;
    for (const auto& listener : listeners) {
        // Checked again for each one, since an earlier callback may have deleted this context.
        if (!listener.context.isNull()) {
            listener.changed();
        }
    }
    return Ok{};
}

// Only registers: `changed` is not called now, so a caller that needs the current look must apply
// it itself.
void on_style_change(QObject* context, std::function<void()> changed) {
    State& s = state();
    if (s.listeners.size() >= s.prune_at) {
        std::erase_if(s.listeners, [](const Listener& l) { return l.context.isNull(); });
        // The threshold follows the survivors: with 200 left it becomes 400, with 100 left it
        // stays at 256. Scans thus grow rarer as the list grows, and a registration stays cheap on
        // average.
        s.prune_at = std::max<std::size_t>(256, 2 * s.listeners.size());
    }
    s.listeners.push_back({QPointer<QObject>(context), std::move(changed)});
}

QColor Ink::colour() const {
    // A faded text ink is faded only as far as it still reads.
    const auto as_text = [this](const QColor& colour) {
        // Laying the colour over the background uses up its alpha, so a faded ink turns into an
        // opaque, paler colour, and that colour is then adjusted for contrast. In the other order
        // the fading would undo the adjustment.
        return m_text ? legible(over(colour, role("background"))) : colour;
    };
    if (m_roles.empty()) {
        return as_text(m_fixed);
    }
    const auto& roles = state().style.colors.roles;
    QColor colour(Qt::black);
    // The order of the names is the order of preference; the search stops at the first role the
    // theme sets, and black remains when there is none.
    for (const auto name : m_roles) {
        if (auto found = roles.find(name); found != roles.end()) {
            colour = found->second;
            break;
        }
    }
    // The share multiplies the role's own alpha: a role at 0.8 with a share of 0.5 ends at 0.4.
    colour.setAlphaF(colour.alphaF() * m_alpha);
    return as_text(colour);
}

void set_themed_sheet(QWidget& widget, std::function<QString()> sheet) {
    // The cast rests on the object name alone, so no other direct child of the widget may carry
    // it. Only direct children are searched, or a sheet belonging to a nested widget could be
    // taken for this one's.
    auto* themed = static_cast<ThemedSheet*>(widget.findChild<QObject*>(kThemedSheetName, Qt::FindDirectChildrenOnly));
    if (themed == nullptr) {
        themed = new ThemedSheet(widget);
        // Registered once per widget, when its ThemedSheet is made; later calls only swap the
        // function. The ThemedSheet is its own context, so the listener dies with the widget and
        // the captured pointer is not used after that.
        on_style_change(themed, [themed] { themed->apply(); });
    }
    themed->set(std::move(sheet));
}

void set_sheet(QWidget& widget, const QString& sheet) {
    // Compares the text only, so a sheet that differs in nothing but spacing is still set anew.
    if (widget.styleSheet() != sheet) {
        widget.setStyleSheet(sheet);
    }
}

void set_text_ink(QWidget& widget, Ink ink) {
    // The lambda keeps the Ink and not its colour, so every run looks up the roles again. It
    // shares the widget's one themed sheet, so it replaces a sheet set earlier through
    // set_themed_sheet.
    set_themed_sheet(widget, [ink = std::move(ink)] { return color_css(ink.colour()); });
}

// Alpha is written as a fraction from 0 to 1, unlike the channels from 0 to 255: opaque red gives
// "rgba(255, 0, 0, 1)".
QString rgba_css(const QColor& colour) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

// A whole declaration with its semicolon, so it can serve as a widget's entire sheet, as
// set_text_ink uses it, or be joined with further declarations.
QString color_css(const QColor& colour) {
    return QString("color: rgba(%1, %2, %3, %4);")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

}  // namespace halvet::kit
