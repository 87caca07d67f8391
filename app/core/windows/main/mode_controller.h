// The meeting mode: starting a new meeting in a chosen mode, and switching the mode of the configuration and, as far
// as the running channels allow, of a live meeting.
//
//   ModeController modes(port);
//   modes.start_new_in_mode(SessionMode::RecordOnly);   // the new-meeting menu and actions
//   modes.switch_mode(SessionMode::Translate);          // the meeting header's mode rows
//
// Thread rule: UI thread only; `caption_layout` and `switch_allowed` are pure.
#pragma once

#include "app/core/live/main_config_owner.h"
#include "app/core/tour/tour_state.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/main_config.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace halvet::windows::main {

// How the caption window shows a mode: its caption rows, which text leads, the font scale.
struct CaptionLayout {
    std::size_t rows = 1;
    bool translation_first = false;
    float font_scale = 1.0F;
    friend bool operator==(const CaptionLayout&, const CaptionLayout&) = default;
};

// 2 rows in FaceToFace, the record languages (at most 2) in RecordOnly, else 1; the translation leads with
// `dual_display` in FaceToFace, or in RecordOnly with a record language.
CaptionLayout caption_layout(const MainConfig& config);

// While live only Translate and RecordOnly exchange: the running channels are set up for one of those two.
bool switch_allowed(SessionMode from, SessionMode to, bool listening);

// The segmentation that goes with a mode: the low bit of its number.
SegmentationMode mode_priority(SessionMode mode);

// What the modes read and drive in the window.
class ModePort {
public:
    virtual ~ModePort() = default;
    virtual MainConfigOwner& configs() = 0;
    virtual bool listening() const = 0;
    virtual void set_face_mode(bool face) = 0;
    virtual std::optional<tour::TourStep> tour_step() const = 0;
    virtual void tour_next() = 0;
    // Starts a live meeting and selects its row; false when the preflight refused or the start failed (the reason is
    // shown already).
    virtual bool start_listening() = 0;
    virtual bool assistant_shown() const = 0;
    // The assistant slides away and the session list returns to what it was before the assistant opened.
    virtual void slide_assistant_away() = 0;
    virtual void close_header_popover() = 0;
    virtual void rearm_mic_channel(std::string_view reason) = 0;
    virtual void apply_live_settings() = 0;
    virtual void start_face_worker() = 0;
    virtual bool hud_open() const = 0;
    // Resizes the caption window after the current update.
    virtual void resize_hud(const CaptionLayout& layout) = 0;
    virtual void notify() = 0;
};

class ModeController {
public:
    explicit ModeController(ModePort& port) : m_port(port) {}

    // The new-meeting menu's rows and actions. At the tour's new-meeting step the choice only advances the tour; while
    // a meeting is live the request changes nothing, its mode included; otherwise a meeting starts in that mode.
    void start_new_in_mode(SessionMode mode);
    // Changes the mode; refused silently while live unless Translate and RecordOnly exchange.
    void switch_mode(SessionMode mode);

private:
    ModePort& m_port;
};

}  // namespace halvet::windows::main
