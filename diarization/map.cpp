/*
 * Keeps a map from interval start to end and speaker, in milliseconds, and answers who was
 * speaking at or around a given time. Free functions edit a plain map by adding or relabelling
 * intervals, and others turn a timeline's current spans into sorted lists. LiveSpeakerMap takes
 * such a list whole or for one window and merges it into its own map under a mutex. It also keeps
 * a length that no stored interval exceeds, which lets some queries limit how far back they
 * search. The queries run as callbacks passed to the live map and return copies, not references
 * into it.
 */
#include "diarization/map.h"

#include "diarization/timeline.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace halvet::map {

namespace {

// Used on both sides of a new interval's start and past its end, to decide which intervals of
// other speakers it displaces.
constexpr uint64_t kRemovalWindowMs = 500;
// Longest silence bridged between two intervals of one speaker. Both upsert_interval and
// relabel_range use it, so they join neighbours by the same rule.
constexpr uint64_t kMergeGapMs = 1500;

uint64_t sat_add(uint64_t a, uint64_t b) {
    // Compares against the room left below the maximum, so the test itself cannot wrap.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t sat_sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// The interval with the greatest start <= t, or end().
Intervals::const_iterator at_or_before(const Intervals& intervals, uint64_t t) {
    // upper_bound finds the first start after t, so the entry before it is the answer. With starts
    // 100 and 300, t = 300 gives 300 and t = 50 gives end().
    auto it = intervals.upper_bound(t);
    return it == intervals.begin() ? intervals.end() : std::prev(it);
}

// Mutable twin of the lookup above, needed by upsert_interval to extend the interval it finds.
Intervals::iterator at_or_before(Intervals& intervals, uint64_t t) {
    auto it = intervals.upper_bound(t);
    return it == intervals.begin() ? intervals.end() : std::prev(it);
}

uint64_t distance(uint64_t a, uint64_t b) {
    // Subtracts the smaller from the larger, since an unsigned difference would wrap.
    return a > b ? a - b : b - a;
}

}  // namespace

void upsert_interval(Intervals& intervals, uint64_t start_ms, uint64_t end_ms, std::string speaker_id) {
    const uint64_t end_limit = sat_add(end_ms, kRemovalWindowMs);
    for (auto it = intervals.lower_bound(sat_sub(start_ms, kRemovalWindowMs));
         it != intervals.end() && it->first <= sat_add(start_ms, kRemovalWindowMs);) {
        // Drops another speaker's interval only if it starts near the new one and also ends by the
        // limit. Adding 10000-12000 removes 9800-12300, as the limit is 12500, but keeps
        // 9800-13000.
        if (it->second.speaker_id != speaker_id && it->second.end_ms <= end_limit) {
            it = intervals.erase(it);
        } else {
            ++it;
        }
    }
    if (auto before = at_or_before(intervals, start_ms); before != intervals.end()) {
        SpeakerInterval& interval = before->second;
        // A new start inside the interval saturates to a gap of 0 and merges as well. An interval
        // ending at 9000 absorbs one starting at 10400, a gap of 1400; max keeps the end from
        // moving back when the new piece lies inside.
        if (interval.speaker_id == speaker_id && sat_sub(start_ms, interval.end_ms) <= kMergeGapMs) {
            interval.end_ms = std::max(interval.end_ms, end_ms);
            return;
        }
    }
    // Starts are unique keys, so an entry that still has this exact start is overwritten.
    intervals.insert_or_assign(start_ms, SpeakerInterval{end_ms, std::move(speaker_id)});
}

void relabel_range(Intervals& intervals, uint64_t t0_ms, uint64_t t1_ms, const std::string& speaker_id) {
    if (t0_ms >= t1_ms || intervals.empty()) {
        return;
    }
    std::vector<std::pair<uint64_t, SpeakerInterval>> collected;
    // Scans from the beginning because an interval that starts long before t0_ms may still reach
    // into the range. Overlapping intervals are taken out first and reinserted as pieces later, so
    // the loop never meets its own insertions.
    for (auto it = intervals.begin(); it != intervals.end() && it->first < t1_ms;) {
        if (it->second.end_ms > t0_ms) {
            collected.emplace_back(it->first, std::move(it->second));
            it = intervals.erase(it);
        } else {
            ++it;
        }
    }
    if (collected.empty()) {
        return;
    }
    for (auto& [start, interval] : collected) {
        const uint64_t end = interval.end_ms;
        // Splits each interval at the range's edges. Relabelling 4000-6000 to B inside A's 0-10000
        // leaves A 0-4000, A 6000-10000 and B 4000-6000.
        if (start < t0_ms) {
            intervals.insert_or_assign(start, SpeakerInterval{t0_ms, interval.speaker_id});
        }
        if (end > t1_ms) {
            intervals.insert_or_assign(t1_ms, SpeakerInterval{end, interval.speaker_id});
        }
        const uint64_t lo = std::max(start, t0_ms);
        const uint64_t hi = std::min(end, t1_ms);
        // An interval of zero length inside the range gives lo equal to hi and is not put back.
        if (lo < hi) {
            intervals.insert_or_assign(lo, SpeakerInterval{hi, speaker_id});
        }
    }

    // Merge pass: join same-speaker neighbours around the relabelled range.
    auto current = intervals.lower_bound(t0_ms);
    // Steps back one entry so the piece left of t0_ms, or an untouched neighbour there, can join
    // the relabelled part.
    if (current != intervals.begin()) {
        current = std::prev(current);
    }
    // The map can be empty here if the collected intervals had no length; std::next below needs a
    // real element.
    if (current == intervals.end()) {
        return;
    }
    const uint64_t merge_limit = sat_add(t1_ms, kMergeGapMs);
    while (true) {
        auto next = std::next(current);
        if (next == intervals.end() || next->first > merge_limit) {
            break;
        }
        if (next->second.speaker_id == current->second.speaker_id &&
            sat_sub(next->first, current->second.end_ms) <= kMergeGapMs) {
            // current stays in place after a merge, so a whole run of one speaker collapses into
            // its first interval. Erasing next must leave current valid.
            current->second.end_ms = std::max(current->second.end_ms, next->second.end_ms);
            intervals.erase(next);
        } else {
            current = next;
        }
    }
}

namespace {

IntervalList intervals_of(std::span<const SpeakerSpan> spans) {
    IntervalList intervals;
    intervals.reserve(spans.size());
    for (const auto& span : spans) {
        // Spans without a dominant speaker leave a hole in the list, so the result may be shorter
        // than the reserved size.
        if (span.dominant_speaker_id) {
            // Current spans are ordered and disjoint, so starts come sorted and unique.
            intervals.emplace_back(span.range.start_ms, SpeakerInterval{span.range.end_ms, *span.dominant_speaker_id});
        }
    }
    return intervals;
}

}  // namespace

IntervalList intervals_from_timeline(const SpeakerTimeline& timeline) {
    return intervals_of(timeline.current_spans());
}

IntervalWindow intervals_around(const SpeakerTimeline& timeline, uint64_t start_ms, uint64_t end_ms) {
    const auto& spans = timeline.current_spans();
    // Ordered and disjoint: both starts and ends are sorted.
    const auto first = std::partition_point(spans.begin(), spans.end(),
                                            [&](const SpeakerSpan& s) { return s.range.end_ms < start_ms; });
    const auto last =
        std::partition_point(first, spans.end(), [&](const SpeakerSpan& s) { return s.range.start_ms <= end_ms; });
    IntervalWindow window{start_ms, end_ms, intervals_of(std::span(first, last))};
    // Widens the window to whole spans, counting those without a speaker. For 1000-2000 with spans
    // 500-1200 and 1900-2600 it becomes 500-2600. Otherwise assign_window would begin its merge at
    // 1000, after the old entry at 500 that the list is meant to update.
    if (first != last) {
        window.from_ms = std::min(window.from_ms, first->range.start_ms);
        window.to_ms = std::max(window.to_ms, std::prev(last)->range.end_ms);
    }
    return window;
}

// The length is measured on the member because the parameter has already been moved from;
// m_intervals must therefore be declared before m_longest_ms.
LiveSpeakerMap::LiveSpeakerMap(Intervals intervals)
    : m_intervals(std::move(intervals)), m_longest_ms(longest_of(m_intervals)) {}

uint64_t LiveSpeakerMap::longest_of(const Intervals& intervals) {
    uint64_t longest = 0;
    for (const auto& [start, interval] : intervals) {
        longest = std::max(longest, sat_sub(interval.end_ms, start));
    }
    return longest;
}

// Walks the map and the list in step, starting at it; the list must be in ascending start order
// and the caller must hold the mutex. Map {0, 500, 900} with list {0, 700} keeps 0, erases 500,
// inserts 700 and returns 900. What to do with the entries from the returned position on is left
// to the caller. longest is only ever raised.
Intervals::iterator LiveSpeakerMap::merge_sorted(Intervals::iterator it, const IntervalList& sorted,
                                                 uint64_t& longest) {
    for (const auto& [start, interval] : sorted) {
        longest = std::max(longest, sat_sub(interval.end_ms, start));
        while (it != m_intervals.end() && it->first < start) {
            it = m_intervals.erase(it);
        }
        if (it != m_intervals.end() && it->first == start) {
            // Equal entries are left alone, which spares copying the speaker id when little has
            // changed.
            if (it->second != interval) {
                it->second = interval;
            }
            ++it;
        } else {
            // it already points at the first entry after start, which is the right hint, and it
            // stays there for the next list item.
            m_intervals.emplace_hint(it, start, interval);
        }
    }
    return it;
}

void LiveSpeakerMap::assign(const IntervalList& sorted) {
    std::lock_guard lock(m_mutex);
    uint64_t longest = 0;
    // Everything after the last list item is stale and goes. The end iterator must stay valid
    // through the merge, as the two arguments may be evaluated in either order.
    m_intervals.erase(merge_sorted(m_intervals.begin(), sorted, longest), m_intervals.end());
    m_longest_ms = longest;
}

void LiveSpeakerMap::assign_window(const IntervalWindow& window) {
    std::lock_guard lock(m_mutex);
    // Passes the stored maximum itself, so it can grow but not shrink: intervals outside the
    // window may still be that long. It is thus an upper bound until assign or replace measures it
    // afresh.
    auto it = merge_sorted(m_intervals.lower_bound(window.from_ms), window.intervals, m_longest_ms);
    // Clears leftover entries that start inside the window; one starting exactly at to_ms is kept.
    while (it != m_intervals.end() && it->first < window.to_ms) {
        it = m_intervals.erase(it);
    }
}

void LiveSpeakerMap::replace(Intervals intervals) {
    Intervals old;
    // Measured before locking, so the mutex is held only for the swaps.
    const uint64_t longest = longest_of(intervals);
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_intervals);
        m_intervals.swap(intervals);
        m_longest_ms = longest;
    }
    // `old` is freed outside the lock.
}

void LiveSpeakerMap::clear() {
    replace(Intervals{});
}

Intervals LiveSpeakerMap::copy() const {
    return read([](const Intervals& intervals) { return intervals; });
}

std::optional<std::string> speaker_covering(const LiveSpeakerMap& live, uint64_t t_ms) {
    return live.read([&](const Intervals& intervals) -> std::optional<std::string> {
        auto it = at_or_before(intervals, t_ms);
        // Looks only at the interval with the latest start, and counts its end as covered:
        // 1000-2000 answers for t_ms = 2000.
        if (it != intervals.end() && it->second.end_ms >= t_ms) {
            return it->second.speaker_id;
        }
        return std::nullopt;
    });
}

std::optional<std::string> speaker_near(const LiveSpeakerMap& live, uint64_t t_ms, uint64_t window_ms) {
    return live.read([&](const Intervals& intervals) -> std::optional<std::string> {
        const uint64_t lo = sat_sub(t_ms, window_ms);
        const uint64_t hi = sat_add(t_ms, window_ms);
        const SpeakerInterval* best = nullptr;
        uint64_t best_distance = 0;
        for (auto it = intervals.lower_bound(lo); it != intervals.end() && it->first <= hi; ++it) {
            // Distance goes to the nearer edge. For t_ms = 5000, an interval 4600-4900 is at 100.
            const uint64_t d = std::min(distance(t_ms, it->first), distance(t_ms, it->second.end_ms));
            if (best == nullptr || d < best_distance) {
                best = &it->second;
                best_distance = d;
            }
        }
        // The loop misses intervals that start before lo, so the last of these is tried separately
        // if its end is no more than window_ms before t_ms. On equal distance the earlier find
        // stays.
        if (auto before = intervals.lower_bound(lo); before != intervals.begin()) {
            const SpeakerInterval& interval = std::prev(before)->second;
            if (sat_add(interval.end_ms, window_ms) >= t_ms) {
                const uint64_t d = distance(t_ms, interval.end_ms);
                if (best == nullptr || d < best_distance) {
                    best = &interval;
                }
            }
        }
        return best ? std::optional<std::string>(best->speaker_id) : std::nullopt;
    });
}

std::optional<std::string> speaker_most_recent_within(const LiveSpeakerMap& live, uint64_t t_ms, uint64_t window_ms) {
    return live.read([&](const Intervals& intervals) -> std::optional<std::string> {
        auto it = at_or_before(intervals, t_ms);
        // Saturates to 0 while the interval still covers t_ms. With an end at 4200, t_ms = 5000 is
        // 800 past it and a window of 1000 accepts it.
        if (it != intervals.end() && sat_sub(t_ms, it->second.end_ms) <= window_ms) {
            return it->second.speaker_id;
        }
        return std::nullopt;
    });
}

std::optional<DominantSpeaker> speaker_dominant_in_range(const LiveSpeakerMap& live, uint64_t start_ms,
                                                         uint64_t end_ms) {
    if (start_ms >= end_ms) {
        return std::nullopt;
    }
    return live.read_reaching([&](const Intervals& intervals, uint64_t longest_ms) -> std::optional<DominantSpeaker> {
        // The keys view ids stored in the map, so the winner is copied into a string before the
        // callback returns.
        std::map<std::string_view, uint64_t> totals;
        uint64_t overall = 0;
        // An interval starting earlier ends before start_ms.
        for (auto it = intervals.lower_bound(sat_sub(start_ms, longest_ms));
             it != intervals.end() && it->first <= end_ms; ++it) {
            // Clips each interval to the range. For 1000-3000, A 0-2000 adds 1000 and B 2000-2500
            // adds 500, so A's share is 1000 / 1500, measured against attributed time and not the
            // range's length.
            const uint64_t lo = std::max(start_ms, it->first);
            const uint64_t hi = std::min(end_ms, it->second.end_ms);
            if (hi > lo) {
                totals[it->second.speaker_id] += hi - lo;
                overall += hi - lo;
            }
        }
        // Also keeps the division below from having a zero divisor.
        if (overall == 0) {
            return std::nullopt;
        }
        // Byte order with >=: of equal totals the id that sorts last wins.
        std::string_view winner;
        uint64_t winner_total = 0;
        for (const auto& [id, total] : totals) {
            if (total >= winner_total) {
                winner = id;
                winner_total = total;
            }
        }
        return DominantSpeaker{std::string(winner), static_cast<double>(winner_total) / static_cast<double>(overall)};
    });
}

std::optional<std::string> speaker_takeover_at_tail(const LiveSpeakerMap& live, uint64_t start_ms, uint64_t end_ms,
                                                    const std::optional<std::string>& current_speaker,
                                                    uint64_t min_tail_ms, uint64_t max_gap_ms,
                                                    uint64_t end_tolerance_ms) {
    return live.read([&](const Intervals& intervals) -> std::optional<std::string> {
        auto last = at_or_before(intervals, end_ms);
        if (last == intervals.end()) {
            return std::nullopt;
        }
        const SpeakerInterval& tail = last->second;
        // The last interval must reach to within the tolerance of end_ms, or the speaker is not
        // taken to hold the tail.
        if (sat_add(tail.end_ms, end_tolerance_ms) < end_ms) {
            return std::nullopt;
        }
        if (current_speaker && tail.speaker_id == *current_speaker) {
            return std::nullopt;
        }
        auto head = last;
        // Walks back over the same speaker's intervals while the gaps stay within max_gap_ms;
        // another speaker in between ends the run.
        while (head != intervals.begin()) {
            auto previous = std::prev(head);
            if (previous->second.speaker_id != tail.speaker_id ||
                sat_sub(head->first, previous->second.end_ms) > max_gap_ms) {
                break;
            }
            head = previous;
        }
        // The run must begin strictly after start_ms, and its length includes the bridged gaps. B
        // at 7000-8000 and 8300-9900 with a permitted gap of 500 counts as 2900.
        if (head->first > start_ms && sat_sub(tail.end_ms, head->first) >= min_tail_ms) {
            return tail.speaker_id;
        }
        return std::nullopt;
    });
}

std::optional<uint64_t> latest_interval_end(const LiveSpeakerMap& live) {
    return live.read_reaching([](const Intervals& intervals, uint64_t longest_ms) -> std::optional<uint64_t> {
        std::optional<uint64_t> latest;
        // From the last start back, until no earlier interval can end later than the latest end found.
        for (auto it = intervals.rbegin(); it != intervals.rend(); ++it) {
            // The last start need not have the latest end, hence the walk back. With a longest
            // length of 1000 and latest at 5200, a start at 0 can reach only 1000, and still
            // earlier starts reach less.
            if (latest && sat_add(it->first, longest_ms) < *latest) {
                break;
            }
            latest = std::max(latest.value_or(0), it->second.end_ms);
        }
        return latest;
    });
}

}  // namespace halvet::map
