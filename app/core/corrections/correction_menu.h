// The entries of a transcript row's speaker correction menu, built afresh from the row's context each time the menu
// opens; each clickable entry carries what it starts, with copies of what it needs.
//
//   CorrectionMenuActions actions(port, corrections, [&] { return roster.identity_suggestion_items(); });
//   auto entries = speaker_correction_menu(*context, i18n::current_locale_code());
//   entries[2].run(actions);   // "Rename speaker": the field opens on the row
//
// Thread rule: pure building; the entries' actions run on the UI thread.
#pragma once

#include "app/core/corrections/correction_context.h"
#include "app/core/corrections/corrections_port.h"
#include "app/core/corrections/speaker_corrections.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// What the menu's own entries start on one window; the others go straight to the corrections.
class CorrectionMenuActions {
public:
    // The voiceprints' current suggestion per label, read when confirm runs.
    using Suggestions = std::function<std::map<std::string, IdentitySuggestionMenuItem>()>;

    CorrectionMenuActions(CorrectionsWindowPort& window, SpeakerCorrections& corrections, Suggestions suggestions)
        : m_window(window), m_corrections(corrections), m_suggestions(std::move(suggestions)) {}

    SpeakerCorrections& corrections() { return m_corrections; }
    // What the voiceprints suggest now, per label: the menu shows it and confirm acts on it.
    std::map<std::string, IdentitySuggestionMenuItem> identity_suggestions() const { return m_suggestions(); }
    // Links the row's speaker to the person its voiceprint suggests, if the suggestion still names that person.
    void confirm_identity_suggestion(const std::string& key, std::int64_t person_id);
    // Opens the rename field of the row's speaker on that row.
    void rename_from_row(const std::string& key, std::uint32_t seq, bool inline_row);
    // The run from `seq` on goes to a new speaker, whose rename field then opens on the row.
    void split_from_here(const std::string& key, std::uint32_t seq);
    // The run from `seq` on goes to the speaker `target`.
    void reassign_to(const std::string& key, const std::string& target, std::uint32_t seq);

private:
    std::optional<std::string> move_run_from_row(const std::string& key, std::uint32_t seq, RunTarget target);

    CorrectionsWindowPort& m_window;
    SpeakerCorrections& m_corrections;
    Suggestions m_suggestions;
};

enum class CorrectionMenuKind {
    Title,
    ConfirmSuggestion,
    Rename,
    RestoreDefaultName,
    DisownIdentity,
    UndoOverride,
    SplitFromHere,
    ReassignTo,  // opens its submenu
    ReassignTarget,
};

struct CorrectionMenuEntry {
    CorrectionMenuKind kind = CorrectionMenuKind::Title;
    std::string text;
    std::function<void(CorrectionMenuActions&)> run;  // unset for the title and the submenu's own entry
    std::vector<CorrectionMenuEntry> submenu;
};

// Title, then the entries the context's flags allow, in their fixed order; texts in `locale` (the key itself when it
// has no text).
std::vector<CorrectionMenuEntry> speaker_correction_menu(const SpeakerCorrectionContext& context,
                                                         std::string_view locale);

}  // namespace halvet
