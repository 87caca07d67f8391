/*
 * Builds the context a transcript row's correction menu works from, in two stages. The `of`
 * factories reduce a speaker map or a roster to move targets and flags per label, and context_of
 * then takes one row's share of them. Live and saved rows both go through context_of;
 * live_correction_context alone adds a suggestion, looked up in the per-label winners of
 * identity_suggestion_menu_items. The inputs keep the override layer by pointer, so the layer has
 * to outlive them.
 */
#include "app/core/corrections/correction_context.h"

#include "app/core/i18n/speaker_names.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace halvet {

namespace {

// std::strong_order gives floats a total order, so even a NaN similarity gets a definite rank and
// the winner doesn't depend on the order of arrival. With 0.81 for both person 7 and person 3,
// person 3 wins.
bool better(const IdentitySuggestionMenuItem& candidate, const IdentitySuggestionMenuItem& kept) {
    const auto order = std::strong_order(candidate.similarity, kept.similarity);
    return order > 0 || (order == 0 && candidate.person_id < kept.person_id);
}

std::optional<SpeakerCorrectionContext> context_of(const std::vector<std::pair<std::string, std::string>>& targets,
                                                   const std::map<std::string, std::pair<bool, bool>>& flags,
                                                   const SpeakerOverrideLayer* layer, const Turn& turn) {
    if (turn.role == Role::Me) {
        return std::nullopt;
    }
    SpeakerCorrectionContext context{.speaker_key = turn.speaker, .turn_seq = turn.seq};
    for (const auto& target : targets) {
        // The row's own speaker is no target, since moving a run to the speaker it already has
        // would change nothing.
        if (target.first != turn.speaker) {
            context.targets.push_back(target);
        }
    }
    // A speaker the flags don't know keeps both flags false, so the menu leaves out the entries
    // that depend on them.
    if (auto found = flags.find(turn.speaker); found != flags.end()) {
        std::tie(context.has_display_name, context.has_person_link) = found->second;
    }
    // Overrides are looked up by segmentation and seq together, here always under Source, so
    // turn.seq has to be a Source seq.
    context.has_manual_override =
        layer != nullptr && layer->manual_for({TranscriptSegmentation::Source, turn.seq}) != nullptr;
    return context;
}

}  // namespace

std::map<std::string, IdentitySuggestionMenuItem> identity_suggestion_menu_items(
    const std::vector<std::optional<IdentitySuggestionRevision>>& revisions, const SpeakerMap& map,
    const std::map<std::int64_t, std::string>& person_names, const std::set<std::int64_t>& disowned) {
    std::map<std::string, IdentitySuggestionMenuItem> items;
    if (map.empty()) {
        return items;
    }
    for (const auto& revision : revisions) {
        if (!revision) {
            continue;
        }
        for (const IdentitySuggestion& suggestion : revision->suggestions) {
            const SpeakerInfo* info = map.find(suggestion.speaker_id);
            if (info == nullptr || info->person_id || disowned.contains(suggestion.person_id)) {
                continue;
            }
            auto name = person_names.find(suggestion.person_id);
            if (name == person_names.end()) {
                continue;
            }
            IdentitySuggestionMenuItem item{name->second, suggestion.person_id, suggestion.similarity};
            // Several speaker ids can carry one label, so a second suggestion for it competes with
            // the first. The item goes in as a copy and is still whole for the comparison and the
            // move below.
            auto [kept, inserted] = items.try_emplace(info->label, item);
            if (!inserted && better(item, kept->second)) {
                kept->second = std::move(item);
            }
        }
    }
    return items;
}

LiveContextInputs LiveContextInputs::of(const SpeakerMap& map, const SpeakerOverrideLayer& layer,
                                        std::map<std::string, IdentitySuggestionMenuItem> suggestions) {
    LiveContextInputs inputs{.targets = {}, .flags = {}, .suggestions = std::move(suggestions), .layer = &layer};
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        const SpeakerInfo& info = entry.info;
        // Set before the self check, so the user's own label has flags too although it never
        // becomes a target.
        inputs.flags[info.label] = {info.display_name.has_value(), info.person_id.has_value()};
        if (info.label == model::kSelfSpeakerKey) {
            continue;
        }
        inputs.targets.emplace_back(info.label, model::resolved_speaker_display_name(info.label, info.display_name,
                                                                                     entry.id.starts_with("mic-")));
    }
    return inputs;
}

std::optional<SpeakerCorrectionContext> live_correction_context(const LiveContextInputs& inputs, const Turn& turn) {
    auto context = context_of(inputs.targets, inputs.flags, inputs.layer, turn);
    if (context) {
        if (auto found = inputs.suggestions.find(turn.speaker); found != inputs.suggestions.end()) {
            context->identity_suggestion = found->second;
        }
    }
    return context;
}

SavedContextInputs SavedContextInputs::of(const std::vector<Speaker>& roster, const SpeakerOverrideLayer& layer) {
    SavedContextInputs inputs{.targets = {}, .flags = {}, .layer = &layer};
    for (const Speaker& speaker : roster) {
        // A stored name equal to the automatic one for its label doesn't count as the speaker's
        // own, so such a row offers no restoring of the default name.
        const bool own_name = !speaker.name.empty() && speaker.name != model::automatic_speaker_name(speaker.label);
        // When a label occurs twice in the roster, the first speaker's flags stay.
        inputs.flags.try_emplace(speaker.label, own_name, speaker.person_id.has_value());
        if (speaker.role == Role::Me) {
            continue;
        }
        inputs.targets.emplace_back(speaker.label,
                                    model::resolved_speaker_display_name(speaker.label, speaker.name, speaker.is_mic));
    }
    // Sorts by key alone, comparing bytes: "B10" comes before "B2". Equal keys keep their roster
    // order.
    std::ranges::stable_sort(inputs.targets, {}, &std::pair<std::string, std::string>::first);
    return inputs;
}

std::optional<SpeakerCorrectionContext> saved_correction_context(const SavedContextInputs& inputs, const Turn& turn) {
    return context_of(inputs.targets, inputs.flags, inputs.layer, turn);
}

}  // namespace halvet
