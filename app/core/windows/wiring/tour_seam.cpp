#include "app/core/windows/main_window.h"
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// What the tour reads and changes of the window: the recording flag, the step's menus, the panels, the list, the
// settings window and the full-record view.
class TourSeam final : public tour::TourWindowPort {
public:
    TourSeam(MainWindow& window, MainWindowAreas& areas) : m_window(window), m_areas(areas) {}

    bool listening() const override { return m_areas.live->state().listening; }
    void close_step_menus() override {
        m_areas.header->close_header_popover();
        if (m_areas.toolbar) {
            m_areas.toolbar->close_new_meeting_menu();
        }
    }
    bool assistant_open() const override { return m_areas.frame->panels().assistant_shown; }
    void close_assistant() override {
        windows::main::PanelState& panels = m_areas.frame->panels();
        panels.assistant_shown = false;
        panels.list_shown = panels.list_shown_before_assistant;
        m_areas.frame->drive_slide();
    }
    void show_list_pane() override {
        windows::main::PanelState& panels = m_areas.frame->panels();
        if (!panels.list_shown) {
            panels.list_shown = true;
            m_areas.frame->drive_slide();
        }
    }
    void reload_persisted() override { m_areas.list->reload_persisted(); }
    void open_settings_at(std::uint8_t page) override { m_window.open_settings_at(page); }
    void close_full_record() override { m_areas.full_record->close_full_record(); }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
    MainWindowAreas& m_areas;
};

}  // namespace

std::unique_ptr<tour::TourWindowPort> tour_seam(MainWindow& window, MainWindowAreas& areas) {
    return std::make_unique<TourSeam>(window, areas);
}

}  // namespace halvet::windows::wiring
