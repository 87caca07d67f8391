#include "app/core/windows/main_window.h"
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// What the meeting modes drive: the live control, the panels, the list's selection and the tour's step.
class ModeSeam final : public windows::main::ModePort {
public:
    ModeSeam(MainWindow& window, MainWindowAreas& areas) : m_window(window), m_areas(areas) {}

    MainConfig& config() override { return m_areas.live->config(); }
    bool listening() const override { return m_areas.live->state().listening; }
    void set_face_mode(bool face) override { m_areas.live->state().face_mode = face; }
    std::optional<tour::TourStep> tour_step() const override { return m_areas.tour->step(); }
    void tour_next() override { m_areas.tour->mode_chosen(); }
    bool start_listening() override { return m_window.start_listening(); }
    bool assistant_shown() const override { return m_areas.frame->panels().assistant_shown; }
    void slide_assistant_away() override {
        windows::main::PanelState& panels = m_areas.frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_areas.frame->drive_slide();
    }
    void close_header_popover() override { m_areas.header->close_header_popover(); }
    void rearm_mic_channel(std::string_view reason) override { m_areas.live->rearm_mic_channel(reason); }
    void apply_live_settings() override { m_areas.live->apply_live_settings(); }
    void start_face_worker() override { m_areas.live->start_face_worker(); }
    bool hud_open() const override { return m_areas.hud->hud_window().hud_open(); }
    void resize_hud(const windows::main::CaptionLayout& layout) override {
        m_areas.hud->hud_window().resize_hud_to_cfg(layout);
    }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
    MainWindowAreas& m_areas;
};

}  // namespace

std::unique_ptr<main::ModePort> mode_seam(MainWindow& window, MainWindowAreas& areas) {
    return std::make_unique<ModeSeam>(window, areas);
}

}  // namespace halvet::windows::wiring
