// Thread-safe (pure). Keystroke texts as the key bindings write them, parsed into QKeySequences.
//
//   auto keys = ui::parse_keystroke("secondary-shift-n");   // Ctrl+Shift+N on Linux
//   if (!keys) log(keys.error());                          // "keystroke \"secondary-N\": unknown key \"N\""
//
// Modifiers and the key are joined by "-"; up to four strokes are separated by spaces. "secondary" is the platform's
// command modifier (Ctrl on Linux); "ctrl" is Ctrl itself; "cmd" and "super" are the Super key (Qt's Meta), the
// nearest Linux key to the Command key; "alt" and "shift" as named. Keys are lower-case letters, digits, punctuation
// (",", ".", "/", ";", "'", "[", "]", "\\", "`", "=", "-") and named keys ("enter", "escape", "tab", "space",
// "backspace", "delete", "up", "down", "left", "right", "home", "end", "pageup", "pagedown", "f1" to "f24").
#pragma once

#include "base/result.h"

#include <QtGui/QKeySequence>

#include <string_view>

namespace halvet::ui {

Result<QKeySequence> parse_keystroke(std::string_view text);

}  // namespace halvet::ui
