// UI thread only. The caption window's controller behind the main window's facade: each frame's captions, the display
// menu's state and choices (what leads, the text size), and the title bar's controls (bring the main window back,
// the width, the close for this recording, keep recording).
//
//   HudController hud({.live = live, .prefs = store, .window = port, .notify = [&] { main.notify(); }});
//   std::optional<HudData> frame = hud.snapshot({.self = blue, .fallback = muted});
//   hud.set_font_scale(1.2f);   // saved as "font_scale"
//   hud.title_click();          // the main window is raised and shows the live meeting
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/windows/hud/display_menu.h"
#include "app/core/windows/hud/hud_snapshot.h"
#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/window_port.h"
#include "base/log_sink.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace halvet {
class SpeakerRosterController;
}

namespace halvet::windows::hud {

// The log target of the caption window's lines.
inline constexpr std::string_view kHudLogTarget = "hud";

// The caption window as its controller asks it: whether it is open, and its resize to a caption layout after the
// current update. The window that opens, places and sizes it answers.
class HudWindowPort {
public:
    virtual ~HudWindowPort() = default;
    virtual bool hud_open() const = 0;
    virtual void resize_hud_to_cfg(const main::CaptionLayout& layout) = 0;
    // False when it was already dismissed.
    virtual bool dismiss() = 0;
};

// Restores the window when it is minimised; otherwise nothing.
void deminiaturize(main::WindowPort& window);

struct HudServices {
    LiveSessionController& live;
    std::shared_ptr<PreferencesStore> prefs;  // none: the width and size are not saved
    main::WindowPort& window;
    const SpeakerRosterController* roster = nullptr;  // none: turns as committed, no presentations, no hover
    std::function<std::map<std::uint32_t, TurnTextRanges>(const std::vector<Turn>&)> text_ranges;
    // Flips what leads in the live view (the priority and the channels' segmentation, or the dual display).
    std::function<void()> flip_priority;
    // The detail view shows the live meeting and its row is selected.
    std::function<void()> show_live_meeting;
    std::function<void()> notify;
    std::shared_ptr<HudWindowPort> hud_window;  // none: never open
    LogSink* log = nullptr;                     // none: the process log
};

class HudController {
public:
    explicit HudController(HudServices services);

    HudWindowPort& hud_window() { return *m_services.hud_window; }
    void set_hud_window(std::shared_ptr<HudWindowPort> window);

    // The frame with the roster's speaker-text hover; none while no meeting is listening.
    std::optional<HudData> snapshot(const CaptionColours& colours) const;
    DisplayMenuState display_menu_state() const;
    bool paused() const;

    // ---- The display menu
    // RecordOnly and FaceToFace flip the dual display and resize an open caption window; Translate and Presenter
    // flip the priority and every channel's segmentation. Nothing is saved.
    void toggle_display_priority();
    // A priority row: toggles only when it is not the checked one, never in RecordOnly without languages.
    void choose_priority(bool translation_first);
    // An equal scale does nothing; else the window's scale and "font_scale" are set.
    void set_font_scale(float scale);

    // ---- The title bar
    // The main window is restored when minimised and raised; while listening it shows the live meeting.
    void title_click();
    // Stores the flipped "hud_wide".
    void toggle_width();
    // Hides the caption window for the rest of this recording; a second close changes nothing.
    void close();
    // The idle banner's keep: the countdown ends and the watchdog leaves the meeting alone.
    void keep_recording();

private:
    LogSink& log() const;

    HudServices m_services;
};

}  // namespace halvet::windows::hud
