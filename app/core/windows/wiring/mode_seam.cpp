/*
 * Carries the requests of the meeting modes over to the window's areas and answers their questions
 * about them. It keeps nothing but its peers, so each answer is read from the owning area at call
 * time. The frame and the header are reached by pointer-like access without a check, so both must
 * exist before a mode asks for the panels or the popover.
 */
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// What the meeting modes drive: the live control, the panels, the list's selection and the tour's step.
class ModeSeam final : public windows::main::ModePort {
public:
    explicit ModeSeam(ModePeers peers) : m_peers(std::move(peers)) {}

    MainConfigOwner& configs() override { return m_peers.live.config_owner(); }
    bool listening() const override { return m_peers.live.state().listening; }
    void set_face_mode(bool face) override { m_peers.live.set_face_mode(face); }
    std::optional<tour::TourStep> tour_step() const override { return m_peers.tour.step(); }
    void tour_next() override { m_peers.tour.mode_chosen(); }
    bool start_listening() override { return m_peers.start_listening(); }
    bool assistant_shown() const override { return m_peers.frame->panels().assistant_shown; }
    // `panels` refers to the frame's own state, so the flags are set before `drive_slide` runs and
    // the slide starts from the new targets. The list returns to what it was before the assistant:
    // with `list_shown_before_assistant` false it stays hidden.
    void slide_assistant_away() override {
        windows::main::PanelState& panels = m_peers.frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_peers.frame->drive_slide();
    }
    void close_header_popover() override { m_peers.header->close_header_popover(); }
    void rearm_mic_channel(std::string_view reason) override { m_peers.live.rearm_mic_channel(reason); }
    void apply_live_settings() override { m_peers.live.apply_live_settings(); }
    void start_face_worker() override { m_peers.live.start_face_worker(); }
    bool hud_open() const override { return m_peers.hud.hud_window().hud_open(); }
    // Passes the caller's layout on unchanged, where `PrefsSeam` builds one from the live
    // configuration and replaces its font scale.
    void resize_hud(const windows::main::CaptionLayout& layout) override {
        m_peers.hud.hud_window().resize_hud_to_cfg(layout);
    }
    void notify() override { m_peers.window.notify(); }

private:
    ModePeers m_peers;
};

}  // namespace

std::unique_ptr<main::ModePort> mode_seam(ModePeers peers) {
    return std::make_unique<ModeSeam>(std::move(peers));
}

}  // namespace halvet::windows::wiring
