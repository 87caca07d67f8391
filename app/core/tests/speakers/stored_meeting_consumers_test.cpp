// Every reader of a stored meeting outside the live view names its speakers as the window does. The meeting is held
// through the live controller and saved as the app saves it (the user's microphone turns, system turns with the
// diarizer's speakers, the roster of automatic names); each reader then reads it back from the store.
#include "app/core/assistant/chat_tool_calls.h"
#include "app/core/i18n/i18n.h"
#include "app/core/search/hits.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/projection_speakers.h"
#include "app/core/summaries/transcript_input.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "app/core/windows/main/assistant/chat_view.h"
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

using namespace std::chrono_literals;

// What the live diarizer heard on the system track: speaker-1 for turn 2, speaker-2 for turn 3.
SpeakerTimelineSnapshot heard_so_far() {
    SpeakerTimelineSnapshot snapshot{
        {revision(1, 0, 40000, {span(15000, 20000, {"speaker-1"}), span(29000, 34000, {"speaker-2"})})}, {}};
    snapshot.transcript_associations = {{source_turn(2), {15000, 20000}}, {source_turn(3), {29000, 34000}}};
    return snapshot;
}

class StoredMeetingConsumersTest : public LiveMeetingTest {
protected:
    void SetUp() override {
        LiveMeetingTest::SetUp();
        i18n::set_locale("en-US");
    }
    void TearDown() override {
        i18n::set_locale(i18n::kInitialLocale);
        LiveMeetingTest::TearDown();
    }

    // The user at 5 s, speaker-1 at 16 s, speaker-2 (whom the user named Ana) at 30 s; saved at the end.
    std::string hold_meeting(const std::optional<SpeakerTimelineSnapshot>& timeline) {
        if (timeline) {
            speaker_data->timelines[ChannelKind::System] = *timeline;
        }
        const std::string id = start(SessionMode::Translate);
        clock.advance(5s);
        final_turn(ChannelKind::Mic,
                   transcript("mic", "m1", "my budget question", std::nullopt, SegmentationMode::Source));
        clock.advance(11s);
        final_turn(ChannelKind::System,
                   transcript("system", "s1", "the budget is fine", "speaker-1", SegmentationMode::Source));
        clock.advance(14s);
        final_turn(ChannelKind::System,
                   transcript("system", "s2", "approved then", "speaker-2", SegmentationMode::Source));
        // The roster as the window stores it: automatic names, a user-set one, and the user's own row.
        speakers->rows = {
            {.sid = "speaker-1", .key = "A", .name = "发言人 A", .role = "peer"},
            {.sid = "speaker-2", .key = "B", .name = "Ana", .display_name_user_set = true, .role = "peer"},
            {.key = "我", .name = "我", .role = "me"}};
        end();
        return id;
    }

public:
    // The readers, each as it reads the stored meeting.
    PersistedSession record(const std::string& id) {
        auto loaded = db::load_session(id);
        EXPECT_TRUE(loaded.has_value() && loaded->has_value());
        return loaded && *loaded ? **loaded : PersistedSession{};
    }

    std::string exported(const std::string& id, session_io::ScriptFormat format) {
        const auto path = m_exports.path() / (id + (format == session_io::ScriptFormat::Srt ? ".srt" : ".txt"));
        const PersistedSession meeting = record(id);
        auto written = session_io::export_script({.session_id = id,
                                                  .destination = path,
                                                  .format = format,
                                                  .authority = meeting.speaker_authority,
                                                  .mode = meeting.mode,
                                                  .labels = speakers::localized_speaker_consumer_labels()});
        EXPECT_TRUE(written.has_value()) << written.error();
        return file_io::read_file(path).value_or("");
    }

    // The session list's hit lines, "{speaker}: {excerpt}".
    std::string hit_lines(const std::string& id, std::string_view term) {
        auto found = search::find_session_hits({record(id)}, speakers::localized_speaker_consumer_labels(), term,
                                               SegmentationMode::Source);
        std::string lines;
        for (const TurnHit& hit : found.at(0).second.turn_hits) {
            lines += hit.speaker_label + ": " + hit.snippet.hit + "\n";
        }
        return lines;
    }

    // The assistant's chips for turns 1 to 3 of the shown meeting.
    std::string chip_labels(const std::string& id) {
        const auto citations =
            assistant::resolve_citations({{id, {1, 2, 3}}}, {{id, "Weekly"}},
                                         speakers::localized_speaker_consumer_labels(), SegmentationMode::Source);
        std::string labels;
        for (Citation citation : citations) {
            citation.session_id.clear();  // as the shown meeting's chips read
            labels += windows::main::assistant::cite_chip(citation).label + "\n";
        }
        return labels;
    }

    // The transcript a summary sends to the text model.
    std::string summary_lines(const std::string& id) {
        auto c = conn();
        auto turns = db::load_turns_on(c, id, SegmentationMode::Source);
        auto speakers = db::load_speakers(id);
        auto timeline = db::load_speaker_timeline_on(c, id);
        auto overrides = db::load_speaker_overrides_on(c, id);
        EXPECT_TRUE(turns && speakers && timeline && overrides);
        if (!turns || !speakers || !timeline || !overrides) {
            return {};
        }
        const auto projection = speakers::persisted_speaker_consumer_projection(
            false, false, std::move(*timeline), std::move(*overrides), *speakers, SegmentationMode::Source,
            speakers::localized_speaker_consumer_labels());
        return summaries::transcript_from_turns(*turns, summaries::ProjectionSpeakers(projection));
    }

    // The transcript the assistant's tool reads to the text model.
    std::string assistant_lines(const std::string& id) {
        const PersistedSession meeting = record(id);
        return assistant::transcript_reply(id, meeting.speaker_authority, false, SegmentationMode::Source,
                                           speakers::localized_speaker_consumer_labels());
    }

    ::testing::AssertionResult holds_all(const std::string& text, const std::vector<std::string>& parts) {
        for (const std::string& part : parts) {
            if (text.find(part) == std::string::npos) {
                return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
            }
        }
        if (text.find("pending") != std::string::npos) {
            return ::testing::AssertionFailure() << "a pending speaker in:\n" << text;
        }
        return ::testing::AssertionSuccess();
    }

    halvet::testing::TempDir m_exports;
};

TEST_F(StoredMeetingConsumersTest, EveryReaderNamesTheSpeakersTheWindowShows) {
    struct Meeting {
        std::string name;
        std::optional<SpeakerTimelineSnapshot> timeline;
        bool final_pass = false;  // the final reconciliation has replaced the stored timeline
    };
    const std::vector<Meeting> meetings = {
        {"live diarizer timeline, final pass not run yet", heard_so_far()},
        {"no diarizer", std::nullopt},
        {"after the final pass", heard_so_far(), true},
    };
    struct Reader {
        std::string name;
        std::function<std::string(StoredMeetingConsumersTest&, const std::string&)> read;
        std::vector<std::string> expected;
    };
    using T = StoredMeetingConsumersTest;
    const std::vector<Reader> readers = {
        {"txt export",
         [](T& t, const std::string& id) { return t.exported(id, session_io::ScriptFormat::Txt); },
         {"00:00:05 Me：", "00:00:16 Speaker A：", "00:00:30 Ana："}},
        {"srt export",
         [](T& t, const std::string& id) { return t.exported(id, session_io::ScriptFormat::Srt); },
         {"00:00:05,000 --> ", "\nMe：", "\nSpeaker A：", "\nAna："}},
        {"search hits",
         [](T& t, const std::string& id) { return t.hit_lines(id, "budget"); },
         {"Me: budget\n", "Speaker A: budget\n"}},
        {"assistant chips",
         [](T& t, const std::string& id) { return t.chip_labels(id); },
         {"00:05 · You\n", "00:16 · Peer Speaker A\n", "00:30 · Peer Ana\n"}},
        // Prompts keep the self key and the stored names: the instructions tell the model who "我" is.
        {"summary transcript",
         [](T& t, const std::string& id) { return t.summary_lines(id); },
         {"[00:05] 我〔本段仅一人发言〕: ", "[00:16] 发言人 A〔本段仅一人发言〕: ", "[00:30] Ana〔本段仅一人发言〕: "}},
        {"assistant transcript",
         [](T& t, const std::string& id) { return t.assistant_lines(id); },
         {"[1] 我: ", "[2] 发言人 A: ", "[3] Ana: "}},
    };
    for (const Meeting& meeting : meetings) {
        SCOPED_TRACE(meeting.name);
        TearDown();
        SetUp();
        const std::string id = hold_meeting(meeting.timeline);
        ASSERT_FALSE(id.empty());
        if (meeting.final_pass) {
            auto c = conn();
            ASSERT_TRUE(db::save_speaker_timeline_on(c, id, reconciled(*meeting.timeline)).has_value());
        }
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.name);
            EXPECT_TRUE(holds_all(reader.read(*this, id), reader.expected));
        }
    }
}

}  // namespace
}  // namespace halvet::test
