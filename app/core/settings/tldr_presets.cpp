/*
 * Turns the stored preset list and the editor's state into rows for the widgets, and turns an edit
 * into a new list. Opening, saving, deleting, adding and drawing all start from the effective
 * list, so an index taken from a drawn row means the same preset in the edit functions. Nothing is
 * stored here: the caller must store a returned list before the next call can see the change.
 */
#include "app/core/settings/tldr_presets.h"

#include "app/core/i18n/i18n.h"
#include "app/core/summaries/prompts.h"
#include "base/text.h"

#include <fmt/format.h>

namespace halvet::settings {
namespace {

// Trimming serves only the blank test: "   " gives the built-in text, while "  Be brief " comes
// back with its spaces.
std::string instruction_or_default(const std::string& instruction) {
    return text::trim(instruction).empty() ? builtin_default_tldr_instruction() : instruction;
}

}  // namespace

std::vector<TldrPrompt> effective_tldr_prompts(const std::vector<TldrPrompt>& stored) {
    return stored.empty() ? summaries::builtin_tldr_prompts() : stored;
}

std::string builtin_default_tldr_instruction() {
    const std::vector<TldrPrompt> builtin = summaries::builtin_tldr_prompts();
    // Calling front() on an empty vector is undefined, hence the test.
    return builtin.empty() ? std::string() : builtin.front().instruction;
}

bool begin_tldr_edit(const std::vector<TldrPrompt>& stored, std::size_t index, TldrEditor& editor) {
    const std::vector<TldrPrompt> list = effective_tldr_prompts(stored);
    // Checked before any field is written, so a refused index leaves an edit in progress
    // untouched.
    if (index >= list.size()) {
        return false;
    }
    editor.tldr_name_input = list[index].name;
    // A blank instruction opens as the built-in text, so saving without typing stores that text in
    // place of the blank.
    editor.tldr_body_input = instruction_or_default(list[index].instruction);
    editor.editing_tldr = index;
    return true;
}

std::optional<std::vector<TldrPrompt>> save_tldr(const std::vector<TldrPrompt>& stored, TldrEditor& editor) {
    if (!editor.editing_tldr) {
        return std::nullopt;
    }
    std::string name(text::trim(editor.tldr_name_input));
    if (name.empty()) {
        name = i18n::tr("settings.tldr.default_name");
    }
    std::vector<TldrPrompt> list = effective_tldr_prompts(stored);
    const std::size_t index = *editor.editing_tldr;
    // The list may have shrunk since the editor opened: index 2 with two presets left gives none.
    // Returning before the reset keeps the editor open with the typed text.
    if (index >= list.size()) {
        return std::nullopt;
    }
    // The instruction exactly as typed: spaces and line breaks are the user's.
    list[index] = TldrPrompt{std::move(name), editor.tldr_body_input};
    editor.editing_tldr.reset();
    return list;
}

std::optional<std::vector<TldrPrompt>> delete_tldr(const std::vector<TldrPrompt>& stored, std::size_t index,
                                                   TldrEditor& editor) {
    // The default preset stays.
    if (index == 0) {
        return std::nullopt;
    }
    std::vector<TldrPrompt> list = effective_tldr_prompts(stored);
    if (index >= list.size()) {
        return std::nullopt;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // Later presets move down by one, so an open index could now mean another preset: after
    // deleting 1, index 2 is the former 3.
    editor.editing_tldr.reset();
    return list;
}

std::vector<TldrPrompt> add_tldr(const std::vector<TldrPrompt>& stored, TldrEditor& editor) {
    // The editor's new index fits the returned list, not `stored`: with two presets it is 2, valid
    // once the caller has stored the result. Text typed in an editor already open is replaced.
    std::vector<TldrPrompt> list = effective_tldr_prompts(stored);
    list.push_back(TldrPrompt{i18n::tr("settings.tldr.new_name"), builtin_default_tldr_instruction()});
    // The new last entry always exists, so the edit always begins.
    (void)begin_tldr_edit(list, list.size() - 1, editor);
    return list;
}

TldrManager tldr_manager(const std::vector<TldrPrompt>& stored, const TldrEditor& editor) {
    using i18n::tr;
    TldrManager manager{.rows = {},
                        .edit_label = tr("settings.tldr.edit"),
                        .delete_label = tr("settings.tldr.delete"),
                        .save_label = tr("settings.tldr.save"),
                        .cancel_label = tr("settings.tldr.cancel"),
                        .reset_label = tr("settings.tldr.reset"),
                        .add_label = tr("settings.tldr.add"),
                        .name_placeholder = tr("settings.tldr.name_placeholder"),
                        .body_placeholder = tr("settings.tldr.body_placeholder")};
    const std::vector<TldrPrompt> list = effective_tldr_prompts(stored);
    for (std::size_t i = 0; i < list.size(); ++i) {
        TldrRow row;
        row.index = i;
        // An empty optional equals no index, so with the editor closed no row is editing.
        row.editing = editor.editing_tldr == i;
        row.name = list[i].name;
        row.preview = instruction_or_default(list[i].instruction);
        if (row.editing) {
            row.save_id = fmt::format("tldr-save-{}", i);
            row.cancel_id = fmt::format("tldr-cancel-{}", i);
            // The first preset gets Reset where the others get Delete, matching delete_tldr, which
            // refuses index 0.
            if (i == 0) {
                row.reset_id = fmt::format("tldr-reset-{}", i);
            } else {
                row.editor_delete_id = fmt::format("tldr-del-{}", i);
            }
        } else {
            row.edit_id = fmt::format("tldr-edit-{}", i);
            if (i > 0) {
                row.delete_id = fmt::format("tldr-del2-{}", i);
            }
        }
        manager.rows.push_back(std::move(row));
    }
    return manager;
}

}  // namespace halvet::settings
