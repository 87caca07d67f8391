// The live meeting's beats: the trigger that every UI tick runs, the beat request on the async runtime, the
// application of its answer (rolling gist, speaker-name calibration, names waiting for an owner, splits), and the
// automatic title naming after the first beat.
//
//   LiveBeats beats(window, live, LiveBeatDeps::standard());
//   beats.maybe_generate_summary();   // each UI tick; fires at most one beat at a time
//   // ... the answer comes back on a UI task, which calls apply_summary_outcome and may start the title naming
//
// The live meeting's state (recording clock, committed turns, speakers, beat state) is reached through
// LiveBeatPort; the window's list row, shown meeting and repaint through SummaryWindow. Every calibration decision
// is logged at info level under "[calib]" through the injected sink.
//
// Thread rule: UI thread only. Requests run on the async runtime; their results come back through UI tasks that do
// nothing once this object is gone.
#pragma once

#include "app/core/llm/provider_choice.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/summaries/beat.h"
#include "app/core/summaries/beat_state.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/support/app_paths.h"
#include "app/core/view_model/speaker_map.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

namespace rt {
class Runtime;
}

namespace summaries {

inline constexpr std::uint32_t kFirstBeatSeconds = 60;
inline constexpr std::uint32_t kNextBeatSeconds = 90;
inline constexpr std::size_t kBeatMinNewTurns = 3;
// A beat on the same topic grows the last one while its window ends at most this long after the beat began.
inline constexpr std::uint32_t kBeatMaxSpanSeconds = 360;
inline constexpr std::uint8_t kMaxNameCorrections = 2;

// The new speaker of a beat split: its name, the roster entry it splits off and the quoted evidence.
struct NewSplit {
    std::optional<std::string> name;
    std::string origin_id;
    std::string evidence;
    friend bool operator==(const NewSplit&, const NewSplit&) = default;
};

// What the live beats read and change of the live meeting. UI thread only.
class LiveBeatPort : public LiveTitlePort {
public:
    virtual BeatState& beat_state() = 0;
    virtual bool recording() = 0;
    virtual bool paused() = 0;
    // Recorded whole seconds, pauses left out.
    virtual std::uint32_t elapsed_sec() = 0;
    // The segmentation whose committed turns the live view shows.
    virtual SegmentationMode beat_segmentation() = 0;
    virtual const std::vector<Turn>& committed_turns(SegmentationMode segmentation) = 0;
    virtual speakers::SpeakerConsumerProjection live_speaker_consumer_projection(SegmentationMode segmentation) = 0;
    virtual const summaries::TurnAnchorTable& timing_anchors() = 0;
    virtual SpeakerMap& speaker_map() = 0;
    // Speaker key -> display name of the live meeting's current speakers.
    virtual std::map<std::string, std::string> speaker_name_map() = 0;
    // Moves the run of `key` from `start_seq` on to a new split speaker; the new speaker's id, or none when there
    // is no such run. `manual`: a user correction.
    virtual std::optional<std::string> reassign_run_live(const std::string& key, std::uint32_t start_seq,
                                                         SegmentationMode segmentation, const NewSplit& target,
                                                         bool manual) = 0;
};

struct LiveBeatDeps {
    // Unset: llm::resolve_summary_provider of the stored preferences over `env`, and llm::make_backend.
    std::function<Result<llm::SummaryProvider>()> resolve_provider;
    std::function<std::unique_ptr<llm::SummaryBackend>(const llm::SummaryProvider&)> make_backend;
    // Where the fixture variable is read.
    app_paths::Environment env = app_paths::Environment::process();
    // Unset: summaries::ai_output_lang.
    std::function<std::string()> output_lang;
    rt::Runtime* runtime = nullptr;  // nullptr: the shared runtime
    LogSink* log = nullptr;          // nullptr: the process log
};

// The live meeting's title, list row and (when it is shown) viewed title become `title`; the series chat follows,
// the live snapshot is saved and the window repaints.
void retitle_live_meeting(SummaryWindow& window, LiveTitlePort& live, const std::string& title);

class LiveBeats {
public:
    LiveBeats(SummaryWindow& window, LiveBeatPort& live, LiveBeatDeps deps);
    ~LiveBeats();
    LiveBeats(const LiveBeats&) = delete;
    LiveBeats& operator=(const LiveBeats&) = delete;

    // The beat trigger: fires a beat when every condition holds.
    void maybe_generate_summary();
    // Folds one beat's answer into the live meeting; `window_start` and `window_end` are those the beat fired with.
    void apply_summary_outcome(const summaries::SummaryOutcome& outcome, std::uint32_t window_start,
                               std::uint32_t window_end);
    // Starts the title naming from the single beat when every gate holds.
    void spawn_title_naming();

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace summaries
}  // namespace halvet
