/*
 * Turns an event into one line by testing which alternative its variant holds. Partial and Final
 * share one formatter and differ only in the leading word.
 */
#include "testing/translate_event_text.h"

#include <fmt/format.h>

namespace halvet::testing {

namespace {

// Translations are appended in the container's iteration order, each with its own leading space,
// so an event with none ends right after the closing quote.
std::string segment_text(const char* kind, const TranslateEvent::SegmentText& t) {
    std::string translation;
    for (const auto& [code, value] : t.translations) {
        translation += fmt::format(" {}={}", code, value);
    }
    return fmt::format("{} {} {} '{}'{}", kind, segmentation_mode_name(t.mode), lang_code(t.source_lang), t.source,
                       translation);
}

}  // namespace

std::string event_text(const TranslateEvent& e) {
    if (const auto* p = std::get_if<TranslateEvent::Partial>(&e.value)) {
        return segment_text("Partial", *p);
    }
    if (const auto* f = std::get_if<TranslateEvent::Final>(&e.value)) {
        return segment_text("Final", *f);
    }
    if (const auto* w = std::get_if<TranslateEvent::Warning>(&e.value)) {
        return "Warning " + w->text;
    }
    if (const auto* er = std::get_if<TranslateEvent::Error>(&e.value)) {
        return "Error " + er->text;
    }
    if (const auto* tts = std::get_if<TranslateEvent::TtsAudio>(&e.value)) {
        // Shows the byte count, not samples: 2400 bytes of audio print as "TtsAudio 2400B".
        return fmt::format("TtsAudio {}B", tts->audio.data.size());
    }
    return e.kind() == TranslateEvent::Kind::WarningCleared ? "WarningCleared" : "Closed";
}

}  // namespace halvet::testing
