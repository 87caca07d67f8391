// The provider-side state of one segment (utterance), from which every provider builds its Partial and Final events.
//
//   SegmentState state(Uuid::v7(), Lang::ZhCn, Lang::ZhCn);
//   state.source += delta;
//   state.emit_partial(sink, SegmentationMode::Source, Lang::EnUs, now_ms,
//                      trim_provisional_tail(state.source), trim_provisional_tail(state.translation));
//   state.flush_as_final(sink, SegmentationMode::Translation, Lang::EnUs, now_ms);   // nothing if blank
//   state.start_next(Uuid::v7());
//
// Owned by one reader task; no locking.
#pragma once

#include "types/lang.h"
#include "types/segment_id.h"
#include "types/segmentation_mode.h"
#include "types/translate_event.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// Where provider code sends events; a reader binds it to its session's event queue. Sends to a consumer that has
// gone away are dropped by the binding.
using EventSink = std::function<void(TranslateEvent)>;

// The longest prefix that does not end in white space or a sentence-ending mark (. ! ? 。 ！ ？).
std::string_view trim_provisional_tail(std::string_view text);

// Unix wall-clock milliseconds now on the installed clock (base/clock.h); 0 before 1970.
std::uint64_t unix_now_ms();

class SegmentState {
public:
    SegmentState(SegmentId id, Lang source_lang, std::optional<Lang> fixed_lang = std::nullopt)
        : id(id), source_lang(source_lang), fixed_lang(fixed_lang) {}

    // One Partial with the given texts (translation entry only when non-empty); the state is unchanged.
    void emit_partial(const EventSink& sink, SegmentationMode mode, Lang target, std::uint64_t timestamp_ms,
                      std::string_view source_text, std::string_view translation_text) const;
    // One Final from the state's own texts, or nothing when both are blank.
    void flush_as_final(const EventSink& sink, SegmentationMode mode, Lang target, std::uint64_t timestamp_ms) const;
    // A fresh identity and empty texts; without a fixed language the source language flips (EnUs <-> ZhCn).
    void start_next(SegmentId next_id);

    std::string source;
    std::string translation;
    // The source segments this one's translation renders (see TranslateEvent::SegmentText).
    std::vector<SegmentId> translates;
    SegmentId id;
    Lang source_lang;
    std::optional<Lang> fixed_lang;
};

}  // namespace halvet
