/*
 * Builds the speaker projection from the speakers and labels the test set, and runs a search text
 * write at once, after noting its session for the test.
 */
#include "app/core/testing/fake_chat_window.h"

namespace halvet::test {

speakers::SpeakerConsumerProjection FakeChatWindow::shown_projection(SegmentationMode set) {
    return speakers::persisted_speaker_consumer_projection(true, false, std::nullopt, std::nullopt, speakers, set,
                                                           labels);
}

void FakeChatWindow::write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) {
    synced_sessions.push_back(session_id);
    write();
}

}  // namespace halvet::test
