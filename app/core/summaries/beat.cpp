/*
 * Turns the committed turns of a live beat into prompt lines, and the model's answer back into a
 * SummaryOutcome. On the way out, build_beat_lines splits the turns at the window start and labels
 * each line, putting speaker markers into the text where a turn has usable timing anchors. On the
 * way back, parse_summary_outcome tries the whole JSON object first, then a hand-decoded gist,
 * then plain prose. Model text passes through the Raw structs, and outcome_from drops incomplete
 * entries before callers see them. No state is kept between calls.
 */
#include "app/core/summaries/beat.h"

#include "base/json/json.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::summaries {

namespace {

// ---- Lines

// The source text with "⟪name⟫" before each speaker's stretch; none when a span names a speaker that the
// attribution does not know.
std::optional<std::string> marked_text(std::string_view text, std::vector<PromptTextSpan> spans,
                                       const PromptSpeakers& speakers) {
    struct Marked {
        std::size_t start;
        std::size_t end;
        std::string name;
    };
    std::vector<Marked> marks;
    for (auto& span : spans) {
        auto name = speakers.marker_name(span.speaker_id);
        if (!name) {
            return std::nullopt;
        }
        marks.push_back({span.start, span.end, std::move(*name)});
    }
    // Stable, so of two stretches with the same start the one listed first stays ahead; the other
    // then starts before the cursor and is dropped below.
    std::stable_sort(marks.begin(), marks.end(), [](const Marked& a, const Marked& b) { return a.start < b.start; });

    // Byte offset of every character, and of the end.
    std::vector<std::size_t> offsets;
    // Span positions count characters while string_view slices bytes, so this table translates.
    // For "你好ab" it holds 0, 3, 6, 7 and, from the push after the loop, 8. With spans 0-2 for A
    // and 2-4 for B the result is "⟪A⟫你好⟪B⟫ab".
    for (std::size_t at = 0; at < text.size(); at += text::decode_at(text, at).length) {
        offsets.push_back(at);
    }
    const std::size_t chars = offsets.size();
    offsets.push_back(text.size());
    auto slice = [&](std::size_t from, std::size_t to) {
        return text.substr(offsets[from], offsets[to] - offsets[from]);
    };

    // Text between stretches stays where it was; a stretch that starts inside the one before is dropped.
    std::string out;
    std::size_t cursor = 0;
    for (const Marked& mark : marks) {
        // A span may run past the text, so its end is clamped. The test below then also rejects a
        // start beyond the text, which keeps every index given to slice inside the table.
        const std::size_t end = std::min(mark.end, chars);
        if (mark.start >= end || mark.start < cursor) {
            continue;
        }
        out += slice(cursor, mark.start);
        out += "⟪";
        out += mark.name;
        out += "⟫";
        out += slice(mark.start, end);
        cursor = end;
    }
    out += slice(cursor, chars);
    return out;
}

// The line break goes before a line, not after it, so the finished block has no trailing newline
// and an empty block stays empty.
void append_line(std::string& lines, std::uint32_t seq, std::string_view label, std::string_view text) {
    if (!lines.empty()) {
        lines += '\n';
    }
    fmt::format_to(std::back_inserter(lines), "[{}] {}: {}", seq, label, text);
}

// ---- The answer object

struct RawSpeaker {
    std::string label;
    std::string name;
    std::string evidence;
};

struct RawSplit {
    std::string label;
    // Zero stands for "not given": outcome_from drops every split below 1, so a split without a
    // turn number never gets through.
    std::int64_t start_seq = 0;
    std::string name;
    std::string evidence;
};

// The answer as the model wrote it, before trimming or checking. Every field is optional in the
// descriptions below, so an answer that leaves out, say, "splits" can still be read.
struct RawOut {
    bool same_topic = false;
    std::string gist;
    std::vector<RawSpeaker> speakers;
    std::vector<RawSplit> splits;
    std::vector<std::string> mentioned_names;
};

constexpr auto json_description(json::For<RawSpeaker>) {
    return json::record<RawSpeaker>("RawSpeaker", json::field("label", &RawSpeaker::label, json::optional),
                                    json::field("name", &RawSpeaker::name, json::optional),
                                    json::field("evidence", &RawSpeaker::evidence, json::optional));
}

constexpr auto json_description(json::For<RawSplit>) {
    return json::record<RawSplit>("RawSplit", json::field("label", &RawSplit::label, json::optional),
                                  json::field("start_seq", &RawSplit::start_seq, json::optional),
                                  json::field("name", &RawSplit::name, json::optional),
                                  json::field("evidence", &RawSplit::evidence, json::optional));
}

constexpr auto json_description(json::For<RawOut>) {
    return json::record<RawOut>("RawOut", json::field("same_topic", &RawOut::same_topic, json::optional),
                                json::field("gist", &RawOut::gist, json::optional),
                                json::field("speakers", &RawOut::speakers, json::optional),
                                json::field("splits", &RawOut::splits, json::optional),
                                json::field("mentioned_names", &RawOut::mentioned_names, json::optional));
}

std::string trimmed(std::string_view text) {
    return std::string(text::trim(text));
}

// Reads from the first '{' to the last '}', so a code fence or a sentence around the object does
// no harm. Gives nothing when the braces are missing or in the wrong order, or when the JSON does
// not parse.
std::optional<RawOut> read_object(std::string_view answer) {
    std::size_t open = answer.find('{');
    std::size_t close = answer.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    auto read = json::read<RawOut>(answer.substr(open, close - open + 1));
    if (!read) {
        return std::nullopt;
    }
    return std::move(*read);
}

// Trims every string and keeps only usable entries: a speaker needs a label and a name, a split
// needs a label, evidence and a turn number of at least 1. A split may lack a name, which becomes
// none rather than an empty string.
SummaryOutcome outcome_from(RawOut raw) {
    SummaryOutcome out;
    out.gist = trimmed(raw.gist);
    out.same_topic = raw.same_topic;
    for (const RawSpeaker& speaker : raw.speakers) {
        std::string label = trimmed(speaker.label);
        std::string name = trimmed(speaker.name);
        std::string evidence = trimmed(speaker.evidence);
        if (label.empty() || name.empty()) {
            continue;
        }
        // Must run before the label is moved into the speakers list. A repeated label keeps both
        // of its name entries there, while its evidence is replaced only by a later non-empty one.
        if (!evidence.empty()) {
            out.speaker_evidence[label] = std::move(evidence);
        }
        out.speakers.emplace_back(std::move(label), std::move(name));
    }
    for (const RawSplit& split : raw.splits) {
        std::string label = trimmed(split.label);
        std::string evidence = trimmed(split.evidence);
        std::string name = trimmed(split.name);
        if (label.empty() || evidence.empty() || split.start_seq < 1) {
            continue;
        }
        out.splits.push_back({std::move(label), std::move(evidence),
                              name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)),
                              split.start_seq});
    }
    for (const std::string& name : raw.mentioned_names) {
        if (std::string kept = trimmed(name); !kept.empty()) {
            out.mentioned_names.push_back(std::move(kept));
        }
    }
    return out;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The "gist" string of a broken object, decoded by hand up to its closing quote or the end of the text.
std::string salvage_gist(std::string_view answer) {
    constexpr std::string_view kKey = "\"gist\"";
    std::size_t at = answer.find(kKey);
    if (at == std::string_view::npos) {
        return {};
    }
    at = answer.find(':', at + kKey.size());
    if (at == std::string_view::npos) {
        return {};
    }
    ++at;
    while (at < answer.size() && is_json_space(answer[at])) {
        ++at;
    }
    // Only a string value can be salvaged; null, a number or a cut right after the colon gives an
    // empty gist.
    if (at >= answer.size() || answer[at] != '"') {
        return {};
    }
    std::string gist;
    // Starts behind the opening quote. Running out of text is not an error: `{"gist": "plan \"B\"
    // is` yields `plan "B" is`, because an escaped quote is taken as text and does not end the
    // string.
    for (++at; at < answer.size(); ++at) {
        char c = answer[at];
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            gist += c;
            continue;
        }
        // A cut directly after a backslash leaves nothing to decode, so the lone backslash is left
        // out.
        if (++at >= answer.size()) {
            break;
        }
        char escaped = answer[at];
        gist += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return trimmed(gist);
}

}  // namespace

BeatLines build_beat_lines(const std::vector<Turn>& turns, SegmentationMode segmentation, std::uint32_t window_start,
                           const PromptSpeakers& speakers, const TurnAnchorTable& anchors) {
    BeatLines out;
    std::vector<const Turn*> earlier;
    for (const Turn& turn : turns) {
        // Earlier turns are only collected here, since which of them are sent depends on how many
        // there are in total.
        if (turn.start_sec < window_start) {
            earlier.push_back(&turn);
            continue;
        }
        PromptSpeakerLabel label = speakers.prompt_speaker_label_detailed(turn.seq, turn.speaker);
        out.multi_speaker_seen = out.multi_speaker_seen || label.multi_speaker;
        std::optional<std::string> marked;
        // The attribution's spans are positions in source_text, so markers are tried only for a
        // turn without target text. Missing anchors, a single speaker or an unknown speaker name
        // all lead to the plain line below.
        if (turn.target_text.empty()) {
            if (auto found = anchors.find({segmentation, turn.seq}); found != anchors.end()) {
                auto attribution = speakers.turn_text_attribution(turn.seq, turn.source_text, found->second);
                if (attribution && attribution->several_speakers) {
                    marked = marked_text(turn.source_text, std::move(attribution->spans), speakers);
                }
            }
        }
        if (marked) {
            ++out.tagged_turns;
            append_line(out.new_lines, turn.seq, label.text, *marked);
        } else {
            out.shared_untagged_turns += label.multi_speaker ? 1 : 0;
            append_line(out.new_lines, turn.seq, label.text, turn_prompt_text(turn));
        }
    }
    // Only the context turns that are sent count towards the multi-speaker flag.
    const std::size_t skipped = earlier.size() > kBeatContextTurns ? earlier.size() - kBeatContextTurns : 0;
    for (std::size_t i = skipped; i < earlier.size(); ++i) {
        const Turn& turn = *earlier[i];
        PromptSpeakerLabel label = speakers.prompt_speaker_label_detailed(turn.seq, turn.speaker);
        out.multi_speaker_seen = out.multi_speaker_seen || label.multi_speaker;
        append_line(out.context_lines, turn.seq, label.text, turn_prompt_text(turn));
    }
    return out;
}

// A second matching turn ends the search with none, since the quote could then belong to either;
// repeats inside one turn count once. An empty quote matches every turn, so callers should rule it
// out first, as quote_heard_from does.
std::optional<QuotedTurn> sole_turn_quoting(const std::vector<Turn>& turns, std::string_view quote) {
    const Turn* found = nullptr;
    for (const Turn& turn : turns) {
        if (turn.source_text.find(quote) == std::string::npos) {
            continue;
        }
        if (found != nullptr) {
            return std::nullopt;
        }
        found = &turn;
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return QuotedTurn{found->seq, found->source_text};
}

SummaryOutcome parse_summary_outcome(std::string_view answer, LogSink* log) {
    std::string_view text = text::trim(answer);
    // An object that parses but has a blank gist is not accepted here. It goes on to the branches
    // below, and its speakers and splits are not carried over.
    if (auto raw = read_object(text); raw && !text::is_blank(raw->gist)) {
        return outcome_from(std::move(*raw));
    }
    SummaryOutcome out;
    // An empty answer gives the default outcome without a warning.
    if (text.empty()) {
        return out;
    }
    // An opening brace or code fence shows that JSON was intended, so the raw text must not be
    // shown as a gist.
    if (text.starts_with('{') || (text.size() > 2 && text.starts_with("```"))) {
        out.gist = salvage_gist(text);
        // Searched as text because the object cannot be parsed; the colon may be followed by no
        // space or one, and any other spelling leaves the flag false.
        out.same_topic = text.find("\"same_topic\":true") != std::string_view::npos ||
                         text.find("\"same_topic\": true") != std::string_view::npos;
        log_to(sink_or_process(log), LogLevel::Warn, kCalibLogTarget,
               "[calib] reply truncated mid-JSON — the beat {}, but any speaker names and splits it had found are lost",
               out.gist.empty() ? "was dropped too" : "survived");
        return out;
    }
    // Prose becomes the gist as a whole; same_topic stays false and there are no speakers or
    // splits.
    out.gist = std::string(text);
    return out;
}

}  // namespace halvet::summaries
