/*
 * Lets the tour act on the window through the controllers that own each part. Panel changes follow
 * one pattern: write the flags in the frame's shared panel state, then call drive_slide() to act
 * on them.
 */
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// What the tour reads and changes of the window: the recording flag, the step's menus, the panels, the list, the
// settings window and the full-record view.
class TourSeam final : public tour::TourWindowPort {
public:
    explicit TourSeam(TourPeers peers) : m_peers(std::move(peers)) {}

    bool listening() const override { return m_peers.live->state().listening; }
    void close_step_menus() override {
        m_peers.header->close_header_popover();
        // The toolbar may be absent; the header's popover is closed either way.
        if (m_peers.toolbar) {
            m_peers.toolbar->close_new_meeting_menu();
        }
    }
    bool assistant_open() const override { return m_peers.frame->panels().assistant_shown; }
    // Puts the list back as remembered: if it was hidden before the assistant opened, it is hidden
    // again. Both flags are set before the slide starts. Called with the assistant closed, it
    // would still overwrite list_shown.
    void close_assistant() override {
        windows::main::PanelState& panels = m_peers.frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_peers.frame->drive_slide();
    }
    void show_list_pane() override {
        windows::main::PanelState& panels = m_peers.frame->panels();
        // A list already shown starts no slide. The remembered value stays untouched, so a later
        // close_assistant() can hide the list again.
        if (!panels.list_shown) {
            panels.list_shown = true;
            m_peers.frame->drive_slide();
        }
    }
    void reload_persisted() override { m_peers.list.reload_persisted(); }
    void open_settings_at(std::uint8_t page) override { m_peers.open_settings_at(page); }
    void close_full_record() override { m_peers.full_record.close_full_record(); }
    void notify() override { m_peers.window.notify(); }

private:
    TourPeers m_peers;
};

}  // namespace

std::unique_ptr<tour::TourWindowPort> tour_seam(TourPeers peers) {
    return std::make_unique<TourSeam>(std::move(peers));
}

}  // namespace halvet::windows::wiring
