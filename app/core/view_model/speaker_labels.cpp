/*
 * Hands out short speaker labels, resolves references to speakers and finds one speaker's run of
 * turns, from the arguments alone and with no state kept between calls. The search for a free
 * label walks the index order, and the variant for a speaker list only adds the set of labels in
 * use. Filtering proposed names rests on the reference resolver, so an unknown or ambiguous
 * reference drops its proposal.
 */
#include "app/core/view_model/speaker_labels.h"

#include <algorithm>
#include <limits>

namespace halvet::windows::shared {

std::string speaker_label_at(std::size_t index) {
    if (index < 26)
        return std::string(1, static_cast<char>('A' + index));
    // Index 53 gives pair 27, which splits into 1 and 1, so "BB"; the last index, 701, gives 675
    // and "ZZ".
    const std::size_t pair = index - 26;
    return {static_cast<char>('A' + pair / 26), static_cast<char>('A' + pair % 26)};
}

std::optional<std::string> first_free_speaker_label(const std::function<bool(std::string_view)>& taken) {
    for (std::size_t i = 0; i < kSpeakerLabelCount; ++i) {
        std::string label = speaker_label_at(i);
        if (!taken(label))
            return label;
    }
    return std::nullopt;
}

}  // namespace halvet::windows::shared

namespace halvet::windows::shared {

std::string next_free_label(const std::vector<Speaker>& speakers) {
    std::set<std::string_view> used;
    for (const Speaker& speaker : speakers) {
        used.insert(speaker.label);
    }
    return first_free_speaker_label([&](std::string_view label) { return used.contains(label); }).value_or("?");
}

SplitSpeakerLabel resolve_split_speaker_label(const std::map<std::string, std::string>& label_names,
                                              std::string_view reference) {
    if (label_names.empty()) {
        return {};
    }
    // A label wins over names unless another entry bears it as a name: with A named "B" and B
    // named "Ana", the reference "B" is ambiguous.
    if (label_names.contains(std::string(reference))) {
        for (const auto& [label, name] : label_names) {
            if (label != reference && name == reference) {
                return {std::nullopt, true};
            }
        }
        return {std::string(reference), false};
    }
    // No match leaves this empty, which returns no label but is not reported as ambiguous.
    std::optional<std::string> found;
    for (const auto& [label, name] : label_names) {
        if (name == reference) {
            if (found) {
                return {std::nullopt, true};
            }
            found = label;
        }
    }
    return {std::move(found), false};
}

std::vector<std::pair<std::string, std::string>> surviving_speaker_names(
    const std::vector<std::pair<std::string, std::string>>& proposals,
    const std::map<std::string, std::string>& label_names, const std::set<std::string>& excluded) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& proposal : proposals) {
        const SplitSpeakerLabel resolved = resolve_split_speaker_label(label_names, proposal.first);
        if (resolved.label && !excluded.contains(*resolved.label)) {
            kept.push_back(proposal);
        }
    }
    return kept;
}

std::optional<RunTimeRange> resolve_run_time_range(const std::vector<RunTurn>& turns, std::string_view label,
                                                   std::int64_t start) {
    // The inverted limits let the first turn of the run set both ends.
    RunTimeRange range{{}, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    for (const RunTurn& turn : turns) {
        if (turn.seq < start) {
            continue;
        }
        // The first other speaker ends the run for good: with turns 4 A, 5 A, 6 B, 7 A, label A
        // and start 5, only 5 is returned.
        if (turn.label != label) {
            break;
        }
        range.seqs.push_back(turn.seq);
        range.first_time = std::min(range.first_time, turn.time);
        range.last_time = std::max(range.last_time, turn.time);
    }
    if (range.seqs.empty()) {
        return std::nullopt;
    }
    return range;
}

}  // namespace halvet::windows::shared
