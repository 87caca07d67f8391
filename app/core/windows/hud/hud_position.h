// Where the caption window was left: read from the platform window as the stored pair of floats, and remembered in
// "hud_last_origin" when it moved. Thread rule: UI thread only.
#pragma once

#include "app/core/shell/preferences_store.h"
#include "app/core/windows/hud/caption_windows.h"
#include "base/log_sink.h"

#include <array>
#include <optional>

namespace halvet::windows::hud {

// Nothing when the window is gone or its position is unknown.
std::optional<std::array<float, 2>> read_position(const CaptionWindows& windows, CaptionWindowId id);

// Saves the origin unless "hud_last_origin" already holds exactly it.
void write_position(PreferencesStore& prefs, std::array<float, 2> origin, LogSink& log);

}  // namespace halvet::windows::hud
