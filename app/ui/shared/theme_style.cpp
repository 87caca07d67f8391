/*
 * Turns a theme's named colour roles into the look of the whole application. Colour text is parsed
 * into QColor values, the roles that a theme sets are copied into a QPalette, and a style sheet is
 * rendered by filling in the var() entries of a template. apply_theme_colors joins the last two
 * steps and renders first, so a theme that lacks a needed role changes nothing on screen. No state
 * is kept between calls.
 */
#include "app/ui/shared/theme_style.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace halvet::ui {
namespace {

// std::from_chars stops at the first character that is not a hex digit and still reports success,
// so the end pointer is compared too. For "1g" it reads 1 and stops before the g, and the result
// is nullopt.
std::optional<int> hex_byte(std::string_view two) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
    if (ec != std::errc() || ptr != two.data() + two.size()) {
        return std::nullopt;
    }
    return value;
}

// Opaque colours take the short #rrggbb form. Others carry alpha as a number from 0 to 255, which
// Qt style sheets accept, so half transparent black becomes rgba(0, 0, 0, 128).
std::string css_color(const QColor& color) {
    if (color.alpha() == 255) {
        return color.name(QColor::HexRgb).toStdString();
    }
    return fmt::format("rgba({}, {}, {}, {})", color.red(), color.green(), color.blue(), color.alpha());
}

}  // namespace

Result<QColor> parse_theme_color(std::string_view text) {
    if (!text.starts_with('#') || (text.size() != 7 && text.size() != 9)) {
        return errf("theme colour \"{}\": expected #rrggbb or #rrggbbaa", text);
    }
    // Alpha starts at 255, so a six-digit colour, which never writes the fourth channel, comes out
    // opaque.
    std::array<int, 4> channels = {0, 0, 0, 255};
    // Each turn reads two digits after the '#'. Seven characters give three turns and nine give
    // four, so the index stays inside the array. "#1d2021" becomes 29, 32, 33 with alpha 255.
    for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
        const auto value = hex_byte(text.substr(1 + i * 2, 2));
        if (!value) {
            return errf("theme colour \"{}\": not hexadecimal", text);
        }
        channels[i] = *value;
    }
    return QColor(channels[0], channels[1], channels[2], channels[3]);
}

QPalette theme_palette(const ThemeColors& theme, QPalette base) {
    // Palette role <- the first theme role that is set.
    static const std::array<std::pair<QPalette::ColorRole, std::array<std::string_view, 2>>, 14> kMap = {{
        {QPalette::Window, {"background", ""}},
        {QPalette::WindowText, {"foreground", ""}},
        {QPalette::Base, {"background", ""}},
        {QPalette::AlternateBase, {"list.even.background", "muted.background"}},
        {QPalette::Text, {"foreground", ""}},
        {QPalette::Button, {"secondary.background", "background"}},
        {QPalette::ButtonText, {"secondary.foreground", "foreground"}},
        {QPalette::Highlight, {"list.active.background", "primary.background"}},
        {QPalette::HighlightedText, {"foreground", ""}},
        {QPalette::ToolTipBase, {"popover.background", "background"}},
        {QPalette::ToolTipText, {"popover.foreground", "foreground"}},
        {QPalette::PlaceholderText, {"muted.foreground", ""}},
        {QPalette::Link, {"link.foreground", "primary.background"}},
        {QPalette::Mid, {"border", ""}},
    }};
    for (const auto& [role, names] : kMap) {
        for (const auto name : names) {
            // Rows with a single choice pad the second slot with an empty name, which is passed
            // over instead of being looked up.
            if (name.empty()) {
                continue;
            }
            if (auto found = theme.roles.find(name); found != theme.roles.end()) {
                // QPalette::All writes the active, inactive and disabled groups alike. The break
                // keeps the first role found from being overwritten by its fallback; when neither
                // name is set, the colour from `base` stays.
                base.setColor(QPalette::All, role, found->second);
                break;
            }
        }
    }
    return base;
}

Result<std::string> render_style_sheet(std::string_view style_template, const ThemeColors& theme) {
    std::string out;
    out.reserve(style_template.size());
    std::size_t pos = 0;
    while (true) {
        // `pos` marks the end of what has been copied so far. Each turn handles one var(), and the
        // text after the last one is appended as it stands. An error return drops the partly built
        // sheet.
        const auto start = style_template.find("var(", pos);
        if (start == std::string_view::npos) {
            out.append(style_template.substr(pos));
            return out;
        }
        // The list ends at the first ')', so a role name cannot contain a parenthesis.
        const auto end = style_template.find(')', start);
        if (end == std::string_view::npos) {
            return errf("style sheet: unclosed var( at offset {}", start);
        }
        // var(a, b): the first of the listed roles that the theme sets.
        std::string_view roles = style_template.substr(start + 4, end - start - 4);
        const QColor* color = nullptr;
        while (color == nullptr && !roles.empty()) {
            const auto comma = roles.find(',');
            // Without a comma the count is npos and substr takes the whole remainder. For
            // "popover.background, background" in a theme that sets only the second, the first
            // turn misses, the second trims the leading space and finds "background".
            auto role = roles.substr(0, comma);
            roles = comma == std::string_view::npos ? std::string_view() : roles.substr(comma + 1);
            while (!role.empty() && role.front() == ' ') {
                role.remove_prefix(1);
            }
            while (!role.empty() && role.back() == ' ') {
                role.remove_suffix(1);
            }
            // The map's std::less<> comparator lets a string_view be looked up without building a
            // string. `color` points into the theme's map, which is not changed while rendering.
            if (auto found = theme.roles.find(role); found != theme.roles.end()) {
                color = &found->second;
            }
        }
        if (color == nullptr) {
            return errf("style sheet: theme \"{}\" sets none of the colour roles \"{}\"", theme.name,
                        style_template.substr(start + 4, end - start - 4));
        }
        out.append(style_template.substr(pos, start - pos));
        out.append(css_color(*color));
        pos = end + 1;
    }
}

// The order inside each var() is the order of preference. A theme with no primary roles gets an
// inverted primary button: its foreground as the fill and its background as the text.
std::string_view default_style_template() {
    return R"(QToolTip { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); }
QMenu { background: var(popover.background, background); color: var(popover.foreground, foreground); border: 1px solid var(border); }
QMenu::item:selected { background: var(list.hover.background, muted.background, border); }
QLineEdit, QPlainTextEdit, QTextEdit { border: 1px solid var(input.border, border); border-radius: 6px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: var(ring, primary.background, border); }
QScrollBar { background: var(scrollbar.background, background); }
QScrollBar::handle { background: var(scrollbar.thumb.background, border); border-radius: 4px; }
QPushButton[variant="primary"] { background: var(primary.background, foreground); color: var(primary.foreground, background); }
QPushButton[variant="primary"]:hover { background: var(primary.hover.background, primary.background, foreground); }
QPushButton[variant="danger"] { background: var(danger.fill, danger.background, base.red, foreground); color: var(danger.foreground, background); }
)";
}

Result<Ok> apply_theme_colors(QApplication& app, const ThemeColors& theme) {
    auto sheet = render_style_sheet(default_style_template(), theme);
    if (!sheet) {
        return err(sheet.error());
    }
    // Starts from the style's standard palette, not the application's current one, so a colour set
    // by the previous theme does not linger when the new theme leaves that role out.
    QApplication::setPalette(
        theme_palette(theme, QApplication::style() != nullptr ? QApplication::style()->standardPalette() : QPalette()));
    app.setStyleSheet(QString::fromStdString(*sheet));
    return Ok{};
}

}  // namespace halvet::ui
