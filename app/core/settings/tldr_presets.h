// The TL;DR presets manager of the Model page: the effective list (the user's presets, or the two built-in ones
// while none are stored), the editor of one preset, and its operations as pure rules over the stored list. Every
// change stores the whole effective list, so the first one writes the built-ins too, named in the locale of that
// moment.
//
//   TldrEditor editor;
//   if (begin_tldr_edit(prefs.tldr_prompts, 1, editor)) ...;           // fields filled, editor open on 1
//   if (auto list = save_tldr(prefs.tldr_prompts, editor)) store(*list);
//   TldrManager shown = tldr_manager(prefs.tldr_prompts, editor);       // rows and element ids
//
// Pure functions (texts in the current locale); any thread.
#pragma once

#include "app/core/shell/preferences.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace halvet::settings {

// The editor's state, kept by the view across renders.
struct TldrEditor {
    std::optional<std::size_t> editing_tldr;
    std::string tldr_name_input;
    std::string tldr_body_input;

    friend bool operator==(const TldrEditor&, const TldrEditor&) = default;
};

// The multi-line instruction field shows between these many rows, growing with its text.
inline constexpr int kTldrBodyMinRows = 4;
inline constexpr int kTldrBodyMaxRows = 12;

std::vector<TldrPrompt> effective_tldr_prompts(const std::vector<TldrPrompt>& stored);
// The first built-in preset's instruction: new presets, Reset, and the stand-in for a blank instruction.
std::string builtin_default_tldr_instruction();

// Opens the editor on `index` of the effective list; false (nothing changed) when there is no such preset.
bool begin_tldr_edit(const std::vector<TldrPrompt>& stored, std::size_t index, TldrEditor& editor);
// The list to store with the edited preset replaced, and the editor closed; none when no editor is open or its index
// is gone (the editor then stays open).
std::optional<std::vector<TldrPrompt>> save_tldr(const std::vector<TldrPrompt>& stored, TldrEditor& editor);
// The list to store without the preset at `index`, the editor closed; none for index 0 or an index not in the list.
std::optional<std::vector<TldrPrompt>> delete_tldr(const std::vector<TldrPrompt>& stored, std::size_t index,
                                                   TldrEditor& editor);
// The effective list with "New prompt" appended, and the editor open on it.
std::vector<TldrPrompt> add_tldr(const std::vector<TldrPrompt>& stored, TldrEditor& editor);

struct TldrRow {
    std::size_t index = 0;
    bool editing = false;
    std::string name;       // as stored
    std::string preview;    // the instruction, or the default one when it is blank
    std::string edit_id;    // "tldr-edit-{}"
    std::string delete_id;  // "tldr-del2-{}" from index 1 on, else empty
    // The editor's buttons when `editing`.
    std::string save_id;
    std::string cancel_id;
    std::string reset_id;          // index 0 only
    std::string editor_delete_id;  // "tldr-del-{}" from index 1 on

    friend bool operator==(const TldrRow&, const TldrRow&) = default;
};

struct TldrManager {
    std::vector<TldrRow> rows;
    std::string edit_label, delete_label, save_label, cancel_label, reset_label, add_label;
    std::string name_placeholder, body_placeholder;

    friend bool operator==(const TldrManager&, const TldrManager&) = default;
};

TldrManager tldr_manager(const std::vector<TldrPrompt>& stored, const TldrEditor& editor);

}  // namespace halvet::settings
