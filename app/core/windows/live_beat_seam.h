// The live beats' view of the running meeting: the live session's state and clock, its speakers and the window's
// live-title port, and the speaker corrections that move a split's run.
//
//   auto seam = std::make_unique<LiveBeatSeam>(*m_live, speakers, *m_live_title, *m_corrections);
//   summaries::LiveBeats beats(*m_summary_window, *seam, {});
//
// UI thread only.
#pragma once

#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/summaries/live_beats.h"

#include <memory>

namespace halvet {

class LiveBeatSeam final : public summaries::LiveBeatPort {
public:
    LiveBeatSeam(LiveSessionController& live, std::shared_ptr<LiveSpeakers> speakers, summaries::LiveTitlePort& titles,
                 SpeakerCorrections& corrections)
        : m_live(live), m_speakers(std::move(speakers)), m_titles(titles), m_corrections(corrections) {}

    std::optional<std::string> live_session_id() override { return m_titles.live_session_id(); }
    void settle_title_from_outside() override { m_titles.settle_title_from_outside(); }
    void set_live_title(const std::string& title) override { m_titles.set_live_title(title); }
    void persist_live_snapshot() override { m_titles.persist_live_snapshot(); }

    summaries::BeatState& beat_state() override { return m_live.beat_fields(); }
    bool recording() override { return m_live.state().listening; }
    bool paused() override { return m_live.state().paused; }
    std::uint32_t elapsed_sec() override;
    SegmentationMode beat_segmentation() override { return m_live.config().priority; }
    const std::vector<Turn>& committed_turns(SegmentationMode segmentation) override;
    speakers::SpeakerConsumerProjection live_speaker_consumer_projection(SegmentationMode segmentation) override;
    const summaries::TurnAnchorTable& timing_anchors() override { return m_live.state().timing_anchors; }
    SpeakerMap& speaker_map() override { return m_speakers->speaker_map(); }
    std::map<std::string, std::string> speaker_name_map() override;
    // A beat's split: an automatic move to a speaker split off with the beat's name and evidence.
    std::optional<std::string> reassign_run_live(const std::string& key, std::uint32_t start_seq,
                                                 SegmentationMode segmentation, const summaries::NewSplit& target,
                                                 bool manual) override;

private:
    LiveSessionController& m_live;
    std::shared_ptr<LiveSpeakers> m_speakers;
    summaries::LiveTitlePort& m_titles;
    SpeakerCorrections& m_corrections;
};

}  // namespace halvet
