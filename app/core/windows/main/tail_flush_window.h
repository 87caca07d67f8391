// The main window's side of the background tail flush: the viewed meeting as the window holds it after a meeting's
// end (selection and stored records of the session list; roster, Source turns, override layer, timeline and timing
// anchors in `WindowSessions`), the meeting management's write-then-sync of a saved meeting, and the speaker
// corrections that move a split's run.
//
//   auto flush = std::make_shared<WindowTailFlush>(sessions, meetings, [this] { return config().mode; });
//   seams.tail_flush.window = flush;     // the live session applies each answer through it
//
// UI thread only.
#pragma once

#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/tail_flush.h"
#include "app/core/live/window_sessions.h"
#include "app/core/windows/main/meetings.h"
#include "base/log_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

class WindowTailFlush final : public TailFlushWindow {
public:
    // `window_mode` is the window's configured mode, for a viewed meeting missing from the stored records.
    WindowTailFlush(std::shared_ptr<WindowSessions> sessions, MeetingsController& meetings,
                    std::function<SessionMode()> window_mode, LogSink* log = nullptr);

    std::optional<std::string> selected_session_id() const override { return m_sessions->selected_meeting(); }
    bool is_stored(const std::string& session_id) const override;
    std::vector<Turn>& viewed_source_turns() override { return m_sessions->viewed_extra.turns; }
    void show_source_turns(std::vector<Turn> turns) override {
        m_sessions->viewed_extra.turns = std::move(turns);
        m_sessions->viewed_extra.set = SegmentationMode::Source;
    }
    const SpeakerOverrideLayer& viewed_overrides() const override { return m_sessions->viewed_extra.overrides; }
    std::vector<Speaker>& viewed_speakers() override { return m_sessions->viewed.speakers; }
    const summaries::TurnAnchorTable& timing_anchors() const override { return m_sessions->viewed_extra.anchors; }
    speakers::SpeakerConsumerProjection detail_source_projection() const override;
    // An automatic split of the viewed meeting's run; the flush writes the roster itself. None until the
    // corrections are set.
    std::optional<std::string> reassign_run_history(const std::string& speaker_key, std::int64_t start_seq,
                                                    const std::optional<std::string>& name, const std::string& evidence,
                                                    const std::string& origin_sid) override;
    void write_then_sync_search_text(const std::string& session_id, std::function<void()> write) override {
        m_meetings.write_then_sync_search_text(session_id, std::move(write));
    }
    void request_redraw() override { m_sessions->request_redraw(); }
    // The window's corrections, built after the live session that owns this seam.
    void set_corrections(SpeakerCorrections* corrections) { m_corrections = corrections; }

private:
    std::shared_ptr<WindowSessions> m_sessions;
    MeetingsController& m_meetings;
    std::function<SessionMode()> m_window_mode;
    LogSink* m_log = nullptr;
    SpeakerCorrections* m_corrections = nullptr;
};

}  // namespace halvet
