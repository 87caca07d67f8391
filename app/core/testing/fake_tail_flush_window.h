// The main window's side of the background tail flush for tests: the viewed meeting as plain fields, the split
// operation answering from a script, and the roster write run at once.
//
//   auto window = std::make_shared<testing::FakeTailFlushWindow>();
//   window->selected = "7";
//   window->speakers = {...};
//   window->reassign_answers = {std::string("split-1")};   // one answer per call; none once used up
//   apply_tail_flush_outcome(*window, splits, false, "7", outcome, log);
//   EXPECT_EQ(window->reassign_calls.size(), 1u);
//
// UI thread only.
#pragma once

#include "app/core/live/tail_flush.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace halvet::testing {

class FakeTailFlushWindow final : public TailFlushWindow {
public:
    struct ReassignCall {
        std::string key;
        std::int64_t start_seq = 0;
        std::optional<std::string> name;
        std::string evidence;
        std::string origin_sid;
        friend bool operator==(const ReassignCall&, const ReassignCall&) = default;
    };

    std::optional<std::string> selected_session_id() const override { return selected; }
    bool is_stored(const std::string& session_id) const override { return stored.contains(session_id); }
    std::vector<Turn>& viewed_source_turns() override { return source_turns; }
    void show_source_turns(std::vector<Turn> turns) override { source_turns = std::move(turns); }
    const SpeakerOverrideLayer& viewed_overrides() const override { return overrides; }
    std::vector<Speaker>& viewed_speakers() override { return speakers; }
    const summaries::TurnAnchorTable& timing_anchors() const override { return anchors; }
    speakers::SpeakerConsumerProjection detail_source_projection() const override {
        if (projection) {
            return *projection;
        }
        return speakers::live_speaker_consumer_projection(SpeakerMap(), SessionMode::Translate, nullptr, overrides,
                                                          SegmentationMode::Source);
    }
    std::optional<std::string> reassign_run_history(const std::string& key, std::int64_t start_seq,
                                                    const std::optional<std::string>& name, const std::string& evidence,
                                                    const std::string& origin_sid) override {
        reassign_calls.push_back({key, start_seq, name, evidence, origin_sid});
        if (reassign_answers.empty()) {
            return std::nullopt;
        }
        auto answer = reassign_answers.front();
        reassign_answers.pop_front();
        return answer;
    }
    void write_then_sync_search_text(const std::string& session_id, std::function<void()> write) override {
        roster_writes.push_back(session_id);
        write();
    }
    void request_redraw() override { ++redraws; }

    std::optional<std::string> selected;
    std::set<std::string> stored;
    std::vector<Turn> source_turns;
    SpeakerOverrideLayer overrides;
    std::vector<Speaker> speakers;
    summaries::TurnAnchorTable anchors;
    std::optional<speakers::SpeakerConsumerProjection> projection;  // none: one without timeline
    std::deque<std::optional<std::string>> reassign_answers;

    std::vector<ReassignCall> reassign_calls;
    std::vector<std::string> roster_writes;
    int redraws = 0;
};

}  // namespace halvet::testing
