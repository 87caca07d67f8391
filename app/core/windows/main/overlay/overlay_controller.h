// The overlays' actions: the error dialog's and the idle-end dialog's buttons, and the tour's open-demo step, which
// runs when a frame is drawn. The dialogs keep no state: they show while the window's error or idle deadline is set.
//
//   OverlayController overlays(port);             // port: the window's error, idle prompt, panels, list and tour
//   OverlayModels shown = overlays.models({.width = 1360, .height = 860});
//   overlays.press("hv-err-settings");            // clears the error, redraws, then opens settings on its page
//   overlays.open_demo_step();                    // each frame: a pending demo request is taken once
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/live/engine_gate.h"
#include "app/core/tour/tour_state.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/list/buckets.h"
#include "app/core/windows/main/overlay/overlay_models.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::windows::main {

// What the overlays read and act on in the window.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;

    // ---- Dialogs
    virtual const std::optional<EngineError>& current_error() const = 0;
    // The error dialog's buttons close it: the error, taken.
    virtual std::optional<EngineError> take_current_error() = 0;
    virtual std::optional<std::uint64_t> idle_deadline() const = 0;
    virtual std::uint64_t monotonic_ms() const = 0;
    virtual void idle_end_now() = 0;
    virtual void idle_keep_recording() = 0;
    virtual void open_settings_at(SettingsPage page) = 0;
    virtual void start_sign_in() = 0;
    virtual void notify() = 0;

    // ---- Tour
    virtual std::optional<tour::TourStep> tour_step() const = 0;
    // The prepared demo meeting's id, taken: the request is cleared.
    virtual std::optional<std::string> take_demo_request() = 0;
    // Forgets the demo row's recorded bounds: the row is about to move.
    virtual void drop_demo_row_bounds() = 0;

    // ---- Panels and list
    virtual PanelState& panels() = 0;
    virtual void drive_slide() = 0;
    virtual void set_rail_filter(RailFilter filter) = 0;
    virtual bool search_has_text() const = 0;
    virtual void clear_search() = 0;
    virtual ListBuckets visible_buckets() = 0;
    // The list scrolls the row at this child index to its top on its next frame.
    virtual void scroll_list_to_top(std::size_t position) = 0;
    virtual bool listening() const = 0;
    virtual void reload_persisted() = 0;
};

class OverlayController {
public:
    explicit OverlayController(OverlayWindow& window);

    OverlayModels models(WindowSize size) const;

    // A dialog button by its element id; an error button clears the error and redraws before it acts. Unknown ids
    // do nothing.
    void press(std::string_view button_id);

    // The tour at its open-demo step with a demo pending: the demo meeting's row is shown in the list, at its top.
    void open_demo_step();

private:
    // The demo's row position in the visible list; reloads the stored meetings once when nothing records.
    std::optional<std::size_t> find_demo_row(const std::string& id);

    OverlayWindow& m_window;
};

}  // namespace halvet::windows::main
