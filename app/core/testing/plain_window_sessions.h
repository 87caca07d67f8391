// The live meeting's window as plain values, the meeting list included, for tests and benchmarks of the live side.
//
//   auto window = std::make_shared<PlainWindowSessions>();
//   window->rows = rows_from_store;           // newest first
//   window->show_latest_saved();             // selects and loads the first row
//
// UI thread only.
#pragma once

#include "app/core/live/window_sessions.h"
#include "app/core/store/listed_meetings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

class PlainWindowSessions final : public WindowSessions {
public:
    PlainWindowSessions() {
        on_info_toast = [this](std::string text) { toasts.push_back(std::move(text)); };
    }

    const std::vector<SessionListItem>& session_rows() const override { return rows; }
    void put_live_meeting(const ListedSession& meeting) override;
    void remove_row(const std::string& id) override;
    void dedup_sessions() override;
    // Loads the first row's meeting from the store; an unreadable one leaves the viewed model as it is (logged).
    void show_latest_saved() override;
    const std::vector<PersistedSession>& stored_records() const override { return records; }
    void remove_record(const std::string& id) override;
    // Rows labelled as the window labels them, in the UI language as it is.
    void put_saved(const PersistedSession& record) override;
    void put_back(PersistedSession record) override;
    void set_speaker_count(const std::string& id, std::uint32_t count) override;
    std::optional<std::string> selected_meeting() const override { return selected_id; }
    void mark_selected(const std::string& id) override { selected_id = id; }
    void select_row(const std::string& id) override;
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        tag_library = std::move(library);
    }
    void reset_live_display() override {
        ++display_resets;
        if (on_reset_display) {
            on_reset_display();
        }
    }
    ListExtent live_list_extent() override { return extent_source ? extent_source() : live_list; }
    void scroll_live_to_bottom() override {
        ++scrolls_to_bottom;
        if (on_scroll_to_bottom) {
            on_scroll_to_bottom();
        }
    }

    std::vector<SessionListItem> rows;
    std::vector<PersistedSession> records;
    std::optional<std::string> selected_id;
    std::vector<std::pair<std::string, std::uint32_t>> tag_library;
    std::vector<std::string> toasts;  // the information toasts, in order
    std::uint64_t display_resets = 0;
    ListExtent live_list;  // the live list's extent as the test sets it
    std::uint64_t scrolls_to_bottom = 0;
    // A live view under test answers these instead.
    std::function<ListExtent()> extent_source;
    std::function<void()> on_scroll_to_bottom;
    std::function<void()> on_reset_display;
};

}  // namespace halvet
