// A live meeting for the live beats: plain state the test sets up and reads back, a recording double of the run
// move (answering a new speaker id or none, in order) and counters of what the beats asked for.
//
//   testing::FakeLiveBeats live;
//   live.turns = {...};   live.elapsed = 60;   live.map.insert("sp-a", {.label = "A"});
//   summaries::LiveBeats beats(window, live, deps);
//   beats.maybe_generate_summary();
//
// UI thread only.
#pragma once

#include "app/core/summaries/live_beats.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace halvet::testing {

class FakeLiveBeats final : public summaries::LiveBeatPort {
public:
    struct ReassignCall {
        std::string key;
        std::uint32_t start_seq = 0;
        SegmentationMode segmentation = SegmentationMode::Translation;
        summaries::NewSplit target;
        bool manual = false;
        friend bool operator==(const ReassignCall&, const ReassignCall&) = default;
    };

    std::optional<std::string> live_session_id() override { return live_id; }
    void settle_title_from_outside() override { state.title_settled = state.title_user_set = true; }
    void set_live_title(const std::string& title) override { live_title = title; }
    void persist_live_snapshot() override { ++snapshots; }

    summaries::BeatState& beat_state() override { return state; }
    bool recording() override { return is_recording; }
    bool paused() override { return is_paused; }
    std::uint32_t elapsed_sec() override { return elapsed; }
    SegmentationMode beat_segmentation() override { return segmentation; }
    const std::vector<Turn>& committed_turns(SegmentationMode) override { return turns; }
    speakers::SpeakerConsumerProjection live_speaker_consumer_projection(SegmentationMode mode) override {
        ++projections;
        if (projection) {
            return *projection;
        }
        return speakers::live_speaker_consumer_projection(map, SessionMode::Translate, nullptr, overrides, mode);
    }
    const summaries::TurnAnchorTable& timing_anchors() override { return anchors; }
    SpeakerMap& speaker_map() override { return map; }
    // `names` when set, else every map entry's label with its display name (empty without one).
    std::map<std::string, std::string> speaker_name_map() override {
        if (names) {
            return *names;
        }
        std::map<std::string, std::string> table;
        for (const SpeakerMapEntry& entry : map.entries_sorted()) {
            table[entry.info.label] = entry.info.display_name.value_or("");
        }
        return table;
    }
    std::optional<std::string> reassign_run_live(const std::string& key, std::uint32_t start_seq, SegmentationMode mode,
                                                 const summaries::NewSplit& target, bool manual) override {
        reassign_calls.push_back({key, start_seq, mode, target, manual});
        if (reassign_answers.empty()) {
            return std::nullopt;
        }
        auto answer = reassign_answers.front();
        reassign_answers.pop_front();
        return answer;
    }

    summaries::BeatState state;
    std::optional<std::string> live_id = std::string("live-1");
    bool is_recording = true;
    bool is_paused = false;
    std::uint32_t elapsed = 0;
    SegmentationMode segmentation = SegmentationMode::Translation;
    std::vector<Turn> turns;
    SpeakerMap map;
    std::optional<std::map<std::string, std::string>> names;
    SpeakerOverrideLayer overrides;
    std::optional<speakers::SpeakerConsumerProjection> projection;  // none: the map's, without timeline
    summaries::TurnAnchorTable anchors;
    std::deque<std::optional<std::string>> reassign_answers;

    std::optional<std::string> live_title;
    int snapshots = 0;
    int projections = 0;
    std::vector<ReassignCall> reassign_calls;
};

}  // namespace halvet::testing
