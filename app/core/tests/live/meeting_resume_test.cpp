// Resuming a saved meeting: the rules that put it back, then whole resumes from a real meeting database on fake
// channels, with their failures and the round trip start, end, resume, end.
#include "app/core/live/meeting_resume.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/meeting_end.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/final_save.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// A decision without a pair: three ids, so the graph excludes it.
CannotLinkSnapshot with_pairless(CannotLinkSnapshot snapshot, std::string source, std::vector<std::string> ids) {
    // The snapshot is rebuilt into a graph, given one more candidate and written out again, so
    // calls can be stacked: each result keeps the earlier decisions and adds one.
    auto graph = CannotLinkGraph::from_snapshot(std::move(snapshot));
    EXPECT_TRUE(graph.has_value());
    auto observed = graph->observe(
        CannotLinkCandidate{
            {3000, 4000}, std::move(source), std::move(ids), 0.8f, EvidenceQuality::Mixed, IndependentCoactivity{}},
        0.5f);
    // The candidate must be accepted and still yield no pair. Otherwise the routing test below
    // would be sorting a pair decision by mistake.
    EXPECT_TRUE(observed.has_value() && !observed->pair.has_value());
    return graph->snapshot();
}

// Seven decisions go in: a system pair, a microphone pair, a mixed pair and four without a pair.
// Three must come out on each side, and the mixed one is dropped because its speakers belong to
// two channels.
TEST(MeetingResumeRules, CannotLinkRouting) {
    CannotLinkSnapshot stored = test::distinct_speakers("speaker-1", "speaker-2");
    auto graph = *CannotLinkGraph::from_snapshot(stored);
    ASSERT_TRUE(graph.append_snapshot(test::distinct_speakers("mic-speaker-1", "mic-speaker-2")).has_value());
    ASSERT_TRUE(graph.append_snapshot(test::distinct_speakers("mic-speaker-1", "speaker-3")).has_value());
    stored = graph.snapshot();
    // Source and ids disagree on purpose in the next two: a mic source with system ids, then a
    // system source with mic ids. The source has to win, so speaker-5 lands in the mic half and
    // mic-speaker-5 in the system half.
    stored = with_pairless(stored, "halvet-track/mic/3", {"speaker-4", "speaker-5", "speaker-6"});
    stored = with_pairless(stored, "halvet-track/system/3", {"mic-speaker-4", "mic-speaker-5", "mic-speaker-6"});
    // "diarizer" names no channel, so the ids decide. Three plain ids go to the system half; in
    // the next call one mic id among three sends the decision to the mic half.
    stored = with_pairless(stored, "diarizer", {"speaker-7", "speaker-8", "speaker-9"});
    stored = with_pairless(stored, "diarizer", {"speaker-7", "mic-speaker-8", "speaker-9"});

    auto split = split_cannot_links(stored);
    ASSERT_TRUE(split.system.has_value() && split.mic.has_value());
    // Reduces each decision to its source and second id. The second ids are all different here, so
    // the text identifies the decision, and comparing whole vectors also checks that the split
    // keeps the stored order.
    auto sources = [](const CannotLinkSnapshot& snapshot) {
        std::vector<std::string> ids;
        for (const auto& decision : snapshot.decisions) {
            ids.push_back(decision.candidate.source + ":" + decision.candidate.speaker_ids[1]);
        }
        return ids;
    };
    // The mixed pair is in neither; each pairless decision went by its source, else by its ids.
    EXPECT_EQ(
        sources(*split.system),
        (std::vector<std::string>{"diarizer:speaker-2", "halvet-track/system/3:mic-speaker-5", "diarizer:speaker-8"}));
    EXPECT_EQ(sources(*split.mic), (std::vector<std::string>{"diarizer:mic-speaker-2", "halvet-track/mic/3:speaker-5",
                                                             "diarizer:mic-speaker-8"}));
    // One piece of evidence per half, though each holds three decisions: only the pair brings
    // evidence along, and the mixed pair's evidence is dropped with its decision.
    EXPECT_EQ(split.system->evidence.size(), 1u);
    EXPECT_EQ(split.mic->evidence.size(), 1u);

    EXPECT_FALSE(split_cannot_links(std::nullopt).system.has_value());
    // A snapshot with an unsupported version gives two empty halves, the same as having no
    // snapshot, so a resume can go on without these links.
    CannotLinkSnapshot refused = stored;
    refused.version = 99;
    auto none = split_cannot_links(refused);
    EXPECT_FALSE(none.system.has_value() || none.mic.has_value());
}

TEST(MeetingResumeRules, RecordProviderAndTurnCounter) {
    // Only a record-only meeting takes its provider from the record. An unknown name falls back to
    // OpenAIRealtime, while a missing name stays missing, and Translate ignores even a valid one.
    EXPECT_EQ(resumed_record_provider(SessionMode::RecordOnly, "doubao-ast"), ProviderKind::DoubaoAst);
    EXPECT_EQ(resumed_record_provider(SessionMode::RecordOnly, "anything"), ProviderKind::OpenAIRealtime);
    EXPECT_EQ(resumed_record_provider(SessionMode::RecordOnly, std::nullopt), std::nullopt);
    EXPECT_EQ(resumed_record_provider(SessionMode::Translate, "doubao-ast"), std::nullopt);

    LiveSets sets;
    EXPECT_EQ(resumed_turn_counter(sets), 0u);
    // The counter is one past the highest seq in the sets, not a count of turns nor one past the
    // last turn: 41 and 3 give 42. Empty sets give 0.
    sets[1].turns = {test::turn(41, "A"), test::turn(3, "B")};
    EXPECT_EQ(resumed_turn_counter(sets), 42u);
    // A low seq in another set must not pull the counter down, or new turns would reuse stored
    // numbers.
    sets[0].turns = {test::turn(0, "A")};
    EXPECT_EQ(resumed_turn_counter(sets), 42u);
}

TEST(MeetingResumeRules, SpeakerMapSeedingAndPruning) {
    // One speaker for each rule. "me" and the blank sid are not seeded; speaker-1 has a name the
    // user set and a person; speaker-2 has a person but no such mark; speaker-3 carries the
    // default name for its own key C; speaker-4 carries that same text under key D, where it
    // counts as a real name; speaker-5 has no name.
    const std::vector<PersistedSpeaker> stored = {
        {.sid = "me", .key = "我", .name = "Me", .role = "me"},
        {.sid = "speaker-1", .key = "A", .name = "Ana", .display_name_user_set = true, .role = "peer", .person_id = 5},
        {.sid = "speaker-2", .key = "B", .name = "old", .role = "peer", .person_id = 6},
        {.sid = "speaker-3", .key = "C", .name = "\u53d1\u8a00\u4eba C", .role = "peer"},
        {.sid = "speaker-4", .key = "D", .name = "\u53d1\u8a00\u4eba C", .role = "peer"},
        {.sid = "speaker-5", .key = "E", .name = "", .role = "peer"},
        {.sid = "", .key = "F", .name = "blank", .role = "peer"},
    };
    SpeakerMap map;
    seed_speaker_map(map, stored, {{5, "Person Five"}, {6, "Person Six"}});
    LiveSets sets;
    // Turns name their speaker by its label.
    sets[1].turns = {test::turn(1, "E"), test::turn(2, "speaker-3")};
    // With no pending turns, only the turns in the sets can keep an unnamed speaker.
    prune_unused_speakers(map, sets, PendingTurns{});

    std::map<std::string, std::optional<std::string>> names;
    for (const auto& entry : map.entries_sorted()) {
        names[entry.id] = entry.info.display_name;
    }
    // The user's name wins over the person's; the default name reads as none; an unnamed speaker stays only when
    // a turn names it.
    const std::map<std::string, std::optional<std::string>> expected = {
        {"speaker-1", "Ana"}, {"speaker-2", "Person Six"}, {"speaker-4", "\u53d1\u8a00\u4eba C"}, {"speaker-5", {}}};
    EXPECT_EQ(names, expected);
}

// ---- Whole resumes

class MeetingResumeTest : public test::LiveMeetingTest {
protected:
    // A saved meeting "7" of `mode` with turns up to seq 41, speakers, a timeline and cannot-links, known to the
    // window as its only stored meeting.
    PersistedSession seed(SessionMode mode, std::int64_t created_at = 700) {
        // The tests below depend on these values: 125 seconds become the resumed clock and the
        // recorder's offset, 30 becomes the usage already sent, and the beat ending at 60 becomes
        // the last beat.
        PersistedSession record = test::meeting_record("7", "Planning", created_at);
        record.start = "10:00";
        record.mode = mode;
        record.elapsed_sec = 125;
        record.input_seconds = 30;
        record.tts_amp = 25;
        record.record_provider = "doubao-ast";
        record.tags = {"Sales"};
        record.summary_beats = {{0, 60, "opening"}};
        // The gap between 5 and 41 matters: a counter taken from the number of turns would give 2
        // or 3, while one taken from the highest seq gives 42.
        std::vector<Turn> turns = {test::turn(5, "speaker-1"), test::turn(41, "speaker-2")};
        turns[1].source_text = "last words";
        // Both sets hold the same two turns, so each starts as {5, 41} and a test can see which
        // one a new turn was added to.
        const std::array<db::TurnSet, 2> sets{
            {{SegmentationMode::Translation, turns}, {SegmentationMode::Source, turns}}};
        const SpeakerTimelineSnapshot timeline = test::live_two_speakers();
        const CannotLinkSnapshot links = test::distinct_speakers("speaker-1", "speaker-2");
        // Insert lets the save create the meeting when it is not stored yet. The failed-start test
        // also calls this with "7" already there, so saving over it has to work too.
        auto saved = db::save_session_full_with_speaker_data_and_reconciliation(
            record, sets, &timeline, nullptr, &links, nullptr, db::MissingSession::Insert);
        EXPECT_TRUE(saved.has_value()) << saved.error();
        // speaker-2 speaks turn 41 but has no saved speaker, and "me" is saved though it must not
        // be restored. The resumed map therefore holds speaker-1 alone.
        auto speakers_saved = db::save_speakers(
            "7", {{.sid = "speaker-1", .key = "A", .name = "Ana", .display_name_user_set = true, .role = "peer"},
                  {.sid = "me", .key = "我", .name = "Me", .role = "me"}});
        EXPECT_TRUE(speakers_saved.has_value());
        // The window gets the same record the database holds, both as a record and as a list row,
        // since a resume takes the meeting out of the one and changes the other.
        window->records = {record};
        window->rows = {list::meeting_row(record, i18n::current_locale_code())};
        return record;
    }

    std::vector<std::uint32_t> stored_seqs(const std::string& id, SegmentationMode set) {
        auto c = conn();
        // A failed load is reported and then read as an empty list. Duplicates are kept, so a turn
        // stored twice shows up as a repeated seq, and sorting makes the result independent of
        // load order.
        auto turns = db::load_turns_on(c, id, set);
        EXPECT_TRUE(turns.has_value()) << turns.error();
        std::vector<std::uint32_t> seqs;
        for (const Turn& turn : turns.value_or(std::vector<Turn>{})) {
            seqs.push_back(turn.seq);
        }
        std::ranges::sort(seqs);
        return seqs;
    }

    // The meeting's rows as stored, for comparing before and after.
    std::string stored_state(const std::string& id) {
        auto c = conn();
        // Including updated_at means that even rewriting a turn with the same text counts as a
        // change. The id goes into the SQL as it is, so it must be numeric. group_concat over no
        // rows is NULL and turns the whole text NULL, so the meeting needs at least one turn and
        // one timeline, which seed stores.
        return text(
            c,
            "SELECT data || '|' || search_text || '|' || (SELECT group_concat(seq || segmentation || source_text || "
            "target_text || speaker_key || updated_at) FROM turns WHERE session_id = " +
                id + ") || '|' || (SELECT group_concat(data) FROM speaker_timelines WHERE session_id = " + id +
                ") FROM sessions WHERE id = " + id + ";");
    }
};

TEST_F(MeetingResumeTest, RestoresTheMeetingAndRecordsOnAfterItsStoredTurns) {
    seed(SessionMode::RecordOnly);
    controller().reopen_session("7");

    LiveSessionState& s = state();
    ASSERT_TRUE(s.listening) << (s.current_error ? s.current_error->message : "");
    // Stored turns end at 41, so the counter resumes at 42.
    EXPECT_EQ(s.turn_counter, 42u);
    EXPECT_EQ(s.live_session->id, "7");
    EXPECT_FALSE(s.live_session->finished);
    // The stored 125 seconds, in milliseconds: the clock goes on from there and does not restart
    // at zero.
    EXPECT_EQ(s.active_time_ms, 125'000u);
    EXPECT_EQ(s.usage.sent_secs, 30);
    EXPECT_EQ(s.tags, std::vector<std::string>{"Sales"});
    EXPECT_EQ(s.last_beat_sec, 60u);
    // The fallback is the speaker of the last stored turn, seq 41, even though that speaker has no
    // saved entry.
    EXPECT_EQ(s.peer_fallback_label, "speaker-2");
    EXPECT_EQ(controller().config().record_provider, ProviderKind::DoubaoAst);
    EXPECT_EQ(controller().config().priority, SegmentationMode::Source);
    // The audio side is given 10, although the record stores a tts_amp of 25.
    EXPECT_NE(std::ranges::find(audio->calls, std::string("set_tts_gain 10")), audio->calls.end());
    // "me" never enters the map.
    EXPECT_EQ(speakers->map.entries_sorted().size(), 1u);
    EXPECT_EQ(speakers->map.entries_sorted()[0].id, "speaker-1");

    // The record-only meeting's timeline goes back to the system channel; the microphone starts afresh.
    ASSERT_EQ(speaker_data->restored_timelines.size(), 1u);
    EXPECT_EQ(speaker_data->restored_timelines[0].first, ChannelKind::System);
    ASSERT_EQ(speaker_data->restored_cannot_links.size(), 1u);
    EXPECT_EQ(speaker_data->restored_cannot_links[0].first, ChannelKind::System);

    // One live row on top; the recorder appends at the stored time; the report and the extraction's cancel.
    ASSERT_EQ(window->rows.size(), 1u);
    EXPECT_TRUE(window->rows[0].live);
    // While live, the meeting is shown by its live row alone; its saved record leaves the window
    // until the end puts it back.
    EXPECT_TRUE(window->records.empty());
    ASSERT_EQ(recorders->log->spawns.size(), 1u);
    // The offset must equal the stored time, or new audio would not line up with the turns already
    // saved.
    EXPECT_EQ(recorders->log->spawns[0].initial_offset_secs, 125u);
    EXPECT_TRUE(recorders->log->spawns[0].append);
    EXPECT_EQ(analytics->events.back().name, "meeting_resume");
    EXPECT_EQ(follow_ups->cancelled, std::vector<std::string>{"7"});

    // The counter moves on before a turn takes its number, so from 42 the first new turn gets 43
    // and 42 stays unused. The turn is in the Source set only, which is why Translation still
    // reads {5, 41} after the end.
    final_turn(ChannelKind::System,
               test::transcript("system", "n1", "new words", "speaker-1", SegmentationMode::Source));
    ASSERT_EQ(live_set(s.live_sets, SegmentationMode::Source).turns.back().seq, 43u);
    end();

    // Old and new turns stored once each; the resumed meeting's record is the saved one again.
    EXPECT_EQ(stored_seqs("7", SegmentationMode::Source), (std::vector<std::uint32_t>{5, 41, 43}));
    EXPECT_EQ(stored_seqs("7", SegmentationMode::Translation), (std::vector<std::uint32_t>{5, 41}));
    auto record = db::load_session("7");
    ASSERT_TRUE(record.has_value() && record->has_value());
    // No time was run while the meeting was live, so the elapsed time must come back as exactly
    // the stored 125.
    EXPECT_EQ((*record)->elapsed_sec, 125u);
    EXPECT_EQ(window->rows.size(), 1u);
    EXPECT_EQ(window->selected_id, "7");
}

TEST_F(MeetingResumeTest, AResumedMeetingEndedWithoutNewTurnsStaysSaved) {
    seed(SessionMode::Translate);
    controller().reopen_session("7");
    ASSERT_TRUE(state().listening);
    // Ending with nothing new said must not treat the meeting as empty: its two stored turns
    // remain, and no toast is shown.
    end();
    auto record = db::load_session("7");
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ(stored_seqs("7", SegmentationMode::Source), (std::vector<std::uint32_t>{5, 41}));
    EXPECT_TRUE(window->toasts.empty());
}

// The resume's usage report names who asked: the extension's resume is marked, the next one asked for by hand is not.
TEST_F(MeetingResumeTest, TheResumeReportNamesWhoAskedForIt) {
    seed(SessionMode::Translate);
    // The extension goes first so that the manual resume after it would show a source left over
    // from the earlier one.
    for (const auto& [from, source] :
         {std::pair{StartSource::Extension, "extension"}, std::pair{StartSource::Manual, "manual"}}) {
        controller().reopen_session("7", from);
        ASSERT_TRUE(state().listening) << source;
        ASSERT_EQ(analytics->events.back().name, "meeting_resume");
        EXPECT_EQ(analytics->events.back().params[1].second, source);
        // The meeting has to be ended before the next round, because a resume asked for while one
        // is live is only parked.
        end();
    }
}

TEST_F(MeetingResumeTest, RequestsWhileLiveAreParked) {
    seed(SessionMode::Translate);
    const std::string live_id = start(SessionMode::Translate);
    // The rows are copied after the start, so the comparison below covers just the two parked
    // requests.
    const auto rows = window->rows;
    controller().reopen_session("7");
    controller().reopen_session("9");
    // There is one parking place and the latest request takes it: "9" replaces "7". Meeting "9" is
    // not stored at all, so parking does not look it up.
    EXPECT_EQ(state().pending_resume, "9");
    EXPECT_EQ(state().live_session->id, live_id);
    EXPECT_EQ(window->rows, rows);
}

TEST_F(MeetingResumeTest, AFailedReadLeavesTheSavedMeetingAsItWas) {
    seed(SessionMode::Translate);
    {
        auto c = conn();
        // A lone brace is not valid JSON, so the meeting's row and turns still load but its
        // timeline cannot be parsed.
        exec(c, "UPDATE speaker_timelines SET data = '{' WHERE session_id = 7;");
    }
    // Taken after the damage, so the comparison shows only what the resume and the end did.
    const std::string before = stored_state("7");
    controller().reopen_session("7");
    end();  // nothing is live: changes nothing

    EXPECT_FALSE(state().listening);
    ASSERT_TRUE(state().current_error.has_value());
    EXPECT_EQ(stored_state("7"), before);
    // Reading must finish before anything else is touched: the record stays in the list, its row
    // is not live, the extraction is not cancelled and no recorder is started.
    EXPECT_EQ(window->records.size(), 1u);
    EXPECT_FALSE(window->rows[0].live);
    EXPECT_TRUE(follow_ups->cancelled.empty());
    EXPECT_TRUE(recorders->log->spawns.empty());
}

TEST_F(MeetingResumeTest, FailedStartsRollBackOnlyWhereTheChannelLeads) {
    struct Case {
        std::string name;
        SessionMode mode;
        ChannelKind failing;
        bool rolls_back;
        bool resume_reported;
    };
    // The system channel leads in Translate and the microphone in FaceToFace, so losing either
    // undoes the resume. In RecordOnly the microphone is secondary and its loss leaves the meeting
    // running. The face-to-face case is still reported as a resume although it rolls back; the
    // translate one is not.
    const std::vector<Case> cases = {
        {"translate system", SessionMode::Translate, ChannelKind::System, true, false},
        {"face-to-face mic", SessionMode::FaceToFace, ChannelKind::Mic, true, true},
        {"record-only mic", SessionMode::RecordOnly, ChannelKind::Mic, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes live through the whole loop, so events and cancels from the previous case
        // would spoil the counts and the empty check below.
        analytics->events.clear();
        follow_ups->cancelled.clear();
        // Two older and one newer meeting around ours, newest first.
        seed(c.mode);
        const PersistedSession newer = test::meeting_record("8", "Newer", 900);
        const PersistedSession older = test::meeting_record("6", "Older", 600);
        {
            auto co = conn();
            // Meetings 6 and 8 are inserted afresh for each case, so the previous case's rows must
            // go first. Meeting 7 is saved over by seed.
            exec(co, "DELETE FROM sessions WHERE id IN (6, 8);");
            test::insert_meeting(co, newer);
            test::insert_meeting(co, older);
        }
        // records[0] is the meeting seed just placed there. The new list is built before it is
        // assigned, and from then on meeting 7 is records[1].
        window->records = {newer, window->records[0], older};
        window->rows = {list::meeting_row(newer, i18n::current_locale_code()),
                        list::meeting_row(window->records[1], i18n::current_locale_code()),
                        list::meeting_row(older, i18n::current_locale_code())};
        channels->fail_next_start(c.failing, "device lost");

        controller().reopen_session("7");

        const bool reported = std::ranges::count(analytics->events, std::string("meeting_resume"),
                                                 &testing::FakeAnalytics::Event::name) == 1;
        EXPECT_EQ(reported, c.resume_reported);
        if (c.rolls_back) {
            EXPECT_FALSE(state().listening);
            ASSERT_TRUE(state().current_error.has_value());
            EXPECT_FALSE(state().live_session.has_value());
            std::vector<std::string> ids;
            for (const auto& row : window->rows) {
                ids.push_back(row.id);
            }
            // Meeting 7 must return to its place by creation time, 900, 700, 600, and not stay on
            // top where a live row sits.
            EXPECT_EQ(ids, (std::vector<std::string>{"8", "7", "6"}));
            EXPECT_EQ(window->selected_id, "7");
            EXPECT_EQ(window->viewed.title, "Planning");
            EXPECT_TRUE(follow_ups->cancelled.empty());
            // Pending work has to run before the counts are compared. Equal counts then mean that
            // no recorder started for a rolled-back resume is left running.
            settle();
            EXPECT_EQ(recorders->log->finished, recorders->log->spawns.size());
        } else {
            EXPECT_TRUE(state().listening);
            auto warnings = messages(LogLevel::Warn);
            // The lost microphone shows only as a warning. The meeting is live, so it is ended
            // here to keep the next case's resume from being parked.
            EXPECT_NE(std::ranges::find(warnings, "warm mic channel start (resume): device lost"), warnings.end());
            end();
        }
        settle();
    }
}

TEST_F(MeetingResumeTest, AudioFolders) {
    const std::filesystem::path home = m_root / "home";
    // Points the store at folders under the test root and clears what earlier steps left there.
    // Blocking puts plain files where folders are needed, so creating anything below them fails
    // whatever rights the test runs with.
    auto reconfigure = [&](bool blocked) {
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
        env.variables["HOME"] = home.string();
        configure_store(env.environment());
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(m_data_dir / "sessions");
        if (blocked) {
            // Neither the Documents folder nor the legacy folder can be made.
            std::ofstream(home.string()) << "x";
            std::filesystem::create_directories(m_data_dir);
            std::ofstream((m_data_dir / "sessions").string()) << "x";
        }
    };

    // Missing: a new owner-only folder in Documents, named for the meeting.
    reconfigure(false);
    const PersistedSession record = seed(SessionMode::Translate);
    controller().reopen_session("7");
    ASSERT_TRUE(state().listening);
    const auto made = home / "Documents" / "Halvet" / db::audio_dir_name("7", "Planning", record.date);
    ASSERT_EQ(recorders->log->spawns.size(), 1u);
    EXPECT_EQ(recorders->log->spawns[0].dir, made);
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    end();

    // Found: the existing folder is used.
    window->records = {*db::load_session("7").value()};
    controller().reopen_session("7");
    ASSERT_EQ(recorders->log->spawns.size(), 2u);
    EXPECT_EQ(recorders->log->spawns[1].dir, made);
    end();

    // Nothing creatable: warnings, and the meeting resumes without a recorder.
    std::filesystem::remove_all(made);
    reconfigure(true);
    window->records = {*db::load_session("7").value()};
    controller().reopen_session("7");
    EXPECT_TRUE(state().listening);
    // Still the two recorders from the earlier resumes: this one started none.
    EXPECT_EQ(recorders->log->spawns.size(), 2u);
    auto warnings = messages(LogLevel::Warn);
    // Two warnings in turn: Documents fails and app data is tried, then that fails as well and the
    // resume goes on without audio.
    EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& m) {
        return m.starts_with("documents audio dir ") && m.ends_with("; falling back to app data");
    }));
    EXPECT_TRUE(
        std::ranges::any_of(warnings, [](const std::string& m) { return m.starts_with("audio dir (resume): "); }));
}

TEST_F(MeetingResumeTest, RoundTripWithTheEndAwaitedAsQuittingDoes) {
    const std::string id = start(SessionMode::FaceToFace);
    // Set before the end, which is when the timeline is saved; the resume below can only restore
    // what was stored then.
    speaker_data->timelines[ChannelKind::Mic] = test::live_two_speakers();
    final_turn(ChannelKind::Mic, test::transcript("mic", "m1", "hola", "mic-speaker-1"));
    final_turn(ChannelKind::Mic, test::transcript("mic", "m2", "hola", "mic-speaker-1", SegmentationMode::Source));
    partial_turn(ChannelKind::Mic, test::transcript("mic", "m3", "adios", "mic-speaker-2"));
    controller().end_and_save_session();
    // Waits on the end's own work instead of calling the end() helper, then processes events so
    // that what the work queued for this thread is delivered before the database is read.
    ASSERT_TRUE(controller().end_work()->wait_for(15s));
    QCoreApplication::processEvents();
    const auto first = stored_seqs(id, SegmentationMode::Translation);
    // The final "m1" and the partial "m3": ending saves a turn that was still open. "m2" went to
    // the Source set.
    ASSERT_EQ(first.size(), 2u);

    controller().reopen_session(id);
    ASSERT_TRUE(state().listening);
    // The face-to-face timeline goes back into the microphone channel; the system channel is reset.
    ASSERT_EQ(speaker_data->restored_timelines.size(), 1u);
    EXPECT_EQ(speaker_data->restored_timelines[0].first, ChannelKind::Mic);
    final_turn(ChannelKind::Mic, test::transcript("mic", "m4", "otra vez", "mic-speaker-1"));
    end();

    auto again = stored_seqs(id, SegmentationMode::Translation);
    EXPECT_EQ(again.size(), 3u);
    // As many distinct numbers as turns means the new turn did not reuse a stored seq. The
    // includes check after it needs both lists sorted, which stored_seqs guarantees, and shows the
    // first turns kept their numbers.
    EXPECT_EQ(std::set<std::uint32_t>(again.begin(), again.end()).size(), 3u);
    EXPECT_TRUE(std::ranges::includes(again, first));
    EXPECT_EQ(stored_seqs(id, SegmentationMode::Source).size(), 1u);
}

TEST_F(MeetingResumeTest, RoundTripEndedByTheIdleWatchdog) {
    // The watchdog ends a meeting through this action, so it must be set before any idle time is
    // run.
    controller().set_end_session_action([this] { controller().end_and_save_session(); });
    const std::string id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    // 81 seconds without a turn is enough for the watchdog to act; settling then lets the save
    // finish before the turns are read.
    run_for(81s);
    settle();
    ASSERT_FALSE(state().listening);
    const auto first = stored_seqs(id, SegmentationMode::Translation);
    ASSERT_EQ(first.size(), 1u);

    controller().reopen_session(id);
    ASSERT_TRUE(state().listening);
    final_turn(ChannelKind::System, test::transcript("system", "k2", "again", "speaker-1"));
    // The resumed meeting is watched again and ends the same way, without a manual end.
    run_for(81s);
    settle();
    ASSERT_FALSE(state().listening);
    auto again = stored_seqs(id, SegmentationMode::Translation);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], first[0]);
    // The turn from after the resume is numbered above the stored one, so the order of speech
    // survives two idle ends.
    EXPECT_GT(again[1], first[0]);
}

}  // namespace
}  // namespace halvet
