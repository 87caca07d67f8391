// The window state a live start touches that the detail view owns, kept as plain values until that area holds it
// itself: the viewed meeting; information toasts go to the window. The meeting list (rows, records, selection, tag
// library) is the session list's and the live list and summary panel the live view's: a subclass answers those calls
// from them.
//
//   class ListedSessions : public WindowSessions { ... session_rows(), stored_records(), select_row() ... };
//   auto window = std::make_shared<ListedSessions>(list);
//
// UI thread only.
#pragma once

#include "app/core/live/live_seams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet {

class WindowSessions : public LiveWindowPort, public SavedMeetingsPort {
public:
    Session& viewed_session() override { return viewed; }
    void clear_viewed_peaks() override { viewed_peaks.clear(); }
    void drop_player() override;
    void request_redraw() override;
    void surface_main_window() override;

    // The saved meetings.
    ViewedMeetingData& viewed_data() override { return viewed_extra; }
    void push_info_toast(std::string text) override {
        if (on_info_toast) {
            on_info_toast(std::move(text));
        }
    }
    void recording_finished(const std::string& session_id, std::vector<float> peaks) override;
    void forget_decoded_audio(const std::string& session_id) override;
    std::map<std::int64_t, std::string> person_names() const override {
        return person_names_source ? person_names_source() : std::map<std::int64_t, std::string>{};
    }

    Session viewed;
    ViewedMeetingData viewed_extra;
    std::function<void(const std::string&)> on_forget_audio;
    std::vector<float> viewed_peaks;
    std::uint64_t redraws = 0;
    std::uint64_t surfaced = 0;

    std::function<std::map<std::int64_t, std::string>()> person_names_source;  // the window's persons
    std::function<void()> on_drop_player;
    std::function<void()> on_redraw;
    std::function<void()> on_surface;
    std::function<void(std::string)> on_info_toast;  // the window's toasts
};

}  // namespace halvet
