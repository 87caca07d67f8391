/*
 * Keeps the timeline in m_spans, keyed by start, and writes changes to it as lines of JSON text.
 * Live batches edit the map in place and write out the stretch they touched, widened to whole
 * runs. The final revision reads the map without changing it and records in m_final_speakers which
 * final speakers the clean spans of each live speaker got; joins answers from that record, so it
 * has to come after. Both kinds of revision take their number from the one counter m_revision.
 */
#include "diarization/sidecar/timeline_lines.h"

#include <algorithm>
#include <variant>

namespace halvet::sidecar {

namespace {

// The strings are views into m_spans or the checkpoint, so an OutSpan must not outlive the entry
// it came from.
struct OutSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string_view speaker_id;
    bool clean = true;
    std::string_view heard_with;
};

// Touching spans of one speaker and quality as one, as the application's interval map joins them.
std::vector<OutSpan> coalesced(std::vector<OutSpan> spans) {
    std::vector<OutSpan> out;
    for (auto& span : spans) {
        // Only exact contact joins: 1000 to 2000 and 2000 to 3000 of one speaker become 1000 to
        // 3000, but a second span starting at 2001 stays apart.
        if (!out.empty() && out.back().end_ms == span.start_ms && out.back().speaker_id == span.speaker_id &&
            out.back().clean == span.clean && out.back().heard_with == span.heard_with) {
            out.back().end_ms = span.end_ms;
        } else {
            out.push_back(span);
        }
    }
    return out;
}

std::string revision_line(std::uint64_t revision, std::uint64_t start_ms, std::uint64_t end_ms, std::string_view source,
                          const std::vector<OutSpan>& spans, std::uint64_t origin_ms) {
    json::Writer w;
    w.begin_object();
    w.key("revision");
    w.integer(revision);
    w.key("replace_range");
    write_range(w, start_ms, end_ms, origin_ms);
    w.key("source");
    w.string(source);
    w.key("spans");
    w.begin_array();
    for (const auto& span : spans) {
        w.begin_object();
        w.key("range");
        write_range(w, span.start_ms, span.end_ms, origin_ms);
        w.key("speaker_ids");
        w.begin_array();
        w.string(span.speaker_id);
        // The other voice may be unknown, or the same as the speaker, and then one id is listed.
        if (!span.heard_with.empty() && span.heard_with != span.speaker_id) {
            w.string(span.heard_with);
        }
        w.end_array();
        w.key("dominant_speaker_id");
        w.string(span.speaker_id);
        w.key("confidence");
        w.f32(span.clean ? 1.0f : 0.5f);
        w.key("evidence_quality");
        w.string(span.clean ? "clean" : "mixed");
        w.end_object();
    }
    w.end_array();
    w.end_object();
    std::string line("[speaker_timeline] ");
    line += w.text();
    return line;
}

}  // namespace

std::optional<std::string> TimelineLines::live_revision(const std::vector<DiarizerLine>& lines, std::uint64_t origin_ms,
                                                        bool relabels) {
    std::optional<std::uint64_t> lo;
    std::uint64_t hi = 0;
    auto touch = [&](std::uint64_t start, std::uint64_t end) {
        lo = std::min(lo.value_or(start), start);
        hi = std::max(hi, end);
    };
    for (const auto& line : lines) {
        if (const auto* speaker = std::get_if<SpeakerLine>(&line)) {
            // Chunks come in time order; one that reaches back into the last span starts where that one ends.
            std::uint64_t start = speaker->start_ms;
            if (!m_spans.empty()) {
                // With the last span ending at 5000, a line for 4800 to 6200 is stored as 5000 to
                // 6200, and one ending by 5000 is dropped. This keeps the spans disjoint.
                start = std::max(start, m_spans.rbegin()->second.end_ms);
            }
            if (start >= speaker->end_ms) {
                continue;
            }
            m_spans[start] = Span{speaker->end_ms, speaker->speaker_id, !speaker->mixed, {}};
            touch(start, speaker->end_ms);
        } else if (const auto* overlap = std::get_if<OverlapLine>(&line)) {
            // Spans once heard as one voice turn out to hold two.
            split_at(overlap->start_ms);
            split_at(overlap->end_ms);
            // After both cuts no span crosses an edge of the overlap: 1000 to 5000 with an overlap
            // of 2000 to 3000 is now three spans, and only the middle one turns mixed.
            for (auto it = m_spans.lower_bound(overlap->start_ms); it != m_spans.end() && it->first < overlap->end_ms;
                 ++it) {
                it->second.clean = false;
                it->second.heard_with = overlap->heard_with;
                touch(it->first, it->second.end_ms);
            }
        } else if (const auto* relabel = std::get_if<RelabelLine>(&line); relabel != nullptr && relabels) {
            // upper_bound lands past the span that may hold t0_ms, hence the step back; the end_ms
            // test below passes over that span if it ended earlier. A partly covered span is not
            // cut but takes the new speaker whole.
            auto it = m_spans.upper_bound(relabel->t0_ms);
            if (it != m_spans.begin()) {
                --it;
            }
            for (; it != m_spans.end() && it->first < relabel->t1_ms; ++it) {
                if (it->second.end_ms > relabel->t0_ms && it->second.speaker_id != relabel->to) {
                    it->second.speaker_id = relabel->to;
                    if (it->second.heard_with == relabel->to) {
                        it->second.heard_with.clear();
                    }
                    touch(it->first, it->second.end_ms);
                }
            }
        }
    }
    if (!lo) {
        return std::nullopt;
    }
    // Out to the whole runs of touching spans at either edge, so that the timeline holds each run as one span.
    auto first = m_spans.find(*lo);
    // lo is the start of a stored span, since touch is given map keys and nothing erases them, so
    // the find above succeeds.
    while (first != m_spans.begin()) {
        const auto before = std::prev(first);
        if (before->second.end_ms != first->first || before->second.speaker_id != first->second.speaker_id ||
            before->second.clean != first->second.clean || before->second.heard_with != first->second.heard_with) {
            break;
        }
        first = before;
    }
    std::vector<OutSpan> spans;
    // Takes the spans that start before hi, then goes on past hi as long as the next span would be
    // joined to the last one taken.
    for (auto it = first;
         it != m_spans.end() &&
         (it->first < hi ||
          (!spans.empty() && spans.back().end_ms == it->first && spans.back().speaker_id == it->second.speaker_id &&
           spans.back().clean == it->second.clean && spans.back().heard_with == it->second.heard_with));
         ++it) {
        spans.push_back({it->first, it->second.end_ms, it->second.speaker_id, it->second.clean, it->second.heard_with});
    }
    spans = coalesced(std::move(spans));
    return revision_line(++m_revision, spans.front().start_ms, spans.back().end_ms, kLiveSource, spans, origin_ms);
}

void TimelineLines::split_at(std::uint64_t at) {
    auto it = m_spans.upper_bound(at);
    if (it == m_spans.begin()) {
        return;
    }
    --it;
    if (it->first < at && at < it->second.end_ms) {
        // Copied before the cut, so that the right part keeps the old end: 1000 to 5000 cut at
        // 2000 gives 1000 to 2000 and 2000 to 5000. A point in a gap or on an edge cuts nothing.
        Span right = it->second;
        it->second.end_ms = at;
        m_spans.emplace(at, std::move(right));
    }
}

std::optional<std::string> TimelineLines::final_revision(const CheckpointLine& checkpoint, std::uint64_t origin_ms) {
    if (m_spans.empty()) {
        return std::nullopt;
    }
    std::vector<OutSpan> spans;
    auto run = checkpoint.spans.begin();
    for (const auto& [start, span] : m_spans) {
        OutSpan out{start, span.end_ms, span.speaker_id, span.clean, span.heard_with};
        // run only moves forward, which relies on the checkpoint's spans being in time order, as
        // m_spans is.
        while (run != checkpoint.spans.end() && run->end_ms <= start) {
            ++run;
        }
        // Only a span wholly inside a clean run of one voice takes the final speaker.
        if (span.clean && run != checkpoint.spans.end() && run->evidence == Evidence::clean_single &&
            run->start_ms <= start && span.end_ms <= run->end_ms) {
            out.speaker_id = run->speaker_id;
        }
        // Recorded even when the speaker did not change, so that joins also sees a speaker merged
        // into one who kept their id.
        if (span.clean) {
            m_final_speakers[span.speaker_id].emplace(out.speaker_id);
        }
        spans.push_back(out);
    }
    spans = coalesced(std::move(spans));
    return revision_line(++m_revision, spans.front().start_ms, spans.back().end_ms, kFinalSource, spans, origin_ms);
}

bool TimelineLines::joins(std::string_view a, std::string_view b) const {
    const auto first = m_final_speakers.find(a);
    const auto second = m_final_speakers.find(b);
    if (first == m_final_speakers.end() || second == m_final_speakers.end()) {
        return false;
    }
    // One shared id is enough: {S1} and {S1, S2} join. A speaker without clean spans has no entry
    // and joins nobody.
    return std::ranges::any_of(first->second, [&](const std::string& id) { return second->second.contains(id); });
}

}  // namespace halvet::sidecar
