#include "app/core/windows/main/detail/shown_projection.h"
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// The assistant's view of the window: the meeting management's shown meeting and its turns, the session list.
class ChatSeam final : public assistant::ChatWindowPort {
public:
    explicit ChatSeam(ChatPeers peers) : m_peers(peers) {}

    Session& shown_session() override { return m_peers.sessions.viewed; }
    const std::vector<Turn>& shown_turns() override { return m_peers.sessions.viewed_extra.turns; }
    SegmentationMode display_segmentation() override { return m_peers.live.config().priority; }
    bool assistant_shown() override { return m_peers.frame.panels().assistant_shown; }
    bool assistant_slid_in() override {
        return assistant_shown() && m_peers.frame.panels().assistant_slide >= windows::main::kPanelOpenAt;
    }
    const std::vector<PersistedSession>& persisted_sessions() override { return m_peers.list.state().stored_sessions; }
    bool update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit) override {
        return m_peers.list.update_record(id, edit);
    }
    bool update_row(std::string_view id, const std::function<void(SessionListItem&)>& edit) override {
        return m_peers.list.update_row(id, edit);
    }
    // The shown meeting's own override layer and timeline, as the selection loaded them.
    speakers::SpeakerConsumerProjection shown_projection(SegmentationMode set) override {
        return main::detail::shown_meeting_projection(m_peers.list.state().stored_sessions, m_peers.sessions,
                                                      m_peers.live.config().mode, set);
    }
    // The summary controller's save of the edited summary, title and tags, in the meeting's write order.
    void persist_detail_summary() override { m_peers.summary.persist_detail_summary(); }
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) override {
        m_peers.meetings.write_then_sync_search_text(session_id, std::move(write));
    }
    void notify() override { m_peers.window.notify(); }

private:
    ChatPeers m_peers;
};

}  // namespace

std::unique_ptr<assistant::ChatWindowPort> chat_seam(ChatPeers peers) {
    return std::make_unique<ChatSeam>(peers);
}

}  // namespace halvet::windows::wiring
