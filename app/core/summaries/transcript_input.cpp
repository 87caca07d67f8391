/*
 * Builds one text line per turn and cuts long text down, either to a single excerpt or to
 * overlapping pieces. The turn functions write the line format, and the cutting functions take any
 * text and work on whole lines wherever they can. Both cutters split their input into views,
 * choose lines by byte length and join the chosen ones again, so text is copied only when output
 * is built. Character truncation is the fallback where whole lines cannot serve: too few lines to
 * excerpt, or one line larger than a chunk. No state is kept between calls.
 */
#include "app/core/summaries/transcript_input.h"

#include "app/core/summaries/prompts.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::summaries {

namespace {

// Lines split at "\n" with a final "\r" dropped; a text ending in "\n" has no empty last line, "" has none.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so they must not outlive the caller's buffer.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Appends lines [first, last) joined by line breaks, with a line break before them when `out` holds text.
template <typename Lines>
void append_joined(std::string& out, const Lines& lines, std::size_t first, std::size_t last) {
    // A flag rather than a repeated `out.empty()` test: after an empty first line `out` is still
    // empty, and that line's break would be lost.
    bool separate = !out.empty();
    for (std::size_t i = first; i < last; ++i) {
        if (separate) {
            out += '\n';
        }
        out += lines[i];
        separate = true;
    }
}

}  // namespace

std::string turn_prompt_text(const Turn& turn) {
    if (turn.target_text.empty()) {
        return turn.source_text;
    }
    return fmt::format("{} → {}", turn.source_text, turn.target_text);
}

std::string turn_lines(const std::vector<Turn>& turns,
                       const std::function<void(std::string& out, const Turn& turn)>& write_head) {
    // One allocation for a long meeting instead of a growing buffer copied again and again.
    std::size_t estimate = 0;
    for (const Turn& turn : turns) {
        // The 32 bytes allow for the head, ": ", " → " and the line break; a longer head only
        // makes the string grow.
        estimate += turn.source_text.size() + turn.target_text.size() + 32;
    }
    std::string out;
    out.reserve(estimate);
    for (const Turn& turn : turns) {
        if (!out.empty()) {
            out += '\n';
        }
        write_head(out, turn);
        out += ": ";
        out += turn_prompt_text(turn);
    }
    return out;
}

std::string transcript_from_turns(const std::vector<Turn>& turns, const PromptSpeakers& speakers) {
    return turn_lines(turns, [&](std::string& out, const Turn& turn) {
        const PromptSpeakerLabel label = speakers.prompt_speaker_label_detailed(turn.seq, turn.speaker);
        // The width of two is a minimum, so 3,725 seconds give "62:05" and 7,505 give "125:05".
        fmt::format_to(std::back_inserter(out), "[{:02}:{:02}] {}", turn.start_sec / 60, turn.start_sec % 60,
                       label.text);
    });
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
    std::string_view trimmed = text::trim(text);
    // Must come before the cut below, where `max_chars - 1` would wrap around for 0.
    if (max_chars == 0) {
        return {};
    }
    // Cheap exit: never more characters than bytes.
    if (trimmed.size() <= max_chars || text::code_point_count(trimmed) <= max_chars) {
        return std::string(trimmed);
    }
    // One character is left for the ellipsis: "abcdefg" with a limit of 5 becomes "abcd…".
    std::string out(text::slice_code_points(trimmed, 0, max_chars - 1));
    out += "…";
    return out;
}

std::string compact_lines(std::string_view text, std::size_t budget) {
    std::string_view trimmed = text::trim(text);
    if (trimmed.size() <= budget) {
        return std::string(trimmed);
    }
    const std::size_t third = budget / 3;
    const std::vector<std::string_view> lines = split_lines(trimmed);
    const std::size_t n = lines.size();
    if (n < 3) {
        // Here the third counts characters, not bytes, which keeps text of up to three bytes per
        // character within the budget.
        return truncate_text(trimmed, third);
    }

    std::size_t head_len = lines[0].size();
    std::size_t head = 1;
    // The 1 is the line break, so `head_len` stays the joined length of the lines taken so far.
    while (head < n && head_len + 1 + lines[head].size() <= third) {
        head_len += 1 + lines[head].size();
        ++head;
    }
    std::size_t tail_len = lines[n - 1].size();
    std::size_t tail = 1;
    while (tail < n && tail_len + 1 + lines[n - 1 - tail].size() <= third) {
        tail_len += 1 + lines[n - 1 - tail].size();
        ++tail;
    }
    const std::size_t tail_start = n - tail;
    const std::size_t middle_start = std::min(head, n);
    // Zero when head and tail meet or overlap, which also keeps the subtraction from wrapping.
    const std::size_t middle = tail_start > middle_start ? tail_start - middle_start : 0;

    const std::size_t reserved = head_len + 120 + tail_len;
    const std::size_t gap = budget > reserved ? budget - reserved : 0;
    std::vector<std::string_view> samples;
    if (head < tail_start && gap >= 80) {
        // About one sample per 180 free bytes, but no more than there are middle lines. A gap of
        // 9,880 gives 54, and with 540 middle lines `k * middle / count` then picks every tenth
        // one.
        const std::size_t count = gap < 180 ? 1 : std::min(gap / 180, middle);
        std::size_t taken = 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::string_view sample = text::trim(lines[middle_start + k * middle / count]);
            if (sample.empty()) {
                continue;
            }
            const std::size_t grown = taken + (samples.empty() ? 0 : 1) + sample.size();
            if (grown > gap) {
                // The first sample that does not fit ends the sampling; later, shorter ones are
                // not tried.
                break;
            }
            if (std::find(samples.begin(), samples.end(), sample) != samples.end()) {
                continue;
            }
            samples.push_back(sample);
            taken = grown;
        }
    }
    // Blank and repeated lines skipped above count as omitted too.
    const std::size_t omitted = middle > samples.size() ? middle - samples.size() : 0;

    std::string out;
    append_joined(out, lines, 0, head);
    out += '\n';
    out += omitted_middle_marker(omitted);
    append_joined(out, samples, 0, samples.size());
    out += '\n';
    out += omitted_near_end_marker(omitted);
    append_joined(out, lines, tail_start, n);
    return out;
}

std::string compact_extract_input(std::string_view rolling_gist, std::string_view transcript) {
    // Each part has its own budget: room that a short gist leaves unused does not go to the
    // transcript.
    return compact_input_text(compact_lines(rolling_gist, kCompactGistBudget),
                              compact_lines(transcript, kCompactTranscriptBudget));
}

std::vector<std::string> transcript_chunks(std::string_view text) {
    std::vector<std::string> chunks;
    std::vector<std::string> current;
    std::size_t current_len = 0;
    auto joined_len = [](const std::vector<std::string>& lines) {
        std::size_t len = lines.empty() ? 0 : lines.size() - 1;
        for (const auto& line : lines) {
            len += line.size();
        }
        return len;
    };
    for (std::string_view raw : split_lines(text)) {
        // 23,333 characters of up to three bytes come to 69,999 bytes, so such a shortened line
        // still fits in a chunk.
        std::string line = raw.size() > kChunkBudget ? truncate_text(raw, kChunkLongLineChars) : std::string(raw);
        if (!current.empty() && current_len + 1 + line.size() > kChunkBudget) {
            std::string emitted;
            emitted.reserve(current_len);
            append_joined(emitted, current, 0, current.size());
            chunks.push_back(std::move(emitted));
            const std::size_t keep = std::min(current.size(), kChunkOverlapLines);
            current.erase(current.begin(), current.end() - static_cast<std::ptrdiff_t>(keep));
            current_len = joined_len(current);
            // The carried lines give way to the new one, oldest first, down to none. With three
            // lines of 20,000 bytes and a new one of 15,000, all three are carried, 75,003 bytes
            // are too many, and dropping the first leaves 55,002.
            while (!current.empty() && current_len + 1 + line.size() > kChunkBudget) {
                current.erase(current.begin());
                current_len = joined_len(current);
            }
        }
        // Keeps `current_len` equal to the joined length of `current`, on which the budget tests
        // rely.
        current_len += line.size() + (current.empty() ? 0 : 1);
        current.push_back(std::move(line));
    }
    // Each pass ends by adding its line, so what remains here holds at least one line not yet
    // emitted; only empty input yields no chunks.
    if (!current.empty()) {
        std::string emitted;
        append_joined(emitted, current, 0, current.size());
        chunks.push_back(std::move(emitted));
    }
    return chunks;
}

}  // namespace halvet::summaries
