// The talk share card of a stored meeting: one row per speaker with its share of the speaking time, largest first,
// measured by the meeting's speaker attribution when it has one, else the shares stored with its speakers.
//
//   auto activity = history::activity_of(projection);              // none without a usable timeline
//   history::TalkShare share = history::talk_share(session.speakers, activity);
//   history::talk_percent(0.125f);                                  // "13%"
//
// Thread rule: pure functions; any thread (names and caption in the current UI locale).
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/view_model/session.h"
#include "diarization/speaker_outputs.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::history {

// What the card uses of a meeting's speaker attribution.
struct ActivityFacts {
    std::vector<SpeakerActivityDuration> rows;
    std::map<std::string, std::string, std::less<>> labels;  // speaker id -> meeting speaker key
    bool mic_authoritative = false;
    std::uint64_t overlap_ms = 0;
    friend bool operator==(const ActivityFacts&, const ActivityFacts&) = default;
};

// None without a stored speaker timeline (none, or one that did not validate) or an authoritative track.
std::optional<ActivityFacts> activity_of(const speakers::SpeakerConsumerProjection& projection);

struct TalkShareRow {
    std::string key;
    std::string name;
    std::uint32_t color = 0;  // 0xRRGGBBAA
    bool mine = false;        // the user's own speaker: drawn in the mine accent
    float share = 0;          // 0..1
    std::string percent;
    friend bool operator==(const TalkShareRow&, const TalkShareRow&) = default;
};

struct TalkShare {
    std::vector<TalkShareRow> rows;  // largest share first; equal shares keep their order
    std::optional<std::string> caption;
    friend bool operator==(const TalkShare&, const TalkShare&) = default;
};

TalkShare talk_share(const std::vector<Speaker>& speakers, const std::optional<ActivityFacts>& activity);
// The share in percent, rounded half away from zero: "13%".
std::string talk_percent(float share);
// The overlap in seconds with one decimal: "3.2s".
std::string overlap_seconds(std::uint64_t overlap_ms);

}  // namespace halvet::history
