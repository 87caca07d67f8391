/*
 * Turns reported speaking events into named time intervals and weighs a speaker's turns against
 * them. Events are aged and cleaned into the buffer, hint_intervals pairs them into spans per
 * name, and turn_spans gives each turn its stretch on the same recording clock.
 * cluster_name_verdict judges a speaker as a whole, while turn_label judges single turns, whose
 * labels split_runs groups and naming_diverges checks. Hints must be in arrival order and turns
 * sorted before their spans are taken; labels, spans and followed are parallel by index.
 */
#include "app/core/live/meet_hint_rules.h"

#include "base/text.h"

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace halvet {

namespace {

// C0, DEL, C1, and the bidirectional embeddings, overrides and isolates: a name that carries them can hide or
// reorder the text around it wherever it is shown. The joiners and the directional marks stay.
bool removed_from_hint_name(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Clamped at zero because disjoint spans give a negative difference: 0–4 against 6–9 is 4 - 6 =
// -2, which would otherwise lower the sum.
float overlap_of(HintSpan a, HintSpan b) {
    return std::max(0.0f, std::min(a.end, b.end) - std::max(a.start, b.start));
}

}  // namespace

// An unset variable compares unequal to "0", so the passes are on by default.
bool meet_hints_switch(const std::optional<std::string>& value) {
    return value != "0";
}

std::string clean_hint_name(std::string_view reported) {
    const std::string decoded = text::decode_utf8_lossy(reported);
    std::string kept;
    kept.reserve(decoded.size());
    for (std::size_t at = 0; at < decoded.size();) {
        const text::DecodedCodePoint point = text::decode_at(decoded, at);
        if (!removed_from_hint_name(point.code_point)) {
            append_utf8(kept, point.code_point);
        }
        // Advances over removed code points as well, by their encoded length in `decoded`.
        at += point.length;
    }
    // Trimming comes after the removal, so blanks that sat behind a control character at either
    // end go too, and before the cut, so leading blanks do not use up the limit.
    return std::string(text::slice_code_points(text::trim(kept), 0, kMeetHintNameLimit));
}

std::optional<MeetHint> buffered_hint(const HintEvent& event, std::uint64_t wall_ms, float now) {
    // Either side may be near 2^64: the distance is taken in the direction that cannot wrap.
    const bool ahead = event.t_wall_ms > wall_ms;
    const std::uint64_t distance = ahead ? event.t_wall_ms - wall_ms : wall_ms - event.t_wall_ms;
    // Both limits are inclusive: an event exactly 10000 ms old or 2000 ms ahead still counts. They
    // also keep the distance small enough for the signed cast below.
    if (distance > (ahead ? 2000u : 10000u)) {
        return std::nullopt;
    }
    const std::int64_t age_ms = ahead ? -static_cast<std::int64_t>(distance) : static_cast<std::int64_t>(distance);
    std::string name = clean_hint_name(event.name);
    if (name.empty()) {
        return std::nullopt;
    }
    const float age = static_cast<float>(age_ms) / 1000.0f;
    // At now = 12, an event 3000 ms old lands at 9 and one 500 ms ahead at 12.5. At now = 4, one
    // 6000 ms old would land at -2 and is put at 0.
    return MeetHint{.name = std::move(name), .time = std::max(now - age, 0.0f), .on = event.on};
}

std::size_t buffer_hints(MeetHintState& state, const std::vector<HintEvent>& events, std::uint64_t wall_ms, float now) {
    std::size_t appended = 0;
    for (const HintEvent& event : events) {
        if (auto hint = buffered_hint(event, wall_ms, now)) {
            state.buffer.push_back(std::move(*hint));
            ++appended;
        }
    }
    // Dropping an on hint can leave its off hint behind; hint_intervals then finds nothing open
    // for that name and ignores it.
    while (state.buffer.size() > kMeetHintBufferLimit) {
        state.buffer.pop_front();
    }
    return appended;
}

// m_by_start takes its size from the member m_intervals, which must therefore stay declared before
// it.
NameIntervals::NameIntervals(std::string name, std::vector<HintSpan> intervals)
    : m_name(std::move(name)), m_intervals(std::move(intervals)), m_by_start(m_intervals.size()) {
    std::iota(m_by_start.begin(), m_by_start.end(), 0u);
    // Indices are sorted instead of the intervals, which keep the order they closed in;
    // add_overlap needs both orders.
    std::ranges::stable_sort(m_by_start, {}, [this](std::uint32_t i) { return m_intervals[i].start; });
    m_max_end.reserve(m_by_start.size());
    float max_end = 0;
    for (std::uint32_t i : m_by_start) {
        // A running maximum: ends 9, 4, 12 in start order give 9, 9, 12. Since it never falls, a
        // backward walk can stop at the first value that does not reach the span.
        max_end = m_max_end.empty() ? m_intervals[i].end : std::max(max_end, m_intervals[i].end);
        m_max_end.push_back(max_end);
    }
}

// Finds the first interval starting at or after the span's end, then walks back while the running
// maximum still passes the span's start. For intervals 0–9, 2–4, 10–12 and span 5–8 the walk
// starts at 2–4, skips it, takes 0–9 and adds 3.
void NameIntervals::add_overlap(float& sum, HintSpan span) const {
    // Only intervals that start before the span ends and end after it starts add anything.
    auto upper =
        std::ranges::lower_bound(m_by_start, span.end, {}, [this](std::uint32_t i) { return m_intervals[i].start; });
    boost::container::small_vector<std::uint32_t, 16> hits;
    for (auto at = static_cast<std::size_t>(upper - m_by_start.begin()); at > 0 && m_max_end[at - 1] > span.start;
         --at) {
        const std::uint32_t i = m_by_start[at - 1];
        if (m_intervals[i].end > span.start) {
            hits.push_back(i);
        }
    }
    // Back to closing order, since a float sum can depend on the order of its terms.
    std::ranges::sort(hits);
    for (std::uint32_t i : hits) {
        sum += overlap_of(span, m_intervals[i]);
    }
}

// For one name, on at 2, on at 3, off at 5 and on at 9 with now = 12 give 2–5 and 9–12.
std::vector<NameIntervals> hint_intervals(const std::deque<MeetHint>& buffer, float now) {
    std::vector<std::pair<std::string, std::vector<HintSpan>>> names;
    std::unordered_map<std::string_view, std::size_t> place;  // views into `buffer`
    std::unordered_map<std::string_view, float> open;
    for (const MeetHint& hint : buffer) {
        if (hint.on) {
            // The first insertion fails while the name is open, so the earlier start stands. The
            // second fails when the name was seen before, so a reopened name keeps its one entry
            // and place.
            if (open.try_emplace(hint.name, hint.time).second && place.try_emplace(hint.name, names.size()).second) {
                names.emplace_back(hint.name, std::vector<HintSpan>{});
            }
            continue;
        }
        if (auto found = open.find(hint.name); found != open.end()) {
            const float start = found->second;
            // Arrival order need not be time order: on at 8 followed by off at 7.5 becomes the
            // empty span 8–8, not a negative one.
            names[place.at(hint.name)].second.push_back({start, std::max(hint.time, start)});
            open.erase(found);
        }
    }
    // Still open at the end: they last until now, in the order first opened.
    for (auto& [name, intervals] : names) {
        // An on hint may lie up to 2 s ahead of the clock, hence the same clamp against its start.
        if (auto found = open.find(name); found != open.end()) {
            intervals.push_back({found->second, std::max(now, found->second)});
        }
    }
    std::vector<NameIntervals> out;
    out.reserve(names.size());
    for (auto& [name, intervals] : names) {
        out.emplace_back(std::move(name), std::move(intervals));
    }
    return out;
}

void sort_hint_turns(std::vector<HintTurn>& turns) {
    // Starts are whole seconds, so ties are common and seq settles them.
    std::ranges::stable_sort(turns, [](const HintTurn& a, const HintTurn& b) {
        return a.start_sec != b.start_sec ? a.start_sec < b.start_sec : a.seq < b.seq;
    });
}

std::vector<HintSpan> turn_spans(const std::vector<HintTurn>& sorted, float now) {
    std::vector<HintSpan> spans;
    spans.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto start = static_cast<float>(sorted[i].start_sec);
        // Starts 0, 10 and 50 with now = 55 give 0–10, 10–40 and 50–55. A turn that shares its
        // start with the next gets an empty span.
        const float until = i + 1 < sorted.size() ? static_cast<float>(sorted[i + 1].start_sec) : std::max(now, start);
        spans.push_back({start, std::min(start + 30.0f, until)});
    }
    return spans;
}

std::optional<std::string> cluster_name_verdict(const std::vector<HintSpan>& spans, float total,
                                                const std::vector<NameIntervals>& intervals) {
    if (intervals.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<float, const std::string*>> covers;
    covers.reserve(intervals.size());
    for (const NameIntervals& name : intervals) {
        float overlap = 0;
        for (HintSpan span : spans) {
            name.add_overlap(overlap, span);
        }
        // Points into `intervals`, which outlives `covers`; the winning name is copied on return.
        covers.emplace_back(overlap, &name.name());
    }
    std::ranges::stable_sort(covers, std::greater<>{}, &std::pair<float, const std::string*>::first);
    const float top = covers.front().first;
    const float second = covers.size() > 1 ? covers[1].first : 0.0f;
    // With total 20 the top name needs 16 s and the runner-up at most 4 s. With total 6, 80 % is
    // only 4.8 s and the 5 s floor decides. The runner-up is checked because people can speak at
    // once, so two names may both cover most of the turns.
    if (top >= 0.8f * total && top >= 5.0f && second <= 0.2f * total) {
        return *covers.front().second;
    }
    return std::nullopt;
}

std::optional<std::string> turn_label(HintSpan span, const std::vector<NameIntervals>& intervals) {
    float sum = 0;
    float best = 0;
    const std::string* best_name = nullptr;
    for (const NameIntervals& name : intervals) {
        float overlap = 0;
        name.add_overlap(overlap, span);
        if (overlap <= 0) {
            continue;
        }
        sum += overlap;
        // Strictly greater, so the name listed first wins a tie.
        if (best_name == nullptr || overlap > best) {
            best = overlap;
            best_name = &name.name();
        }
    }
    // At most one name can hold 70 % of the sum, and it is then the largest.
    if (best_name != nullptr && best >= 1.5f && best >= 0.7f * sum) {
        return *best_name;
    }
    return std::nullopt;
}

std::vector<SplitRun> split_runs(const std::vector<std::optional<std::string>>& labels,
                                 const std::vector<HintSpan>& spans, const std::vector<bool>& followed,
                                 std::string_view owner) {
    std::vector<SplitRun> runs;
    for (std::size_t i = 0; i < labels.size();) {
        // Unlabelled turns and the owner's own turns end a run as well as being skipped.
        if (!labels[i] || *labels[i] == owner) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < labels.size() && labels[end] == labels[i]) {
            ++end;
        }
        const std::size_t count = end - i;
        // A lone newest turn is still growing: its span says nothing yet.
        if (count >= 2 || (followed[i] && spans[i].end - spans[i].start >= 4.0f)) {
            // Consecutive means among this speaker's turns, so the time from start to end may
            // include other speakers' turns.
            runs.push_back({*labels[i], i, count, spans[i].start, spans[end - 1].end});
        }
        i = end;
    }
    return runs;
}

bool naming_diverges(const std::vector<std::optional<std::string>>& labels, const std::vector<SplitRun>& runs,
                     std::string_view owner) {
    if (std::ranges::any_of(labels, [&](const auto& label) { return label && *label == owner; })) {
        return false;
    }
    std::size_t held = 0;
    for (const SplitRun& run : runs) {
        held += run.count;
    }
    // The 80 % test in whole numbers: 4 of 5 turns gives 20 >= 20 and diverges, 3 of 4 gives 15 <
    // 16 and does not. Unlabelled turns count in the total.
    return held * 5 >= labels.size() * 4;
}

bool run_at_block_tail(const std::vector<std::pair<std::int64_t, std::string>>& snapshot, std::int64_t last_seq,
                       std::string_view key) {
    auto found = std::ranges::find(snapshot, last_seq, &std::pair<std::int64_t, std::string>::first);
    // A turn that is missing from the snapshot or listed under another key counts as not at the
    // tail.
    if (found == snapshot.end() || found->second != key) {
        return false;
    }
    auto next = std::next(found);
    // For keys A, A, B the first A is not at a tail and the second is; the meeting's last turn
    // always is.
    return next == snapshot.end() || next->second != key;
}

std::string split_evidence(const SplitRun& run) {
    return fmt::format("Meet 发言指示：{}（{:.0f}s–{:.0f}s）", run.name, run.start, run.end);
}

}  // namespace halvet
