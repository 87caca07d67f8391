/*
 * Turns a segment's accumulated text into Partial and Final events and moves the state on to the
 * next segment. Both kinds of event go through one builder, so they carry the same id, language
 * and links. Flushing does not clear the state, so a caller flushes first and then calls
 * start_next, which discards the texts.
 */
#include "model-sdk/segment.h"

#include "base/clock.h"
#include "base/text.h"

namespace halvet {

namespace {

// White space and sentence-ending marks, in ASCII and full width; the default branch adds the
// range of typographic spaces from U+2000 to U+200A.
bool is_provisional(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case U'.':
        case U'!':
        case U'?':
        case 0x3002:
        case 0xFF01:
        case 0xFF1F:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The last code point of `text` and its length in bytes; length 0 when the tail is not well-formed UTF-8.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text) {
    // Steps back over at most four bytes to the nearest one that is not a continuation byte. If
    // start is still the end of the text, none was found or the text is empty.
    std::size_t start = text.size();
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
        const auto byte = static_cast<unsigned char>(text[text.size() - n]);
        if ((byte & 0xC0) != 0x80) {
            start = text.size() - n;
            break;
        }
    }
    if (start == text.size()) {
        return {0, 0};
    }
    const auto tail = text.substr(start);
    if (!text::is_valid_utf8(tail)) {
        return {0, 0};
    }
    const auto lead = static_cast<unsigned char>(tail[0]);
    char32_t c = 0;
    if (tail.size() == 1) {
        c = lead;
    } else {
        // The shift leaves just the payload bits of the lead byte. For the three bytes E3 80 82
        // the mask is 0x0F, giving 3, and the two loop steps then make 0x3002.
        c = lead & (0xFF >> (tail.size() + 1));
        for (std::size_t i = 1; i < tail.size(); ++i) {
            c = (c << 6) | (static_cast<unsigned char>(tail[i]) & 0x3F);
        }
    }
    return {c, tail.size()};
}

TranslateEvent::SegmentText segment_text(const SegmentState& state, SegmentationMode mode, Lang target,
                                         std::uint64_t timestamp_ms, std::string_view source,
                                         std::string_view translation) {
    TranslateEvent::SegmentText text;
    text.source = std::string(source);
    if (!translation.empty()) {
        text.translations.emplace(std::string(lang_code(target)), std::string(translation));
    }
    text.segment_id = state.id;
    text.timestamp_ms = timestamp_ms;
    text.mode = mode;
    text.source_lang = state.source_lang;
    text.translates = state.translates;
    return text;
}

}  // namespace

std::string_view trim_provisional_tail(std::string_view text) {
    // Removes one code point per turn, so "Ok ?!" becomes "Ok". A malformed tail stops the loop
    // and is kept.
    while (!text.empty()) {
        const auto [c, length] = last_code_point(text);
        if (length == 0 || !is_provisional(c)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

std::uint64_t unix_now_ms() {
    const std::int64_t ms = clock::unix_ms();
    // A negative value cast to unsigned would become a huge timestamp.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void SegmentState::emit_partial(const EventSink& sink, SegmentationMode mode, Lang target, std::uint64_t timestamp_ms,
                                std::string_view source_text, std::string_view translation_text) const {
    sink(TranslateEvent::Partial{segment_text(*this, mode, target, timestamp_ms, source_text, translation_text)});
}

void SegmentState::flush_as_final(const EventSink& sink, SegmentationMode mode, Lang target,
                                  std::uint64_t timestamp_ms) const {
    // One non-blank text is enough for a Final, so a segment holding just a translation is still
    // sent.
    if (text::is_blank(source) && text::is_blank(translation)) {
        return;
    }
    sink(TranslateEvent::Final{segment_text(*this, mode, target, timestamp_ms, source, translation)});
}

void SegmentState::start_next(SegmentId next_id) {
    id = next_id;
    source.clear();
    translation.clear();
    translates.clear();
    if (fixed_lang) {
        source_lang = *fixed_lang;
    } else {
        // Any language other than EnUs flips to EnUs, not just ZhCn.
        source_lang = source_lang == Lang::EnUs ? Lang::ZhCn : Lang::EnUs;
    }
}

}  // namespace halvet
