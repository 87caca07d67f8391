/*
 * Answers small questions about channel events from a fixed word list and fixed thresholds.
 * Nothing is remembered here: note_voiced updates the run its caller passes in, and the other
 * functions only compute.
 */
#include "app/core/live/channel_event_rules.h"

#include "base/text.h"

#include <array>

namespace halvet {

namespace {

// Entries must be lower case, because they are searched for in the lower-cased message.
constexpr std::array<std::string_view, 10> kBlockingWords = {
    "api key", "api_key", "token", "unauthorized", "access key", "app id", "401", "403", "blackhole", "output device"};
constexpr auto kVoicedGap = std::chrono::milliseconds(1500);
constexpr double kFollowDistancePx = 100.0;

}  // namespace

bool blocking_channel_error(std::string_view message) {
    const std::string lower = text::to_lower(message);
    for (std::string_view word : kBlockingWords) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

ChannelKind leading_channel(SessionMode mode) {
    return mode == SessionMode::Presenter || mode == SessionMode::FaceToFace ? ChannelKind::Mic : ChannelKind::System;
}

bool voiced_level(double level) {
    // The threshold is the single-precision 0.3, compared in double precision.
    return level > static_cast<double>(0.3f);
}

void note_voiced(VoicedRun& run, std::chrono::steady_clock::time_point now) {
    // Voiced frames at 0, 1000 and 2500 ms form one run since 0; the next at 4001 ms comes 1501 ms
    // later and starts a new one.
    const bool continues =
        run.last_voiced_at && (now <= *run.last_voiced_at || now - *run.last_voiced_at <= kVoicedGap);
    if (!continues || !run.voiced_since) {
        run.voiced_since = now;
    }
    run.last_voiced_at = now;
}

bool follows_end(const ListExtent& extent) {
    return extent.content_height <= extent.view_height || extent.distance_to_end < kFollowDistancePx;
}

}  // namespace halvet
