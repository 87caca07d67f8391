// The checks that a beat's speaker names and splits share between the live beats and the end-of-meeting tail flush:
// the acoustic objection to a quoted name, the acoustic refusal of a split, a split's name and its turn number.
//
//   if (auto who = summaries::quote_heard_from(projection, turns, SegmentationMode::Source, anchors, quote, key))
//   skip(); if (summaries::heard_several_speakers(projection, SegmentationMode::Source, seq)) refuse();
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/summaries/beat.h"
#include "app/core/view_model/session.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries {

inline constexpr std::string_view kSelfSpeakerKey = "我";

// The split's turn number; none outside 0..2^32-1.
std::optional<std::uint32_t> split_seq(std::int64_t start_seq);

// The authoritative attribution of the turn heard more than one speaker.
bool heard_several_speakers(const speakers::SpeakerConsumerProjection& projection, SegmentationMode segmentation,
                            std::uint32_t seq);

// The speaker to whom the acoustic attribution credits the quoted words, when the one turn that holds them has
// anchors and the words are not `key`'s; none in every other case. `quote` is trimmed already.
std::optional<std::string> quote_heard_from(const speakers::SpeakerConsumerProjection& projection,
                                            const std::vector<Turn>& turns, SegmentationMode segmentation,
                                            const summaries::TurnAnchorTable& anchors, std::string_view quote,
                                            std::string_view key);

// The split's own name, else the trimmed name of the answer's first binding that resolves to `key` and is not blank.
std::optional<std::string> split_speaker_name(
    const summaries::SplitProposal& split, const summaries::SummaryOutcome& outcome, const std::string& key,
    const std::function<std::optional<std::string>(const std::string&)>& resolve);

// The trimmed evidence of the label's binding; empty when there is none.
std::string trimmed_evidence(const summaries::SummaryOutcome& outcome, const std::string& label);

}  // namespace halvet::summaries
