// The live meeting's window as plain values, the meeting list included, for tests and benchmarks of the live side.
//
//   auto window = std::make_shared<PlainWindowSessions>();
//   window->rows = rows_from_store;           // newest first
//   window->show_latest_saved();             // selects and loads the first row
//
// UI thread only.
#pragma once

#include "app/core/live/window_sessions.h"

#include <cstdint>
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

    std::vector<SessionListItem>& session_rows() override { return rows; }
    void dedup_sessions() override;
    // Loads the first row's meeting from the store; an unreadable one leaves the viewed model as it is (logged).
    void show_latest_saved() override;
    std::vector<PersistedSession>& stored_records() override { return records; }
    std::optional<std::string>& selected_meeting() override { return selected_id; }
    void select_row(const std::string& id) override;
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        tag_library = std::move(library);
    }

    std::vector<SessionListItem> rows;
    std::vector<PersistedSession> records;
    std::optional<std::string> selected_id;
    std::vector<std::pair<std::string, std::uint32_t>> tag_library;
    std::vector<std::string> toasts;  // the information toasts, in order
};

}  // namespace halvet
