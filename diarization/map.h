// The live speaker interval map: which speaker the diarizer hears at a moment of a channel's audio.
//
//   auto live = std::make_shared<map::LiveSpeakerMap>();           // one per diarizer child
//   // writer (the diarizer's stderr reader), one lock per edit:
//   live->edit([&](map::Intervals& m) { map::upsert_interval(m, start, end, "speaker-1"); });
//   live->assign(map::intervals_from_timeline(timeline));           // after an accepted timeline revision
//   // readers (the channel pipeline), one lock per call, copies out:
//   auto who = map::speaker_dominant_in_range(*live, s, e);
//
// Thread rule: LiveSpeakerMap is thread-safe (one mutex per call, no other lock taken); the free edit functions
// work on a bare Intervals whose lock the caller holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {
class SpeakerTimeline;
}

namespace halvet::map {

struct SpeakerInterval {
    uint64_t end_ms = 0;
    std::string speaker_id;

    friend bool operator==(const SpeakerInterval&, const SpeakerInterval&) = default;
};

// Interval start -> interval. Intervals of different speakers may overlap.
using Intervals = std::map<uint64_t, SpeakerInterval>;

// The same content as a list ordered by start, without repeated starts.
using IntervalList = std::vector<std::pair<uint64_t, SpeakerInterval>>;

// Edits, on the bare map; the caller holds the lock for the whole call (see LiveSpeakerMap::edit).
void upsert_interval(Intervals& intervals, uint64_t start_ms, uint64_t end_ms, std::string speaker_id);
void relabel_range(Intervals& intervals, uint64_t t0_ms, uint64_t t1_ms, const std::string& speaker_id);

// One interval per current span of the timeline that has a dominant speaker. Taken under the timeline's lock,
// handed to LiveSpeakerMap::assign after that lock is released.
IntervalList intervals_from_timeline(const SpeakerTimeline& timeline);

// What a revision of [start_ms, end_ms) changed: the stretch [from_ms, to_ms) of the range and the current spans
// that overlap or touch it (the ones it cut included), and their intervals as intervals_from_timeline gives them.
struct IntervalWindow {
    uint64_t from_ms = 0;
    uint64_t to_ms = 0;
    IntervalList intervals;
};
IntervalWindow intervals_around(const SpeakerTimeline& timeline, uint64_t start_ms, uint64_t end_ms);

// Thread-safe: every call holds the one mutex for its whole duration and takes no other lock.
//
// It also keeps the longest interval's length, so a question about a stretch of time reads the intervals that can
// reach it instead of every interval since the meeting began: the live reads cost the same in a meeting's tenth hour as
// in its first.
class LiveSpeakerMap {
public:
    LiveSpeakerMap() = default;
    explicit LiveSpeakerMap(Intervals intervals);

    // Runs `fn(Intervals&)` under the lock, so readers never see a half-done edit.
    template <typename Fn>
    void edit(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        std::forward<Fn>(fn)(m_intervals);
        m_longest_ms = longest_of(m_intervals);
    }

    void replace(Intervals intervals);
    void clear();

    // Makes the content equal to `sorted` (ordered by start, starts unique). Entries that are already equal stay
    // in place, so rebuilding after a revision that changed the tail of a long meeting allocates only for the
    // tail.
    void assign(const IntervalList& sorted);
    // Makes the intervals starting in [from_ms, to_ms) those of `window`, the rest untouched: the work follows the
    // window, not the meeting. The longest length kept may then exceed the longest interval's, which only widens
    // what read_reaching looks at.
    void assign_window(const IntervalWindow& window);

    // Runs `fn(const Intervals&)` under the lock and returns its result; the result must not point into the map.
    template <typename Fn>
    auto read(Fn&& fn) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_intervals));
    }

    // As read, with the longest interval's length (end - start, 0 for an interval that ends before it starts): no
    // interval starting more than that before a time reaches it.
    template <typename Fn>
    auto read_reaching(Fn&& fn) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_intervals), m_longest_ms);
    }

    Intervals copy() const;

private:
    static uint64_t longest_of(const Intervals& intervals);
    // Makes the intervals from `it` up to the last of `sorted` equal to `sorted`, raising `longest` to cover them;
    // returns the position after the last. The lock is held.
    Intervals::iterator merge_sorted(Intervals::iterator it, const IntervalList& sorted, uint64_t& longest);

    mutable std::mutex m_mutex;
    Intervals m_intervals;
    uint64_t m_longest_ms = 0;
};

using SharedLiveSpeakerMap = std::shared_ptr<LiveSpeakerMap>;

struct DominantSpeaker {
    std::string speaker_id;
    double share = 0.0;  // of the overall overlapped time, which overlapping intervals can push past E - S

    friend bool operator==(const DominantSpeaker&, const DominantSpeaker&) = default;
};

std::optional<std::string> speaker_covering(const LiveSpeakerMap& live, uint64_t t_ms);
std::optional<std::string> speaker_near(const LiveSpeakerMap& live, uint64_t t_ms, uint64_t window_ms);
std::optional<std::string> speaker_most_recent_within(const LiveSpeakerMap& live, uint64_t t_ms, uint64_t window_ms);
std::optional<DominantSpeaker> speaker_dominant_in_range(const LiveSpeakerMap& live, uint64_t start_ms,
                                                         uint64_t end_ms);
std::optional<std::string> speaker_takeover_at_tail(const LiveSpeakerMap& live, uint64_t start_ms, uint64_t end_ms,
                                                    const std::optional<std::string>& current_speaker,
                                                    uint64_t min_tail_ms, uint64_t max_gap_ms,
                                                    uint64_t end_tolerance_ms);
std::optional<uint64_t> latest_interval_end(const LiveSpeakerMap& live);

}  // namespace halvet::map
