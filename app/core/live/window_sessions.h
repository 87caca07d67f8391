// The window state a live start touches that the detail view and the toolbar own, kept as plain values until those
// areas hold it themselves: the viewed meeting, the dismissed advisories and the warnings popover; information toasts
// go to the window. The meeting list (rows, records, selection, tag library) is the session list's: a subclass answers
// those calls from it.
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
    std::set<std::string>& dismissed_warnings() override { return dismissed; }
    std::vector<WarningBanner> warnings() override {
        return warnings_source ? warnings_source() : std::vector<WarningBanner>{};
    }
    void set_warnings_popover_open(bool open) override { warnings_popover_open = open; }
    void reset_live_display() override;
    void request_redraw() override;
    ListExtent live_list_extent() override { return live_list; }
    void scroll_live_to_bottom() override { ++scrolls_to_bottom; }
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
    std::set<std::string> dismissed;
    bool warnings_popover_open = false;
    bool add_tag_open = false;
    bool summary_panel_expanded = false;
    float summary_fade_in = 1.0f;
    std::uint64_t redraws = 0;
    ListExtent live_list;
    std::uint64_t scrolls_to_bottom = 0;
    std::uint64_t surfaced = 0;

    std::function<std::vector<WarningBanner>()> warnings_source;
    std::function<std::map<std::int64_t, std::string>()> person_names_source;  // the window's persons
    std::function<void()> on_drop_player;
    std::function<void()> on_redraw;
    std::function<void()> on_surface;
    std::function<void(std::string)> on_info_toast;  // the window's toasts
};

}  // namespace halvet
