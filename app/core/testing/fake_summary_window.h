// Fakes of the summary controller's window and live-title ports: plain state the test sets up and reads back, and a
// record of every call. Writes run for real in the meeting's write order.
//
//   testing::FakeSummaryWindow window;
//   window.records.push_back(record);   window.shown = std::move(record).into_session();
//   summaries::SummaryController summary(window, live, deps);
//   summary.adopt_suggested_title();
//   window.drain_writes("42");           // every write queued for "42" has run
//
// UI thread only (writes run on the ordered writer's threads).
#pragma once

#include "app/core/store/listed_meetings.h"
#include "app/core/summaries/summary_controller.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace halvet::testing {

class FakeSummaryWindow : public summaries::SummaryWindow {
public:
    const PersistedSession* loaded_record(std::string_view session_id) override;
    bool update_record(std::string_view session_id, const std::function<void(PersistedSession&)>& edit) override {
        return listed::edit(records, session_id, edit);
    }
    void replace_loaded_record(const PersistedSession& record) override;
    void set_row_title(std::string_view session_id, const std::string& title) override;
    Session& shown() override { return viewed; }
    std::vector<Turn>& shown_turns() override { return viewed_turns; }
    const std::vector<std::pair<std::string, std::uint32_t>>& tag_library() override { return library; }
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> l) override { library = std::move(l); }
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) override;
    void ordered_write(const std::string& session_id, std::move_only_function<void()> write) override;
    void sync_audio_dir_if_idle(std::string_view session_id, std::string_view title, std::string_view date) override;
    void adopt_tags_for_viewed(const std::vector<std::string>& names) override;
    void resync_series_chat_after_title_change() override { ++series_resyncs; }
    void notify() override { ++notifies; }

    // Blocks until every write queued for the meeting so far has run.
    static void drain_writes(const std::string& session_id);

    std::vector<PersistedSession> records;
    std::vector<SessionListItem> rows;
    Session viewed;
    std::vector<Turn> viewed_turns;
    std::vector<std::pair<std::string, std::uint32_t>> library;

    std::vector<std::string> synced_writes;   // write_then_sync_search_text, by meeting
    std::vector<std::string> ordered_writes;  // ordered_write, by meeting
    std::vector<std::tuple<std::string, std::string, std::string>> audio_syncs;  // id, title, date
    std::vector<std::vector<std::string>> adopted_tags;
    int series_resyncs = 0;
    int notifies = 0;
    // When set, audio syncs also run it (a test's real folder rename).
    std::function<void(std::string_view, std::string_view, std::string_view)> on_audio_sync;
};

class FakeLiveTitle : public summaries::LiveTitlePort {
public:
    std::optional<std::string> live_session_id() override { return live_id; }
    void settle_title_from_outside() override { title_settled = title_user_set = true; }
    void set_live_title(const std::string& title) override { live_title = title; }
    void persist_live_snapshot() override { ++snapshots; }

    std::optional<std::string> live_id;
    bool title_settled = false;
    bool title_user_set = false;
    std::optional<std::string> live_title;
    int snapshots = 0;
};

}  // namespace halvet::testing
