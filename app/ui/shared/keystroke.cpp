/*
 * Turns a keystroke text into a QKeySequence on two levels: parse_keystroke splits at spaces, and
 * parse_stroke separates one stroke's key from its modifiers and looks both up in fixed tables.
 * The first stroke that fails ends the parse, and its message is wrapped with the whole text.
 */
#include "app/ui/shared/keystroke.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet::ui {
namespace {

// Several names share one flag, so a stroke that combines two of them, such as "secondary-ctrl-n",
// is refused as a repeat.
std::optional<Qt::KeyboardModifier> modifier_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Qt::KeyboardModifier>, 7> kModifiers = {{
        {"secondary", Qt::ControlModifier},
        {"ctrl", Qt::ControlModifier},
        {"shift", Qt::ShiftModifier},
        {"alt", Qt::AltModifier},
        {"cmd", Qt::MetaModifier},
        {"super", Qt::MetaModifier},
        {"meta", Qt::MetaModifier},
    }};
    for (const auto& [text, modifier] : kModifiers) {
        if (text == name) {
            return modifier;
        }
    }
    return std::nullopt;
}

std::optional<Qt::Key> key_named(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') {
            // Qt numbers the letter keys in sequence: 'c' gives Key_A + 2, which is Key_C.
            return static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
        }
        if (c >= '0' && c <= '9') {
            return static_cast<Qt::Key>(Qt::Key_0 + (c - '0'));
        }
        static constexpr std::array<std::pair<char, Qt::Key>, 11> kPunctuation = {{
            {',', Qt::Key_Comma},
            {'.', Qt::Key_Period},
            {'/', Qt::Key_Slash},
            {';', Qt::Key_Semicolon},
            {'\'', Qt::Key_Apostrophe},
            {'[', Qt::Key_BracketLeft},
            {']', Qt::Key_BracketRight},
            {'\\', Qt::Key_Backslash},
            {'`', Qt::Key_QuoteLeft},
            {'=', Qt::Key_Equal},
            {'-', Qt::Key_Minus},
        }};
        for (const auto& [text, key] : kPunctuation) {
            if (text == c) {
                return key;
            }
        }
        // One-character names end here, so a plain "f" is the letter key and the function-key test
        // below sees longer names only.
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, Qt::Key>, 14> kNamed = {{
        {"enter", Qt::Key_Return},
        {"escape", Qt::Key_Escape},
        {"tab", Qt::Key_Tab},
        {"space", Qt::Key_Space},
        {"backspace", Qt::Key_Backspace},
        {"delete", Qt::Key_Delete},
        {"up", Qt::Key_Up},
        {"down", Qt::Key_Down},
        {"left", Qt::Key_Left},
        {"right", Qt::Key_Right},
        {"home", Qt::Key_Home},
        {"end", Qt::Key_End},
        {"pageup", Qt::Key_PageUp},
        {"pagedown", Qt::Key_PageDown},
    }};
    for (const auto& [text, key] : kNamed) {
        if (text == name) {
            return key;
        }
    }
    // Refusing a leading zero leaves each function key one spelling: "f5" but not "f05". The whole
    // rest must be the number, so "f1x" fails, and "f12" gives Key_F1 + 11.
    if (name.size() >= 2 && name[0] == 'f' && name[1] != '0') {
        int number = 0;
        const auto* end = name.data() + name.size();
        const auto [ptr, ec] = std::from_chars(name.data() + 1, end, number);
        if (ec == std::errc() && ptr == end && number >= 1 && number <= 24) {
            return static_cast<Qt::Key>(Qt::Key_F1 + (number - 1));
        }
    }
    return std::nullopt;
}

Result<QKeyCombination> parse_stroke(std::string_view stroke) {
    if (stroke.empty()) {
        return err("empty keystroke");
    }
    // The key is what follows the last "-"; a trailing "--" names the minus key itself.
    std::string_view key_text;
    std::string_view modifiers_text;
    // Must come first: the general split below would find the hyphen at position 0 and report a
    // missing key.
    if (stroke == "-") {
        key_text = stroke;
    } else if (stroke.size() >= 2 && stroke.ends_with("--")) {
        key_text = "-";
        // Drops the joining hyphen together with the key: "ctrl--" leaves "ctrl".
        modifiers_text = stroke.substr(0, stroke.size() - 2);
        if (modifiers_text.empty()) {
            return err("missing modifier before \"-\"");
        }
    } else {
        // "secondary-shift-n" splits into the key "n" and the modifiers "secondary-shift".
        const auto dash = stroke.rfind('-');
        if (dash == std::string_view::npos) {
            key_text = stroke;
        } else {
            key_text = stroke.substr(dash + 1);
            modifiers_text = stroke.substr(0, dash);
            if (key_text.empty()) {
                return err("missing key");
            }
        }
    }
    Qt::KeyboardModifiers modifiers;
    while (!modifiers_text.empty()) {
        const auto dash = modifiers_text.find('-');
        // For the last modifier `dash` is npos, and substr then takes all that remains.
        const auto name = modifiers_text.substr(0, dash);
        modifiers_text = dash == std::string_view::npos ? std::string_view() : modifiers_text.substr(dash + 1);
        // A hyphen with nothing after it, as in "ctrl--n", whose modifier text is "ctrl-". Without
        // this test the loop would simply end and accept the stroke as Ctrl+N.
        if (dash != std::string_view::npos && modifiers_text.empty()) {
            return err("empty modifier");
        }
        const auto modifier = modifier_named(name);
        if (!modifier) {
            return errf("unknown modifier \"{}\"", name);
        }
        // Compares flags, not names, so aliases count as repeats too.
        if (modifiers.testFlag(*modifier)) {
            return errf("repeated modifier \"{}\"", name);
        }
        modifiers |= *modifier;
    }
    const auto key = key_named(key_text);
    if (!key) {
        return errf("unknown key \"{}\"", key_text);
    }
    return QKeyCombination(modifiers, *key);
}

}  // namespace

Result<QKeySequence> parse_keystroke(std::string_view text) {
    std::vector<QKeyCombination> strokes;
    std::string_view rest = text;
    while (true) {
        const auto space = rest.find(' ');
        // Exactly one space separates strokes: a doubled, leading or trailing space yields an
        // empty stroke, which parse_stroke refuses, as it does an empty text.
        auto stroke = parse_stroke(rest.substr(0, space));
        if (!stroke) {
            return errf("keystroke \"{}\": {}", text, stroke.error());
        }
        strokes.push_back(*stroke);
        if (space == std::string_view::npos) {
            break;
        }
        rest = rest.substr(space + 1);
    }
    // QKeySequence holds at most four strokes. The count is tested after the loop, so a malformed
    // fifth stroke is reported as such first.
    if (strokes.size() > 4) {
        return errf("keystroke \"{}\": more than four strokes", text);
    }
    // Pads with "no key", where QKeySequence stops counting: "ctrl-k ctrl-s" fills two places and
    // gives a sequence of length two.
    strokes.resize(4, QKeyCombination::fromCombined(0));
    return QKeySequence(strokes[0], strokes[1], strokes[2], strokes[3]);
}

}  // namespace halvet::ui
