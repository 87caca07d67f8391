// The service records the main window's areas are built with, over the window's accessors: each reads and drives
// the peers it names, once the window has built them.
//
//   areas.search = std::make_unique<SearchController>(search_services(window, areas));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/windows/main_window_areas.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace halvet::windows::wiring {

// The window seams of the meeting bundles over the session list and the speaker roster.
SessionIoWindow session_io_window(MainWindow& window, std::shared_ptr<PreferencesStore> prefs,
                                  std::function<std::map<std::int64_t, std::string>()> person_names);
// The full-record view's reads of the shown meeting, its turns and the configuration.
windows::main::FullRecordServices full_record_services(MainWindow& window);
// The window seams of the meeting management.
MeetingsServices meetings_window(MainWindow& window, PlaybackController& playback,
                                 std::function<void()> reload_speaker_names);
// What the search reads (the session list and the speaker roster's names) and drives.
SearchServices search_services(MainWindow& window, MainWindowAreas& areas);

}  // namespace halvet::windows::wiring
