/*
 * Lets the speaker reconciliation read and replace the speaker data of two meetings that may
 * differ: the one shown in the window and the live one. Turns and timeline of the shown meeting
 * live in the window sessions' viewed data, while a new live timeline goes to the roster. The
 * peers are held by reference and must outlive the seam.
 */
#include "app/core/windows/wiring/speaker_seams.h"

#include "app/core/windows/window_record_view.h"

namespace halvet::windows::wiring {

namespace {

class WindowReconciliationState final : public ReconciliationWindow {
public:
    explicit WindowReconciliationState(ReconciliationPeers peers) : m_peers(peers) {}

    // An empty id means no meeting is shown, so callers never get an empty string to compare with.
    std::optional<std::string> shown_session_id() const override {
        const std::string& id = m_peers.sessions.viewed.id;
        return id.empty() ? std::nullopt : std::optional<std::string>(id);
    }
    std::optional<std::string> live_session_id() const override {
        const auto& live = m_peers.live.state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    const std::vector<Turn>& shown_turns() const override { return m_peers.sessions.viewed_extra.turns; }
    // Replaces the elements, so references to single turns taken earlier from `shown_turns()` end
    // here.
    void set_shown_turns(std::vector<Turn> turns) override { m_peers.sessions.viewed_extra.turns = std::move(turns); }
    void set_detail_timeline(SpeakerTimeline timeline) override {
        m_peers.sessions.viewed_extra.timeline = std::move(timeline);
    }
    // Works on the vector passed in, with the viewed meeting's segmentation set; the rows reach
    // the window only once they are handed to `set_shown_turns`.
    void project_detail_speaker_display(std::vector<Turn>& turns) const override {
        project_viewed_rows(turns, m_peers.sessions, m_peers.sessions.viewed_extra.set);
    }
    void replace_live_timeline(SpeakerTimeline timeline) override {
        m_peers.roster.replace_live_timeline(std::move(timeline));
    }
    void notify() override { m_peers.window.notify(); }

private:
    ReconciliationPeers m_peers;
};

}  // namespace

std::unique_ptr<ReconciliationWindow> reconciliation_seam(ReconciliationPeers peers) {
    return std::make_unique<WindowReconciliationState>(peers);
}

}  // namespace halvet::windows::wiring
