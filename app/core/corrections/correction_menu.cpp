/*
 * Turns a row's context into a list of menu entries, each with its text and, if clickable, a
 * callback. Nothing is changed while the list is built: a callback acts only when it is run with a
 * CorrectionMenuActions, which either does the work itself or hands out the corrections object.
 */
#include "app/core/corrections/correction_menu.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

namespace halvet {

namespace {

// Falls back to the key when there is no translation, so an entry never loses its text to a
// missing one.
std::string text_of(std::string_view locale, std::string_view key) {
    return std::string(i18n::try_translate(locale, key).value_or(key));
}

}  // namespace

std::vector<CorrectionMenuEntry> speaker_correction_menu(const SpeakerCorrectionContext& context,
                                                         std::string_view locale) {
    // The callbacks capture these copies by value, so they still work after the context is gone.
    const std::string key = context.speaker_key;
    const std::uint32_t seq = context.turn_seq;
    std::vector<CorrectionMenuEntry> entries;
    entries.push_back({CorrectionMenuKind::Title, text_of(locale, "detail.speaker_menu_title"), {}, {}});
    // The callback takes only the person's id along; whether the suggestion still holds is checked
    // when it runs.
    if (const auto& suggestion = context.identity_suggestion) {
        const i18n::PlaceholderValue name{"name", suggestion->person_name};
        entries.push_back({CorrectionMenuKind::ConfirmSuggestion,
                           i18n::fill_placeholders(text_of(locale, "detail.confirm_identity_suggestion"), {&name, 1}),
                           [key, person = suggestion->person_id](CorrectionMenuActions& actions) {
                               actions.confirm_identity_suggestion(key, person);
                           },
                           {}});
    }
    entries.push_back({CorrectionMenuKind::Rename,
                       text_of(locale, "detail.rename_speaker"),
                       [key, seq](CorrectionMenuActions& actions) { actions.rename_from_row(key, seq, true); },
                       {}});
    if (context.has_display_name) {
        entries.push_back(
            {CorrectionMenuKind::RestoreDefaultName,
             text_of(locale, "detail.restore_default_name"),
             [key](CorrectionMenuActions& actions) { actions.corrections().reset_speaker_display_name(key); },
             {}});
    }
    if (context.has_person_link) {
        entries.push_back(
            {CorrectionMenuKind::DisownIdentity,
             text_of(locale, "detail.disown_speaker_identity"),
             [key](CorrectionMenuActions& actions) { actions.corrections().disown_speaker_identity(key); },
             {}});
    }
    // The undo goes by seq and not by speaker key, because a manual override belongs to a turn.
    if (context.has_manual_override) {
        entries.push_back(
            {CorrectionMenuKind::UndoOverride,
             text_of(locale, "detail.undo_speaker_override"),
             [seq](CorrectionMenuActions& actions) { actions.corrections().undo_manual_speaker_override(seq); },
             {}});
    }
    entries.push_back({CorrectionMenuKind::SplitFromHere,
                       text_of(locale, "detail.split_from_here"),
                       [key, seq](CorrectionMenuActions& actions) { actions.split_from_here(key, seq); },
                       {}});
    // With no other speaker to move the run to, the entry is left out instead of opening an empty
    // submenu.
    if (!context.targets.empty()) {
        CorrectionMenuEntry reassign{CorrectionMenuKind::ReassignTo, text_of(locale, "detail.reassign_to"), {}, {}};
        for (const auto& [target, name] : context.targets) {
            // The text shows name and key, as in "Host · B", so two speakers with the same name
            // can be told apart. The callback gets the row's key as source and this key as target.
            reassign.submenu.push_back(
                {CorrectionMenuKind::ReassignTarget,
                 fmt::format("{} · {}", name, target),
                 [key, target, seq](CorrectionMenuActions& actions) { actions.reassign_to(key, target, seq); },
                 {}});
        }
        entries.push_back(std::move(reassign));
    }
    return entries;
}

}  // namespace halvet
