// A stand-in for the main window's side of the assistant: plain fields for the shown meeting, its turns and the
// stored meetings; a projection without a timeline, so a turn's label is its key's roster name as in a legacy
// meeting; and records of the summary saves and speaker writes it was asked for. The speaker writes run at once, on
// the calling thread.
//
//   test::FakeChatWindow window;
//   window.shown.id = "42"; window.turns = {...};
//   ChatController chat(window, services);
//
// Thread rule: UI thread only (the test thread).
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/store/listed_meetings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace halvet::test {

class FakeChatWindow : public assistant::ChatWindowPort {
public:
    Session& shown_session() override { return shown; }
    const std::vector<Turn>& shown_turns() override { return turns; }
    SegmentationMode display_segmentation() override { return segmentation; }
    bool assistant_shown() override { return assistant_open; }
    bool assistant_slid_in() override { return assistant_open && slid_in; }
    const std::vector<PersistedSession>& persisted_sessions() override { return records; }
    bool update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit) override {
        return listed::edit(records, id, edit);
    }
    bool update_row(std::string_view id, const std::function<void(SessionListItem&)>& edit) override {
        return listed::edit(rows, id, edit);
    }
    speakers::SpeakerConsumerProjection shown_projection(SegmentationMode set) override;
    void persist_detail_summary() override { ++summary_saves; }
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) override;
    void notify() override { ++notifies; }

    Session shown;
    std::vector<Turn> turns;
    SegmentationMode segmentation = SegmentationMode::Translation;
    bool assistant_open = false;
    bool slid_in = false;
    std::vector<PersistedSession> records;
    std::vector<SessionListItem> rows;
    std::vector<PersistedSpeaker> speakers;  // the shown meeting's roster for its projection
    speakers::SpeakerConsumerLabels labels = speakers::localized_speaker_consumer_labels();
    std::size_t summary_saves = 0;
    std::vector<std::string> synced_sessions;  // one entry per write_then_sync_search_text
    std::size_t notifies = 0;
};

}  // namespace halvet::test
