// The rules of the meeting page's speaking hints: which reported events are buffered and how, the intervals the
// buffer stands for, whom a speaker's turns name, which runs of turns another participant claims.
//
//   buffer_hints(state, events, wall_ms, now);                  // the request's events, aged onto the meeting clock
//   auto intervals = hint_intervals(state.buffer, now);
//   auto name = cluster_name_verdict(spans, total, intervals);  // a speaker's name, when the hints agree on one
//   auto runs = split_runs(labels, spans, followed, owner);
//
// Thread rule: pure functions over values the caller owns; an index is safe to read from any thread.
#pragma once

#include "app/core/services/control_server.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

inline constexpr std::string_view kMeetHintsLogTarget = "meet_hints";
inline constexpr std::size_t kMeetHintBufferLimit = 20000;
inline constexpr std::size_t kMeetHintNameLimit = 64;
// Seconds of recording time between two passes that requests start.
inline constexpr float kMeetHintPassInterval = 5.0f;

// One buffered hint: a participant's speaking indicator turned on or off at `time` seconds of recording.
struct MeetHint {
    std::string name;
    float time = 0;
    bool on = false;
    friend bool operator==(const MeetHint&, const MeetHint&) = default;
};

// The live meeting's hints, emptied when a meeting starts or resumes.
struct MeetHintState {
    std::deque<MeetHint> buffer;  // arrival order, at most kMeetHintBufferLimit
    float last_pass = 0;          // recording seconds of the last pass a request started
    std::set<std::pair<std::string, std::int64_t>> applied_splits;  // (speaker key, first seq) of moved runs
};

// The passes' switch from the value of "HALVET_MEET_HINTS": off only for exactly "0".
bool meet_hints_switch(const std::optional<std::string>& value);

// The reported name fit to show and store: control characters and the bidirectional embedding, override and
// isolate controls removed, white space trimmed, cut to kMeetHintNameLimit code points. Empty when nothing is left.
std::string clean_hint_name(std::string_view reported);

// The event as a hint at recording second `now`, read at wall clock `wall_ms`: none when it is more than 10 s old or
// 2 s ahead, or its name is blank.
std::optional<MeetHint> buffered_hint(const HintEvent& event, std::uint64_t wall_ms, float now);

// Appends the events that qualify, drops the oldest beyond the limit; returns how many were appended.
std::size_t buffer_hints(MeetHintState& state, const std::vector<HintEvent>& events, std::uint64_t wall_ms, float now);

// A stretch of recording seconds.
struct HintSpan {
    float start = 0;
    float end = 0;
    friend bool operator==(const HintSpan&, const HintSpan&) = default;
};

// The stretches one name was shown speaking, in the order they closed, indexed for overlap sums.
class NameIntervals {
public:
    NameIntervals(std::string name, std::vector<HintSpan> intervals);

    const std::string& name() const { return m_name; }
    const std::vector<HintSpan>& intervals() const { return m_intervals; }
    // Adds to `sum` each interval's overlap with `span`, in the order they closed (the same float sum a loop over
    // every interval gives, since the intervals that miss add nothing).
    void add_overlap(float& sum, HintSpan span) const;

private:
    std::string m_name;
    std::vector<HintSpan> m_intervals;
    std::vector<std::uint32_t> m_by_start;  // interval indices by start
    std::vector<float> m_max_end;           // the largest end up to each place of m_by_start
};

// Each name's intervals from the buffer walked in arrival order: an on hint opens its name (a second one is
// ignored), an off hint closes an open one; names still open close at `now`. Names in the order first opened.
std::vector<NameIntervals> hint_intervals(const std::deque<MeetHint>& buffer, float now);

// One live turn as the pass sorts them.
struct HintTurn {
    std::int64_t seq = 0;
    std::uint32_t start_sec = 0;
    std::string key;
};

// The turns by start second, then seq.
void sort_hint_turns(std::vector<HintTurn>& turns);
// Each sorted turn lasts until the next turn starts, at most 30 s; the last one at most until `now`.
std::vector<HintSpan> turn_spans(const std::vector<HintTurn>& sorted, float now);

// The name whose intervals cover at least 80 % and 5 s of the speaker's `total` while no other name covers more than
// 20 %; none otherwise.
std::optional<std::string> cluster_name_verdict(const std::vector<HintSpan>& spans, float total,
                                                const std::vector<NameIntervals>& intervals);

// The name covering the turn for at least 1.5 s and 70 % of all names' cover; none otherwise.
std::optional<std::string> turn_label(HintSpan span, const std::vector<NameIntervals>& intervals);

// A run of a speaker's turns that the hints give to another participant.
struct SplitRun {
    std::string name;
    std::size_t first = 0;  // index of its first turn in the speaker's turns
    std::size_t count = 0;
    float start = 0;  // its first turn's span start
    float end = 0;    // its last turn's span end
    friend bool operator==(const SplitRun&, const SplitRun&) = default;
};

// The runs of consecutive turns of one speaker that carry the same label other than `owner`; a run qualifies with two
// turns or more, or with one that is followed by another turn of the meeting and lasts at least 4 s.
std::vector<SplitRun> split_runs(const std::vector<std::optional<std::string>>& labels,
                                 const std::vector<HintSpan>& spans, const std::vector<bool>& followed,
                                 std::string_view owner);

// No turn carries the owner's name and the runs hold at least 80 % of the turns: the hints name the speaker
// differently, and its runs are left alone.
bool naming_diverges(const std::vector<std::optional<std::string>>& labels, const std::vector<SplitRun>& runs,
                     std::string_view owner);

// The run's last turn ends its speaker's block in the meeting (`snapshot` holds the sorted turns' (seq, key)).
bool run_at_block_tail(const std::vector<std::pair<std::int64_t, std::string>>& snapshot, std::int64_t last_seq,
                       std::string_view key);

// "Meet 发言指示：{}（{:.0}s–{:.0}s）".
std::string split_evidence(const SplitRun& run);

}  // namespace halvet
