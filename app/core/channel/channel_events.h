// What a channel run's background tasks report (RuntimeEvent), what the channel entity emits to the main window
// (ChannelEvent), and the small shared records both sides use.
//
//   auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();                        // one queue per run
//   (void)events_tx.send(RuntimeEvent{runtime_event::InputLevel{0.4}});              // any runtime task
//   // the bridge (UI thread) applies it to the entity's ChannelBridgeFields and emits the matching ChannelEvent
//   if (const auto* final = std::get_if<channel_event::Final>(&event.value)) { ... }
//
// Plain values, except UsageCounter (thread-safe atomics) and ChannelBridgeFields (UI thread only).
#pragma once

#include "types/segmentation_mode.h"
#include "types/translate_event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace halvet {

// One update of one provider segment, as the main window needs it. Its only timing is how long the segment was
// spoken, which a turn keeps as its duration.
struct TranscriptPayload {
    std::string channel;     // "mic" or "system"
    std::string segment_id;  // the segment key: lowercase hyphenated 36-character SegmentId
    std::string language;    // Lang::code of the source language
    std::string source;
    std::optional<std::string> speaker;  // channel-namespaced speaker id, when known
    Translations translations;
    SegmentationMode segmentation = SegmentationMode::Translation;
    bool echo_suppressed = false;
    // Finals: the engine's time from the segment's first event to its last partial; 0 when it came in one piece.
    std::uint64_t spoken_ms = 0;

    friend bool operator==(const TranscriptPayload&, const TranscriptPayload&) = default;
};

// One entry of a channel's recent transcript.
struct TranscriptSegment {
    TranscriptPayload payload;
    bool is_final = false;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

// The variants of runtime and channel events; both event types use the same records, each in its own order.
namespace channel_payload {
struct Partial {
    TranscriptPayload payload;
    friend bool operator==(const Partial&, const Partial&) = default;
};
struct Final {
    TranscriptPayload payload;
    friend bool operator==(const Final&, const Final&) = default;
};
struct InputLevel {
    double level = 0.0;  // 0 at -60 dBFS or below, 1 at 0 dBFS
    friend bool operator==(const InputLevel&, const InputLevel&) = default;
};
struct Usage {
    double sent_secs = 0.0;
    double tts_secs = 0.0;
    friend bool operator==(const Usage&, const Usage&) = default;
};
struct Warning {
    std::string text;
    friend bool operator==(const Warning&, const Warning&) = default;
};
struct WarningCleared {
    friend bool operator==(const WarningCleared&, const WarningCleared&) = default;
};
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};
struct SessionEnded {
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct TtsChunk {
    std::string segment_id;  // the segment key
    friend bool operator==(const TtsChunk&, const TtsChunk&) = default;
};
struct SpeakerRelabel {
    SegmentationMode segmentation = SegmentationMode::Translation;
    std::optional<std::string> speaker;  // channel-namespaced id, or absent
    std::string segment_id;              // the segment key
    friend bool operator==(const SpeakerRelabel&, const SpeakerRelabel&) = default;
};
struct SpeakerTimelineChanged {
    friend bool operator==(const SpeakerTimelineChanged&, const SpeakerTimelineChanged&) = default;
};
}  // namespace channel_payload

// What a channel task reports to the bridge, and what a channel entity emits to its subscribers (the main window).
namespace runtime_event = channel_payload;
namespace channel_event = channel_payload;

struct RuntimeEvent {
    using Value = std::variant<runtime_event::Partial, runtime_event::Final, runtime_event::InputLevel,
                               runtime_event::Usage, runtime_event::Warning, runtime_event::WarningCleared,
                               runtime_event::Error, runtime_event::SessionEnded, runtime_event::TtsChunk,
                               runtime_event::SpeakerRelabel, runtime_event::SpeakerTimelineChanged>;
    Value value;

    friend bool operator==(const RuntimeEvent&, const RuntimeEvent&) = default;
};

struct ChannelEvent {
    using Value = std::variant<channel_event::Partial, channel_event::Final, channel_event::Warning,
                               channel_event::WarningCleared, channel_event::Error, channel_event::SessionEnded,
                               channel_event::InputLevel, channel_event::Usage, channel_event::TtsChunk,
                               channel_event::SpeakerRelabel, channel_event::SpeakerTimelineChanged>;
    Value value;

    friend bool operator==(const ChannelEvent&, const ChannelEvent&) = default;
};

// The run state of a channel.
struct ChannelState {
    enum class Kind : std::uint8_t { Idle, Starting, Running, Failed };
    Kind kind = Kind::Idle;
    std::string failure;  // the text shown for Failed; empty otherwise

    static ChannelState idle() { return {}; }
    static ChannelState starting() { return {Kind::Starting, {}}; }
    static ChannelState running() { return {Kind::Running, {}}; }
    static ChannelState failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool is_idle() const { return kind == Kind::Idle; }

    friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

// The byte counters of a channel, shared by its tasks; both only grow within a run (the start resets them).
// 48000 bytes are one second of 24 kHz 16-bit mono audio. Thread-safe: relaxed atomics, no order between the two.
struct UsageCounter {
    static constexpr double kBytesPerSecond = 48000.0;

    std::atomic<std::uint64_t> sent_bytes{0};  // audio passed on by the audio-push task
    std::atomic<std::uint64_t> tts_bytes{0};   // synthesized speech received by the events drain

    void reset() {
        sent_bytes.store(0, std::memory_order_relaxed);
        tts_bytes.store(0, std::memory_order_relaxed);
    }
    channel_payload::Usage totals() const {
        return {static_cast<double>(sent_bytes.load(std::memory_order_relaxed)) / kBytesPerSecond,
                static_cast<double>(tts_bytes.load(std::memory_order_relaxed)) / kBytesPerSecond};
    }
};

// UI thread only. The fields of a channel entity that the bridge writes; the entity holds one and exposes it as
// `bridge_fields()`. They stay after a run ends.
struct ChannelBridgeFields {
    static constexpr std::size_t kRecentTranscriptLimit = 200;

    ChannelState state;
    std::deque<TranscriptSegment> recent_transcript;  // oldest first, at most 200
    double input_level = 0.0;

    // Drops the oldest entry when the limit is reached, then appends (the caller notifies).
    void push_transcript(TranscriptSegment segment) {
        while (recent_transcript.size() >= kRecentTranscriptLimit) {
            recent_transcript.pop_front();
        }
        recent_transcript.push_back(std::move(segment));
    }
};

}  // namespace halvet
