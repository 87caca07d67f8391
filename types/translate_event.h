// Everything a provider session reports, delivered in order on the session's event stream.
//
//   TranslateEvent event = TranslateEvent::Final{{.source = "你好", .translations = {{"en-US", "Hello"}}, ...}};
//   if (const auto* text = std::get_if<TranslateEvent::Final>(&event.value)) { ... }
//   TranslateEvent::Kind kind = event.kind();
//
// Plain values; safe to move between threads.
#pragma once

#include "types/lang.h"
#include "types/pcm_frame.h"
#include "types/segment_id.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace halvet {

// Target language code ("en-US") -> translated text. Only non-empty translations get an entry.
using Translations = std::unordered_map<std::string, std::string>;

namespace translate_event {

// The text of a segment as of `timestamp_ms` (Unix wall-clock milliseconds).
struct SegmentText {
    std::string source;
    Translations translations;
    SegmentId segment_id;
    std::uint64_t timestamp_ms = 0;
    SegmentationMode mode = SegmentationMode::Translation;
    Lang source_lang = Lang::EnUs;
    // A translation segment's pairing, when its reader knows it: the source segments whose speech its translation
    // renders, oldest first. Its speaker is whoever said them, not whoever speaks when the translation arrives.
    std::vector<SegmentId> translates;

    friend bool operator==(const SegmentText&, const SegmentText&) = default;
};
// The current, still changing text of a segment.
struct Partial : SegmentText {};
// The settled text of a segment; once per segment and mode.
struct Final : SegmentText {};
// A piece of synthesized speech (24 kHz mono 16-bit); `timestamp_ms` is the Unix time of receipt.
struct TtsAudio {
    PcmFrame audio;
    SegmentId segment_id;
    std::uint64_t timestamp_ms = 0;
    Lang lang = Lang::EnUs;
};
// A recoverable condition reported by the service; the session goes on.
struct Warning {
    std::string text;
};
struct WarningCleared {};
struct Error {
    std::string text;
};
// The session is over; nothing follows.
struct Closed {};

}  // namespace translate_event

struct TranslateEvent {
    using SegmentText = translate_event::SegmentText;
    using Partial = translate_event::Partial;
    using Final = translate_event::Final;
    using TtsAudio = translate_event::TtsAudio;
    using Warning = translate_event::Warning;
    using WarningCleared = translate_event::WarningCleared;
    using Error = translate_event::Error;
    using Closed = translate_event::Closed;

    enum class Kind : std::uint8_t { Partial, Final, TtsAudio, Warning, WarningCleared, Error, Closed };

    using Value = std::variant<Partial, Final, TtsAudio, Warning, WarningCleared, Error, Closed>;

    TranslateEvent(Partial v) : value(std::move(v)) {}
    TranslateEvent(Final v) : value(std::move(v)) {}
    TranslateEvent(TtsAudio v) : value(std::move(v)) {}
    TranslateEvent(Warning v) : value(std::move(v)) {}
    TranslateEvent(WarningCleared v) : value(v) {}
    TranslateEvent(Error v) : value(std::move(v)) {}
    TranslateEvent(Closed v) : value(v) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }

    Value value;
};

}  // namespace halvet
