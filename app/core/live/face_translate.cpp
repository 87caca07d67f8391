#include "app/core/live/face_translate.h"

#include "base/text.h"

#include <cstddef>
#include <vector>

namespace halvet::face_translate {

namespace {

constexpr std::size_t kRunKept = 8;       // a run up to this long stays
constexpr std::size_t kRunShortened = 3;  // a longer one keeps this many
constexpr std::size_t kMinPieces = 5;
constexpr int kPhraseKept = 3;

bool is_separator(char32_t c) {
    return c == U',' || c == U'\u3001' || c == U'\uFF0C' || text::is_white_space(c);
}

// Byte offsets of the code points of `text`, plus its size.
std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += text::decode_at(text, at).length) {
        starts.push_back(at);
    }
    starts.push_back(text.size());
    return starts;
}

std::string collapse_character_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = text::decode_at(text, at).length;
        const std::string_view ch = text.substr(at, length);
        std::size_t run = 1;
        std::size_t end = at + length;
        while (end < text.size() && text.substr(end, length) == ch && text::decode_at(text, end).length == length) {
            ++run;
            end += length;
        }
        const std::size_t kept = run > kRunKept ? kRunShortened : run;
        for (std::size_t i = 0; i < kept; ++i) {
            out.append(ch);
        }
        at = end;
    }
    return out;
}

// Pieces that each end right after a separator; the last may end without one.
std::vector<std::string_view> split_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = text::decode_at(text, at);
        at += decoded.length;
        if (decoded.valid && is_separator(decoded.code_point)) {
            pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at;
        }
    }
    if (piece_start < text.size()) {
        pieces.push_back(text.substr(piece_start));
    }
    return pieces;
}

std::string core_of(std::string_view piece) {
    const auto starts = code_point_starts(piece);
    std::size_t first = 0;
    std::size_t last = starts.size() - 1;  // index of the end offset
    auto separator_at = [&](std::size_t index) {
        const auto decoded = text::decode_at(piece, starts[index]);
        return decoded.valid && is_separator(decoded.code_point);
    };
    while (first < last && separator_at(first)) {
        ++first;
    }
    while (last > first && separator_at(last - 1)) {
        --last;
    }
    return text::to_lower(piece.substr(starts[first], starts[last] - starts[first]));
}

}  // namespace

std::string collapse_repeated_text(std::string_view text) {
    std::string collapsed = collapse_character_runs(text);
    const auto pieces = split_pieces(collapsed);
    if (pieces.size() < kMinPieces) {
        return collapsed;
    }
    std::string out;
    out.reserve(collapsed.size());
    std::string last_core;
    bool last_dropped = false;
    int count = 0;
    for (std::string_view piece : pieces) {
        std::string core = core_of(piece);
        if (core.empty()) {
            if (!last_dropped) {
                out.append(piece);
            }
            continue;
        }
        if (core != last_core) {
            last_core = std::move(core);
            count = 1;
        } else {
            ++count;
        }
        last_dropped = count > kPhraseKept;
        if (!last_dropped) {
            out.append(piece);
        }
    }
    return out;
}

}  // namespace halvet::face_translate
