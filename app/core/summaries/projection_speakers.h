// A meeting's consumer projection as the prompt line builders read it (labels, text attribution, marker names).
//
//   ProjectionSpeakers speakers(projection);
//   auto lines = summaries::build_beat_lines(turns, segmentation, window_start, speakers, anchors);
//
// Thread rule: as the projection it refers to, which must outlive it.
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/summaries/transcript_input.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvet::summaries {

// Adapts the projection to the PromptSpeakers interface: each question goes straight to the
// projection and the answer is converted into the types of the summaries. Nothing is cached here,
// so an answer reflects the projection at the time of the call.
class ProjectionSpeakers final : public summaries::PromptSpeakers {
public:
    explicit ProjectionSpeakers(const speakers::SpeakerConsumerProjection& projection) : m_projection(projection) {}

    summaries::PromptSpeakerLabel prompt_speaker_label_detailed(std::uint32_t seq,
                                                                std::string_view key) const override {
        auto [label, multi] = m_projection.prompt_speaker_label_detailed(seq, key);
        return {std::move(label), multi};
    }

    std::optional<summaries::PromptTextAttribution> turn_text_attribution(
        std::uint32_t seq, std::string_view text, const TurnTimingAnchors& anchors) const override {
        auto attribution = m_projection.turn_text_attribution(seq, text, anchors);
        if (!attribution) {
            return std::nullopt;
        }
        summaries::PromptTextAttribution out;
        // Counts the speakers attributed to the turn, not the spans: one speaker with two ranges
        // gives false, two speakers without any range give true and an empty span list.
        out.several_speakers = attribution->speakers.size() > 1;
        for (const SpeakerTextRange& range : attribution->speaker_ranges) {
            out.spans.push_back({range.speaker_id, range.start, range.end});
        }
        return out;
    }

    // Resolves in two steps, speaker id to label and label to name. A label without a name, or
    // with an empty one, stands for itself, so an id mapped to "A" yields "A" until "A" is named.
    // Only an id without a label gives none.
    std::optional<std::string> marker_name(std::string_view speaker_id) const override {
        auto label = m_projection.sid_labels().find(speaker_id);
        if (label == m_projection.sid_labels().end()) {
            return std::nullopt;
        }
        auto name = m_projection.label_names().find(label->second);
        if (name != m_projection.label_names().end() && !name->second.empty()) {
            return name->second;
        }
        return label->second;
    }

private:
    const speakers::SpeakerConsumerProjection& m_projection;
};

}  // namespace halvet::summaries
