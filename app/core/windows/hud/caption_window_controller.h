// UI thread only. When the caption window opens and closes, and its size and place: it is wanted while a meeting
// records and the user cannot see that meeting in the main window. Opening, removal and resizing run as deferred
// effects after the update that decided them; the placement, showing and the frame change on a later turn of the
// clock. The user's close of the window ends the meeting; a removal decided here does not.
//
//   CaptionWindowController caption({.windows = platform_windows, .facts = facts, ...});
//   hud.set_hud_window(caption_ptr);   // the display menu's and preferences' resizes come here
//   caption.sync();                    // after every notification of the main window
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/windows/hud/caption_windows.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/hud/hud_state.h"
#include "base/log_sink.h"

#include <functional>
#include <memory>

class QObject;

namespace halvet::windows::hud {

// What the main window says at each check.
struct HudFacts {
    bool listening = false;
    bool main_visible = true;
    // The main window shows the live meeting: its row, the first, is the selected one.
    bool live_view = false;
    bool hud_enabled = true;
};

// Enabled, not dismissed, and the live meeting not in sight.
bool hud_wanted(const HudFacts& facts, bool dismissed);

struct CaptionWindowServices {
    std::shared_ptr<CaptionWindows> windows;  // none: nothing ever opens
    std::shared_ptr<PreferencesStore> prefs;  // none: no width mode, no remembered origin
    entity::UiClock& clock;
    QObject* owner = nullptr;  // deferred effects go with it
    std::function<HudFacts()> facts;
    std::function<main::CaptionLayout()> layout;
    // Ends and saves the live meeting.
    std::function<void()> end_and_save;
    LogSink* log = nullptr;  // none: the process log
};

class CaptionWindowController final : public HudWindowPort {
public:
    explicit CaptionWindowController(CaptionWindowServices services);

    void set_windows(std::shared_ptr<CaptionWindows> windows) { m_services.windows = std::move(windows); }
    const std::shared_ptr<CaptionWindows>& windows() const { return m_services.windows; }

    // Opens, keeps or closes the window for the facts now, then follows the screen an open one sits on.
    void sync();

    // The open window, its queued open, the user's dismissal for this recording and the screen it follows.
    const HudState& state() const { return m_state; }

    bool hud_open() const override { return m_state.hud_window.has_value(); }
    bool dismiss() override;
    // Resizes an open window to `layout` with its top edge fixed, after the current update.
    void resize_hud_to_cfg(const main::CaptionLayout& layout) override;

private:
    void open_queued();
    void close(const HudFacts& facts);
    void track_screen_of_window();
    void resize_anchored(CaptionWindowId id, const main::CaptionLayout& layout);
    void user_closed(CaptionWindowId id);
    HudWidthMode width_mode() const;
    LogSink& log() const;

    CaptionWindowServices m_services;
    HudState m_state;
    // Calls on a later turn hold this weakly: none runs once the controller is gone.
    std::shared_ptr<CaptionWindowController*> m_self;
};

}  // namespace halvet::windows::hud
