// The session list's window and selection as plain values a test or benchmark sets and reads: what the list asks
// of the window, and what a selection asked the window to show.
//
//   testing::FakeListWindow window;
//   testing::FakeSelection selection;
//   SessionListController list(window, selection, services);
//   window.query = "#work";  list.select_row("42");  // selection.shown holds the loaded meeting
//   testing::FakeListClicks clicks(selection);          // the viewed turns are the selection's; records the rest
//   list.set_click_port(&clicks);
//
// UI thread only.
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/windows/main/list/session_list_controller.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::testing {

// Lists the meetings as saves leave them, a record and a row each, in the given order (newest first).
inline void list_saved(SessionListController& list, const std::vector<PersistedSession>& records) {
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        list.put_saved(*record);
    }
}

// Every stored record leaves the list; the rows stay.
inline void forget_records(SessionListController& list) {
    while (!list.state().stored_sessions.empty()) {
        const std::string id = list.state().stored_sessions.front().id;
        list.remove_record(id);
    }
}

class FakeListWindow final : public SessionListWindow {
public:
    std::string search_query() const override { return query; }
    bool listening() const override { return recording; }
    std::optional<LiveRowData> live_row() const override { return live; }
    const std::map<std::string, std::vector<SessionParticipant>>& speaker_names() const override { return names; }
    const std::map<std::int64_t, std::string>& person_names() const override { return persons; }
    void reload_speaker_names(bool /*first_read*/) override { ++name_reloads; }

    std::string query;
    bool recording = false;
    std::optional<LiveRowData> live;
    std::map<std::string, std::vector<SessionParticipant>> names;
    std::map<std::int64_t, std::string> persons;
    int name_reloads = 0;
};

class FakeSelection final : public SelectionPort {
public:
    void reset_detail_for(const std::string& id) override { calls.push_back("reset " + id); }
    void clear_chat_scroll_positions() override { calls.emplace_back("clear chat scroll"); }
    std::optional<Session> live_session_copy(const std::string& id) const override {
        return live && live->id == id ? live : std::nullopt;
    }
    void show_live(Session copy) override { shown_live = std::move(copy); }
    SegmentationMode priority() const override { return set; }
    void show_saved(ViewedMeeting meeting) override { shown = std::move(meeting); }
    void project_detail_speaker_display() override { calls.emplace_back("project"); }
    void select_saved_meeting_audio(const std::string& id) override { decodes.push_back(id); }
    bool assistant_shown() const override { return assistant; }
    void load_threads_for_detail() override { calls.emplace_back("threads"); }
    std::optional<std::string> tour_awaited_demo_id() const override { return demo_id; }
    void tour_open_demo() override { calls.emplace_back("tour open demo"); }
    void show_empty() override { calls.emplace_back("empty"); }
    void set_viewed_pinned(const std::string& id, bool pinned) override {
        calls.push_back("viewed pinned " + id + (pinned ? " on" : " off"));
    }
    void toggle_viewed_action(const std::string& id, std::size_t index) override {
        calls.push_back("viewed action " + id + " " + std::to_string(index));
    }

    std::optional<Session> live;
    SegmentationMode set = SegmentationMode::Translation;
    bool assistant = false;
    std::optional<std::string> demo_id;
    std::optional<Session> shown_live;
    std::optional<ViewedMeeting> shown;
    std::vector<std::string> decodes;
    std::vector<std::string> calls;
};

// The full-record view, the search box and the panels as a pane click leaves them.
class FakeListClicks final : public ListClickPort {
public:
    explicit FakeListClicks(const FakeSelection& selection) : m_selection(selection) {}

    const std::vector<Turn>& viewed_turns() const override {
        static const std::vector<Turn> kNone;
        return m_selection.shown ? m_selection.shown->data.turns : kNone;
    }
    speakers::SpeakerConsumerProjection viewed_projection() const override {
        return speakers::detail_speaker_consumer_projection({}, Session{}, true, SessionMode::Translate, nullptr, {},
                                                            SegmentationMode::Translation);
    }
    bool full_record_open() const override { return open; }
    void open_full_record() override {
        open = true;
        ++opened;
    }
    void show_full_record_hit(FullRecordHits hits) override { shown = std::move(hits); }
    void clear_search() override {
        text.clear();
        ++clears;
    }
    void show_list_panel() override { ++list_shown; }
    void set_search_text(std::string value) override {
        text = std::move(value);
        suggest_dismissed = true;
    }

    bool open = false;
    int opened = 0;
    std::optional<FullRecordHits> shown;
    std::string text;
    bool suggest_dismissed = false;
    int clears = 0;
    int list_shown = 0;

private:
    const FakeSelection& m_selection;
};

}  // namespace halvet::testing
