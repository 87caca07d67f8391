/*
 * Turns an index into a speaker label and finds the first free one by asking the caller about each
 * label in order.
 */
#include "app/core/windows/shared/speaker_labels.h"

namespace halvet::windows::shared {

std::string speaker_label_at(std::size_t index) {
    if (index < 26)
        return std::string(1, static_cast<char>('A' + index));
    // Index 26 gives pair 0, "AA"; index 701 gives pair 675, which splits into 25 and 25, "ZZ".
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
