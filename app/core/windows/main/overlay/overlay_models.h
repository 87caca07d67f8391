// What the main window's overlays show, as values: the error dialog while an error waits to be acknowledged, the
// idle-end dialog while the silence countdown runs, and the tour layer's place under both. The widgets only draw
// the result, error above idle above the tour.
//
//   OverlayFacts facts{.current_error = live.current_error, .idle_deadline = live.idle_deadline,
//                      .tour_running = tour_step.has_value()};
//   OverlayModels shown = overlay_models(facts, clock.monotonic_ms(), {.width = 1360, .height = 860});
//   if (shown.error) dialog->sync(*shown.error);
//
// Thread rule: pure functions over values; any thread (texts in the current UI locale).
#pragma once

#include "app/core/live/engine_gate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

inline constexpr const char* kErrOkId = "hv-err-ok";
inline constexpr const char* kErrSettingsId = "hv-err-settings";
inline constexpr const char* kErrLoginId = "hv-err-login";
inline constexpr const char* kErrByoId = "hv-err-byo";
inline constexpr const char* kIdleEndNowId = "hv-idle-end-now";
inline constexpr const char* kIdleKeepId = "hv-idle-keep";
// Points.
inline constexpr double kOverlayCardWidth = 380;

struct OverlayButton {
    std::string id;
    std::string label;
    friend bool operator==(const OverlayButton&, const OverlayButton&) = default;
};

struct OverlayDialog {
    std::string icon;
    std::string title;
    std::string body;
    std::vector<OverlayButton> buttons;  // left to right
    std::string escape_id;               // the button Escape presses
    friend bool operator==(const OverlayDialog&, const OverlayDialog&) = default;
};

struct WindowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The tour's layer: it dims the window around the step's target; it covers the whole window.
struct TourLayerModel {
    WindowSize covers;
    friend bool operator==(const TourLayerModel&, const TourLayerModel&) = default;
};

struct OverlayModels {
    std::optional<OverlayDialog> error;
    std::optional<OverlayDialog> idle;
    std::optional<TourLayerModel> tour;
    friend bool operator==(const OverlayModels&, const OverlayModels&) = default;
};

struct OverlayFacts {
    std::optional<EngineError> current_error;
    std::optional<std::uint64_t> idle_deadline;  // monotonic milliseconds
    bool tour_running = false;
};

// The error dialog of an error: its humanized text; "Got it", then "Settings" when a page can fix it, then the
// sign-in and own-key buttons when it offers the sign-in. Escape acknowledges.
OverlayDialog error_dialog(const EngineError& error);

// The idle-end dialog with the whole seconds left (0 once the deadline has passed). Escape keeps recording, never
// ends the meeting.
OverlayDialog idle_dialog(std::uint64_t deadline_ms, std::uint64_t now_ms);

OverlayModels overlay_models(const OverlayFacts& facts, std::uint64_t now_ms, WindowSize size);

}  // namespace halvet::windows::main
