// The speaker of each live segment, read from the run's live speaker interval map. Owned by the events drain:
// partials get the speaker that dominated the segment's first 1200 ms once the diarizer has covered them; a final
// is resolved again when the diarizer has caught up with its end (or after 8 s) and watched for 20 s for a better
// speaker; a takeover by another speaker at the tail of an open source segment asks the provider for a boundary.
// Along the way each segment's timing anchors and audio range go into the run's shared maps.
//
//   SpeakerAttribution speakers({.label = "mic", .intervals = map, .timing_anchors = anchors,
//                                .segment_audio_ranges = ranges, .session = slot, .events = events_tx});
//   payload.speaker = speakers.on_partial(mode, key, event.timestamp_ms, event.source);
//   payload.speaker = speakers.on_final(mode, key, event.timestamp_ms);
//   send(final_payload); speakers.after_final(mode);
//   co_await speakers.tick();                                   // every 250 ms: takeover, resolutions, rechecks
//
// Thread rule: one task owns the object (not thread-safe). The map, the anchors and the ranges are each locked
// alone for one short call; the session slot is locked asynchronously only for a boundary request. Ids in the
// tracks and records are raw; what is reported carries the "mic-" namespace on the microphone channel.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/session_slot.h"
#include "base/clock.h"
#include "base/log_sink.h"
#include "base/rt/channel.h"
#include "diarization/map.h"
#include "types/segmentation_mode.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The open segment of one text stream (translation or source).
struct SegmentTrack {
    std::optional<std::string> segment_key;
    std::uint64_t start_ms = 0;  // the first event of the open segment
    std::uint64_t last_ms = 0;   // the latest partial; 0 after a final
    std::optional<std::string> first_speaker;
    std::optional<std::string> locked_speaker;

    friend bool operator==(const SegmentTrack&, const SegmentTrack&) = default;
};

struct ResolveWindows {
    std::uint64_t near_ms = 3000;
    std::uint64_t recent_ms = 5000;
    std::uint64_t takeover_min_run_ms = 1200;
    std::uint64_t takeover_max_gap_ms = 1500;
    std::uint64_t takeover_tail_ms = 500;
};

inline constexpr std::uint64_t kSpeakerLockLeadMs = 1200;
inline constexpr std::uint64_t kPendingResolveWaitMs = 8000;
inline constexpr std::uint64_t kRecheckLifetimeMs = 20000;
inline constexpr std::uint8_t kMaxRecheckRelabels = 3;
inline constexpr std::uint64_t kTakeoverCooldownMs = 1000;

// A final waiting for the diarizer to cover its end.
struct PendingResolve {
    std::string segment_key;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint64_t created_ms = 0;
    SegmentationMode segmentation = SegmentationMode::Translation;

    friend bool operator==(const PendingResolve&, const PendingResolve&) = default;
};

// A resolved final watched for a better speaker.
struct RecheckResolve {
    std::string segment_key;
    std::optional<std::string> current;  // last reported
    std::optional<std::string> pending;  // a different candidate seen once
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint64_t created_ms = 0;
    SegmentationMode segmentation = SegmentationMode::Translation;
    std::uint8_t relabels = 0;

    friend bool operator==(const RecheckResolve&, const RecheckResolve&) = default;
};

struct SpeakerAttributionSetup {
    std::string label;                              // "mic" or "system": log lines; "mic" namespaces the ids
    map::SharedLiveSpeakerMap intervals;            // none: no speakers, no resolutions, no takeovers
    SharedTimingAnchors timing_anchors;             // required
    SharedSegmentAudioRanges segment_audio_ranges;  // required
    std::optional<SessionSlot> session;             // boundary requests; none: asked of nobody
    rt::Sender<RuntimeEvent> events;                // SpeakerRelabel
    const clock::Clock* clock = nullptr;            // its unix_ms() is the wall clock; null: clock::current()
    LogSink* log = nullptr;                         // null: the process-wide log
};

class SpeakerAttribution {
public:
    explicit SpeakerAttribution(SpeakerAttributionSetup setup);

    // Updates the track and the segment's timing anchors; the speaker for the payload (namespaced), absent until
    // the segment's speaker is locked. A translation segment paired with the source segments it `translates` takes
    // the speaker of their speech instead of whoever speaks while its translation arrives.
    std::optional<std::string> on_partial(SegmentationMode mode, const std::string& segment_key,
                                          std::uint64_t timestamp_ms, std::string_view source,
                                          const std::vector<std::string>& translates = {});
    // Records the segment's audio range (when partials were seen; a paired translation's is the range of the source
    // speech it translates) and queues its resolution over it; the payload speaker.
    std::optional<std::string> on_final(SegmentationMode mode, const std::string& segment_key,
                                        std::uint64_t timestamp_ms, const std::vector<std::string>& translates = {});
    // Clears the track of `mode` once the final was delivered.
    void after_final(SegmentationMode mode);
    // The takeover check, then due resolutions, then rechecks; may send SpeakerRelabel events and request a
    // segment boundary of the session.
    boost::asio::awaitable<void> tick();

    const SegmentTrack& track(SegmentationMode mode) const;
    const std::vector<PendingResolve>& pending_resolves() const { return m_pending; }
    const std::vector<RecheckResolve>& rechecks() const { return m_rechecks; }
    std::optional<std::uint64_t> last_takeover_ms() const { return m_last_takeover_ms; }

private:
    SegmentTrack& track_of(SegmentationMode mode);
    std::uint64_t wall_ms() const;
    std::optional<std::string> candidate(std::uint64_t start_ms, std::uint64_t end_ms) const;
    // From the first paired source segment's start to the last one's end (the open one as heard so far); none for
    // an unpaired segment or when none of that speech was timed.
    std::optional<AudioRange> translated_range(SegmentationMode mode, const std::vector<std::string>& translates) const;
    std::optional<std::string> dominant_in(const AudioRange& range) const;
    std::optional<std::string> reported(const std::optional<std::string>& id) const;
    void relabel(SegmentationMode segmentation, const std::optional<std::string>& speaker,
                 const std::string& segment_key);
    boost::asio::awaitable<void> check_takeover();
    void settle_pending();
    void run_rechecks();

    SpeakerAttributionSetup m_setup;
    bool m_is_mic = false;
    ResolveWindows m_windows;
    std::array<SegmentTrack, 2> m_tracks;  // index: Translation 0, Source 1
    std::vector<PendingResolve> m_pending;
    std::vector<RecheckResolve> m_rechecks;
    std::optional<std::uint64_t> m_last_takeover_ms;
};

}  // namespace halvet
