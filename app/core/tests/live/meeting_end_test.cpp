// Ending and saving a live meeting: the pure rules, then whole ends on fake channels with the saves landing in a
// real meeting database.
#include "app/core/live/meeting_end.h"

#include "app/core/channel/combined_snapshots.h"
#include "app/core/corrections/speaker_review.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/live_speaker_checkpoints.h"
#include "app/core/store/peaks.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// The end is the start plus the minutes, taken modulo one day and written with two digits each. A
// start that cannot be read is returned as it came, so a malformed time never turns into a wrong
// one.
TEST(MeetingEndRules, EndTimeOfTheDay) {
    struct Case {
        std::string start;
        std::uint32_t minutes;
        std::string end;
    };
    // 23:50 is minute 1430, plus 25 gives 1455, and less 1440 leaves 15. In the last row
    // 4294967295 * 60 wraps to 4294967236, plus 30 gives 4294967266, and modulo 1440 that is 226,
    // or 03:46.
    const std::vector<Case> cases = {
        {"23:50", 25, "00:15"},
        {"9:5", 0, "09:05"},
        {"+9:05:59", 10, "09:15"},  // a leading '+' is a number; parts after the second are ignored
        {"0915", 10, "0915"},       // no colon: kept
        {"-1:00", 10, "-1:00"},     // a sign is not a number
        {"9:", 10, "9:"},
        {"99999999999:00", 1, "99999999999:00"},  // overflow
        {"4294967295:30", 0, "03:46"},            // hours * 60 wraps at 32 bits before the day's modulo
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meeting_end_time(c.start, c.minutes), c.end) << c.start;
    }
}

// A bucket includes its lower bound, and minutes are cut, not rounded: 299.999 s is still 4
// minutes in "0-5", while 300 s is 5 minutes in "5-15".
TEST(MeetingEndRules, UsageEventFigures) {
    struct Case {
        std::chrono::nanoseconds recorded;
        std::string bucket;
        std::string minutes;
        std::string engagement_ms;
    };
    const std::vector<Case> cases = {
        {0ns, "0-5", "0", "1"},  // engagement is never 0
        {299s + 999ms, "0-5", "4", "299999"},
        {300s, "5-15", "5", "300000"},
        {1799s, "15-30", "29", "1799000"},
        {3600s, "60+", "60", "3600000"},
    };
    for (const Case& c : cases) {
        auto params = meeting_end_params(SessionMode::RecordOnly, c.recorded);
        // Compared as an ordered list, so the order of the parameters is fixed too.
        // PausedTimeDoesNotCount reads the minutes by their position.
        const std::vector<std::pair<std::string, std::string>> expected = {{"mode", "record_only"},
                                                                           {"duration_bucket", c.bucket},
                                                                           {"duration_min", c.minutes},
                                                                           {"engagement_time_msec", c.engagement_ms}};
        EXPECT_EQ(params, expected) << c.recorded.count();
    }
}

// Three of the seven speakers give a link. The others fail on the form of their id, on an identity
// that is only suggested, or on having no person at all.
TEST(MeetingEndRules, VoiceprintLinksTakeConfirmedPersonsOfChannelSpeakers) {
    SpeakerMap map;
    auto add = [&map](std::string id, std::optional<std::int64_t> person, bool suggested) {
        map.insert(id, SpeakerInfo{.person_id = person, .label = id, .identity_suggested = suggested});
    };
    add("speaker-7", 70, false);
    add("mic-speaker-2", 20, false);
    add("speaker-", 1, false);      // 8 bytes: still a channel id
    add("speaker", 2, false);       // too short
    add("mic-speaker7", 3, false);  // not "mic-speaker-"
    add("speaker-8", 80, true);     // a suggestion awaiting confirmation
    add("speaker-9", std::nullopt, false);
    const voiceprint::SpeakerLinks expected = {{"mic-speaker-2", 20}, {"speaker-", 1}, {"speaker-7", 70}};
    EXPECT_EQ(voiceprint_person_links(map), expected);
}

TEST(MeetingEndRules, ExtractionTagNamesAndBeats) {
    // Outer spaces and leading # signs go, and what is then empty is dropped. Equal names are kept
    // once, compared by case, so "Ops" and "ops" both stay. Names of the first list come first.
    EXPECT_EQ(existing_tag_names({"  ##Sales ", "# ", "Ops"}, {"Sales", "#ops", "  "}),
              (std::vector<std::string>{"Sales", "Ops", "ops"}));
    // Only the titles are joined, without a line break after the last one.
    EXPECT_EQ(beats_text({{"one", 0, 10}, {"two", 10, 20}}), "one\ntwo");
    EXPECT_EQ(beats_text({}), "");
}

// These texts are pinned because they go into the key of a reconciliation run. A change to one of
// them means that the same audio and settings get another key than before.
TEST(MeetingEndRules, RunKeyGoldens) {
    // For this engine the embedding model passed in does not show in the result. For the other
    // engine it decides the ending.
    EXPECT_EQ(diarizer_engine_version(DiarizerEngine::FluidAudio, "eres2netv2"), "halvet-diarizer@0.8.5:wespeaker-256");
    EXPECT_EQ(diarizer_engine_version(DiarizerEngine::CamPlusPlus, "eres2netv2"),
              "halvet-diarizer-onnx@0.8.5:eres2netv2-zh-192");
    EXPECT_EQ(diarizer_engine_version(DiarizerEngine::CamPlusPlus, "campplus-zh-en"),
              "halvet-diarizer-onnx@0.8.5:campplus-zhen-192");
    EXPECT_EQ(diarizer_engine_version(DiarizerEngine::CamPlusPlus, "campplus"),
              "halvet-diarizer-onnx@0.8.5:campplus-zh-192");

    const std::string system = "eabe85a3edebb1e5ded849b1af7e92c23cbc5ecdf6e3ab368391e3215e28d7db";
    EXPECT_EQ(reconciliation_configuration_fingerprint(SpeakerSensitivity::Balanced, 1500, ReconciliationTrack::System),
              system);
    EXPECT_EQ(reconciliation_configuration_fingerprint(SpeakerSensitivity::Balanced, 1500, ReconciliationTrack::Mic),
              "657506b1a74cb2a88d8f371b6d047cdc7ef5787839fce76990053c1098d8ed09");
    // Each comparison changes a single input against the pinned one, so it shows that this input
    // alone alters the fingerprint.
    EXPECT_NE(
        reconciliation_configuration_fingerprint(SpeakerSensitivity::Sensitive, 1500, ReconciliationTrack::System),
        system);
    EXPECT_NE(reconciliation_configuration_fingerprint(SpeakerSensitivity::Balanced, 1501, ReconciliationTrack::System),
              system);

    struct Case {
        SessionMode mode;
        ChannelKind channel;
        ReconciliationTrack track;
    };
    // The mode decides which channel is reconciled. The channel function and the run key each make
    // that choice, so both are checked to agree.
    for (const Case& c : {Case{SessionMode::Translate, ChannelKind::System, ReconciliationTrack::System},
                          Case{SessionMode::RecordOnly, ChannelKind::System, ReconciliationTrack::System},
                          Case{SessionMode::Presenter, ChannelKind::Mic, ReconciliationTrack::Mic},
                          Case{SessionMode::FaceToFace, ChannelKind::Mic, ReconciliationTrack::Mic}}) {
        EXPECT_EQ(reconciliation_channel(c.mode), c.channel);
        auto key = reconciliation_run_key({.audio_fingerprint = "ab", .mode = c.mode});
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->source.track, c.track);
    }
    // A fingerprint of nothing but white space counts as missing, and then there is no key and no
    // run.
    EXPECT_FALSE(reconciliation_run_key({.audio_fingerprint = " \t"}).has_value());
}

// The two channels' evidence and decisions are put side by side. The ids of the microphone's
// speakers carry a prefix of their own, so the pairs do not collide.
TEST(MeetingEndRules, MergedCannotLinksOfBothChannels) {
    auto system = test::distinct_speakers("speaker-1", "speaker-2");
    auto mic = test::distinct_speakers("mic-speaker-1", "mic-speaker-2");
    auto merged = merged_cannot_links(system, mic);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->evidence.size(), 2u);
    EXPECT_EQ(merged->decisions.size(), 2u);
    EXPECT_FALSE(merged_cannot_links(std::nullopt, std::nullopt).has_value());
    // An empty snapshot counts as none, so nothing is returned that would only store an empty
    // record.
    EXPECT_FALSE(merged_cannot_links(CannotLinkSnapshot{}, std::nullopt).has_value());
    CannotLinkSnapshot broken = system;
    // A version the merge does not accept makes it refuse altogether. The intact microphone side
    // is not returned alone, which would pass for the full evidence.
    broken.version = 99;
    EXPECT_FALSE(merged_cannot_links(broken, mic).has_value());
}

// ---- Whole ends

class MeetingEndTest : public test::LiveMeetingTest {
protected:
    // Reads what the store holds, not the window's copy. A failed read is reported and gives an
    // empty list, so the caller's comparisons go on and fail plainly.
    std::vector<Turn> stored_turns(const std::string& id, SegmentationMode set) {
        auto c = conn();
        auto turns = db::load_turns_on(c, id, set);
        EXPECT_TRUE(turns.has_value()) << turns.error();
        return turns.value_or(std::vector<Turn>{});
    }

    // Gives one text per job, the status and the run id with a space between, such as "pending "
    // and the id. The session id is bound as a number, so it must be a numeric one.
    std::vector<std::string> job_statuses(const std::string& id) {
        auto c = conn();
        auto stmt =
            c.prepare("SELECT status || ' ' || run_id FROM final_session_reconciliations WHERE session_id = ?1;");
        EXPECT_TRUE(stmt.has_value()) << stmt.error();
        std::vector<std::string> rows;
        if (stmt && stmt->bind_all(std::stoll(id))) {
            // Ends at the last row and also at a failed step, since an error makes row false
            // before its value is read.
            for (auto row = stmt->step(); row && *row; row = stmt->step()) {
                rows.push_back(stmt->column_text(0));
            }
        }
        return rows;
    }
};

// While the meeting runs, what its final reconciliation needs is kept for a crash: from the first stored turn, then
// at most every 30 s, beside the stored timeline (which stays the end's); the end's save supersedes it.
TEST_F(MeetingEndTest, TheSpeakerDataIsKeptForACrashWhileLiveAndSupersededByTheEnd) {
    const std::string id = start(SessionMode::Translate);
    ASSERT_FALSE(id.empty());
    // Flushes first, because the checkpoint is written in the background and an early read could
    // miss one that is on its way.
    const auto kept = [&] {
        flush(id);
        auto c = conn();
        auto loaded = db::load_live_speaker_checkpoint_on(c, id);
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded.value_or(std::nullopt);
    };
    // The timeline is there from the start, so the missing fingerprint is what keeps the first
    // turn from storing a checkpoint.
    speaker_data->timelines[ChannelKind::System] = test::live_two_speakers();
    final_turn(ChannelKind::System, test::transcript("system", "k0", "before the audio", "speaker-1"));
    EXPECT_EQ(kept(), std::nullopt) << "no audio fingerprint yet, so no run key";

    // No time passes after the first turn, yet the next one stores a checkpoint. An attempt
    // without a run key does not start the 30 s interval.
    speaker_data->capture_digest_input = "pcm";
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    const auto first = kept();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->timeline, test::live_two_speakers());
    EXPECT_EQ(first->key.source.track, ReconciliationTrack::System);
    // The checkpoint has its own place. The meeting's timeline stays unwritten until the end, so a
    // crash cannot leave a live state that looks like a finished one.
    EXPECT_EQ(db::load_speaker_timeline(id).value_or(std::nullopt), std::nullopt);

    // A timeline that differs from the first tells a new checkpoint from the old one still lying
    // there.
    const SpeakerTimelineSnapshot later = test::reconciled(test::live_two_speakers());
    speaker_data->timelines[ChannelKind::System] = later;
    clock.advance(29s);
    final_turn(ChannelKind::System, test::transcript("system", "k2", "again", "speaker-1"));
    EXPECT_EQ(kept(), first) << "within 30 s of the last";
    // Exactly 30 s after the last checkpoint is enough. The turn at 29 s stored nothing and did
    // not restart the interval either.
    clock.advance(1s);
    final_turn(ChannelKind::System, test::transcript("system", "k3", "and again", "speaker-1"));
    const auto second = kept();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->timeline, later);

    end();
    ASSERT_EQ(follow_ups->reconciliations.size(), 1u);
    // The checkpoint and the end work out their key from the same audio and settings, so a
    // recovery and a normal end would ask for the same run.
    EXPECT_EQ(follow_ups->reconciliations[0].input.run_key, second->key) << "the end's run, from the same audio";
    EXPECT_EQ(kept(), std::nullopt);
}

// Gives the meeting a piece of each kind of data first, ends it once, and then compares the store,
// the window and the follow-up work with what went in.
TEST_F(MeetingEndTest, SavesEverythingTheMeetingCarries) {
    recorders->log->peaks = {0.25f, 0.5f};
    const std::string id = start(SessionMode::Translate);
    ASSERT_FALSE(id.empty());
    speaker_data->timelines[ChannelKind::System] = test::live_two_speakers();
    speaker_data->capture_digest_input = "pcm";
    speaker_data->cannot_links[ChannelKind::System] = test::distinct_speakers("speaker-1", "speaker-2");
    speaker_data->cannot_links[ChannelKind::Mic] = test::distinct_speakers("mic-speaker-1", "mic-speaker-2");
    // Timing anchors are found by channel, segmentation and the transcript's key. At the save they
    // have to be matched to the turn that came from that key.
    speaker_data->anchors[{ChannelKind::System, TranscriptSegmentation::Translation, "k1"}] = {{{1500, 4}}};
    speakers->rows = {PersistedSpeaker{.sid = "speaker-1", .key = "A", .name = "Ana", .role = "peer"}};

    // 61 s is just over a minute, so the stored seconds stay exact while the minutes are cut to 1.
    clock.advance(61s);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    final_turn(ChannelKind::System,
               test::transcript("system", "s1", "hello there", "speaker-1", SegmentationMode::Source));
    // The event names the turn by segmentation and key, as the channel knows nothing of the stored
    // seq.
    send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, "speaker-2", "k1"}});
    // This turn never gets its final transcript. The end has to commit it, or the last words
    // spoken would be missing from the store.
    partial_turn(ChannelKind::Mic, test::transcript("mic", "m1", "still talk"));
    state().tags = {"Sales", "Ops"};
    // Set apart from the 61 recorded seconds, so a mix-up of sent and recorded time shows in the
    // figures below.
    state().usage.sent_secs = 60;
    // The tag is already stored with its origin and confidence. The end's save must keep both and
    // add only what is new, so "Sales" stays ai_matched at 0.8 and "Ops" becomes manual at 1.0.
    ASSERT_TRUE(db::save_session_tags(id, {{"Sales", "ai_matched", 0.8f}}).has_value());
    // Two stale copies of the meeting among the stored records become one, on top.
    window->records = {test::meeting_record(id, "stale"), test::meeting_record("999", "Other"),
                       test::meeting_record(id, "stale")};

    end();

    EXPECT_FALSE(state().listening);
    EXPECT_FALSE(state().live_session.has_value());
    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->elapsed_sec, 61u);
    EXPECT_EQ((*record)->duration_min, 1u);
    EXPECT_FLOAT_EQ((*record)->cost_usd, 0.034f);
    // The stored end time and the one on view must be the same value, or the meeting would change
    // its time when opened again.
    EXPECT_EQ((*record)->end, window->viewed.end.value_or(""));

    // The pending partial was committed before the save; every set holds its turns once.
    auto translation = stored_turns(id, SegmentationMode::Translation);
    std::vector<std::string> texts;
    for (const Turn& turn : translation) {
        texts.push_back(turn.source_text);
    }
    // Sorted, because the test is about each text being there once, not about the order of the two
    // channels.
    std::ranges::sort(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "still talk"}));
    ASSERT_EQ(stored_turns(id, SegmentationMode::Source).size(), 1u);

    auto timeline = db::load_speaker_timeline(id);
    ASSERT_TRUE(timeline.has_value() && timeline->has_value());
    EXPECT_EQ(**timeline, test::live_two_speakers());
    auto cannot_links = db::load_speaker_cannot_links(id);
    ASSERT_TRUE(cannot_links.has_value() && cannot_links->has_value());
    EXPECT_EQ((*cannot_links)->evidence.size(), 2u);  // both channels
    auto overrides = db::load_speaker_overrides(id);
    ASSERT_TRUE(overrides.has_value() && overrides->has_value());
    EXPECT_FALSE((*overrides)->automatic.empty());
    auto anchors = db::load_transcript_timing_anchors(id);
    ASSERT_TRUE(anchors.has_value());
    ASSERT_EQ(anchors->size(), 1u);
    EXPECT_EQ((*anchors)[0].segmentation, SegmentationMode::Translation);
    EXPECT_EQ((*anchors)[0].anchors, (TurnTimingAnchors{{{1500, 4}}}));

    // The pending job, and its run started once both saves held.
    ASSERT_EQ(follow_ups->reconciliations.size(), 1u);
    // The run id ties the two together: the job stored as pending must be the one whose run was
    // started.
    const std::string run_id = follow_ups->reconciliations[0].input.run_key.run_id();
    EXPECT_EQ(job_statuses(id), std::vector<std::string>{"pending " + run_id});
    EXPECT_EQ(follow_ups->reconciliations[0].session_id, id);
    // The store keeps the evidence of both channels, but the run gets only that of the channel it
    // reconciles, which is the system's in this mode.
    EXPECT_EQ(follow_ups->reconciliations[0].input.cannot_links, test::distinct_speakers("speaker-1", "speaker-2"));

    auto stored_speakers = db::load_speakers(id);
    ASSERT_TRUE(stored_speakers.has_value());
    ASSERT_EQ(stored_speakers->size(), 1u);
    EXPECT_EQ((*stored_speakers)[0].sid, "speaker-1");
    auto tags = db::load_session_tags(id);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(*tags, (std::vector<PersistedTag>{{"Sales", "ai_matched", 0.8f}, {"Ops", "manual", 1.0f}}));
    EXPECT_EQ(window->tag_library.size(), 2u);
    auto peaks = db::load_peaks(id);
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(*peaks, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(window->viewed_peaks, (std::vector<float>{0.25f, 0.5f}));
    // The recorder's work is over by now, so the meeting must no longer be listed as still
    // finishing.
    EXPECT_TRUE(state().finishing_recordings.empty());

    // The saved meeting is shown first and selected; the extraction and the usage event went out.
    ASSERT_FALSE(window->rows.empty());
    EXPECT_EQ(window->rows.front().id, id);
    EXPECT_FALSE(window->rows.front().live);
    EXPECT_EQ(window->selected_id, id);
    // Three records went in, two of them copies of this meeting. One of each meeting is left, with
    // the new figures and not the stale ones.
    ASSERT_EQ(window->records.size(), 2u);
    EXPECT_EQ(window->records.front().id, id);
    EXPECT_EQ(window->records.front().elapsed_sec, 61u);
    EXPECT_TRUE(window->viewed.finished);
    ASSERT_EQ(follow_ups->extractions.size(), 1u);
    EXPECT_EQ(follow_ups->extractions[0].existing_tags, (std::vector<std::string>{"Sales", "Ops"}));
    EXPECT_EQ(analytics->events.back().name, "meeting_end");
    // Counted, not merely found, so a second call during the same end would fail as well.
    EXPECT_EQ(std::ranges::count(audio->calls, std::string("aec_disable")), 1);
}

// Three turns the diarizer heard as A, B, A; its final pass, done before the save, hears A in the second too. B is
// left without a turn: its row leaves, A's row counts all three stored turns, and the saved meeting on view offers
// the merge back on its review banner when a live row showed B; else there is nothing the user saw to give back.
class FinalPassMergeTest : public MeetingEndTest, public ::testing::WithParamInterface<bool> {};

// Names the two runs after whether B was on a row, so a failure tells which one it was without the
// parameter's value.
INSTANTIATE_TEST_SUITE_P(BShownOrNot, FinalPassMergeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BOnARow" : "BOnNoRow"; });

// The stored turns have to be read again after the final pass. The live counts of 2 and 1 no
// longer fit once the second turn has gone to A.
TEST_P(FinalPassMergeTest, AFinalPassThatEmptiesASpeakerCountsTheStoredTurnsAndOffersTheMergeOfAShownOne) {
    const bool shown = GetParam();
    const std::string id = start(SessionMode::Translate);
    ASSERT_FALSE(id.empty());
    speaker_data->timelines[ChannelKind::System] = test::live_two_speakers();
    speaker_data->capture_digest_input = "pcm";
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    final_turn(ChannelKind::System, test::transcript("system", "k2", "the budget", "speaker-2"));
    final_turn(ChannelKind::System, test::transcript("system", "k3", "again", "speaker-1"));

    // The first revision covers 0 to 3000 ms as A, B, A. The second replaces 1000 to 2000 ms with
    // speaker-1 and comes from the final pass, so it is the later word on that stretch.
    SpeakerTimeline heard;
    ASSERT_TRUE(
        heard.replace_range(test::revision(1, 0, 3000,
                                           {test::span(0, 1000, {"speaker-1"}), test::span(1000, 2000, {"speaker-2"}),
                                            test::span(2000, 3000, {"speaker-1"})},
                                           "halvet-diarizer")));
    ASSERT_TRUE(heard.replace_range(test::revision(2, 1000, 2000, {test::span(1000, 2000, {"speaker-1"})},
                                                   std::string(channel::kFinalPassSource))));
    // Marked as finished before end() is called, so the end finds the pass complete and can use
    // its result for the save.
    DiarizerCompletion completion;
    completion.store(DiarizerExit{0, true});
    // The audio ranges join the turns to the timeline. Turn k2 covers 1000 to 2000 ms, just the
    // stretch the final pass gave to speaker-1, and that is why it changes hands.
    speaker_data->final_captures = {
        SpeakerTimelineCapture{std::make_shared<LiveTimeline>(std::move(heard)),
                               std::make_shared<Locked<SegmentAudioRanges>>(
                                   SegmentAudioRanges{{{TranscriptSegmentation::Translation, "k1"}, {0, 1000}},
                                                      {{TranscriptSegmentation::Translation, "k2"}, {1000, 2000}},
                                                      {{TranscriptSegmentation::Translation, "k3"}, {2000, 3000}}}),
                               nullptr, nullptr, completion}};
    // The live counts the window ends with.
    speakers->rows = {
        PersistedSpeaker{.sid = "speaker-1", .key = "A", .name = "Ana", .role = "peer", .turns = 2},
        PersistedSpeaker{.sid = "speaker-2", .key = "B", .name = "Speaker B", .role = "peer", .turns = 1}};
    // The view starts from the same live counts as the stored rows, so both have to be corrected
    // by the end and not only one.
    speakers->speakers = {Speaker{.label = "A", .name = "Ana", .sid = "speaker-1", .turns = 2},
                          Speaker{.label = "B", .name = "Speaker B", .sid = "speaker-2", .turns = 1}};
    // The live rows showed B, or the system split it off a run the diarizer heard as A's.
    speakers->row_labels = shown ? std::set<std::string>{"A", "B"} : std::set<std::string>{"A"};

    end();

    // Counted by the key in the stored turns, which is what the speaker rows must match. B must
    // not appear at all, not even with zero.
    std::map<std::string, std::uint32_t> counted;
    for (const Turn& turn : stored_turns(id, SegmentationMode::Translation)) {
        ++counted[turn.speaker];
    }
    EXPECT_EQ(counted, (std::map<std::string, std::uint32_t>{{"A", 3}}));
    auto rows = db::load_speakers(id);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ((*rows)[0].sid, "speaker-1");
    EXPECT_EQ((*rows)[0].turns, 3U);
    // The share is a fraction, so 1.0 means that A now holds all of the talk.
    EXPECT_FLOAT_EQ((*rows)[0].talk_pct, 1.0F);
    ASSERT_EQ(window->viewed.speakers.size(), 1U) << "the saved view";
    EXPECT_EQ(window->viewed.speakers[0].turns, 3U);
    EXPECT_FLOAT_EQ(window->viewed.speakers[0].talk_pct, 1.0F);
    // The list's count of speakers, in the store and in the window, leaves out the merged one.
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->speaker_count, 1U);
    // Looked up by id, so the check does not depend on the row's place in the list.
    auto row = std::ranges::find(window->rows, id, &SessionListItem::id);
    ASSERT_NE(row, window->rows.end());
    EXPECT_EQ(row->speaker_count, 1U);

    const auto& merges = state().review.history_merges;
    // Asserted, because the entry is read below. Without a row that showed B, the list must be
    // empty and the test is done.
    ASSERT_EQ(merges.size(), shown ? 1U : 0U);
    if (!shown) {
        return;
    }
    EXPECT_EQ(merges[0].merged.sid, "speaker-2");
    EXPECT_EQ(merges[0].target_key, "A");
    EXPECT_EQ(merges[0].target_name, "Ana");
    // The merge remembers the seq of the turns it moved, here the second stored one. Giving the
    // merge back needs them, as the turn itself now says A.
    EXPECT_EQ(merges[0].moved.translation,
              std::vector<std::uint32_t>{stored_turns(id, SegmentationMode::Translation)[1].seq});
    // The merges are kept in the review state and turned into banner rows for the session on view,
    // so the id of the saved meeting has to be passed.
    const auto review = live::history_merge_review_rows(merges, id);
    ASSERT_EQ(review.size(), 1U);
    EXPECT_EQ(review[0].kind, SpeakerReviewKind::Merge);
    EXPECT_EQ(review[0].speaker_id, "speaker-2");
}

// The job is stored with the meeting, and its run starts only when the speakers are saved as well.
// Each case takes one of the needed pieces away, and the last one changes the channel they come
// from.
TEST_F(MeetingEndTest, ReconciliationWaitsForBothSavesAndATimeline) {
    struct Case {
        std::string name;
        bool timeline;
        bool capture;
        bool break_speaker_save;
        SessionMode mode;
        std::size_t jobs;
        std::size_t runs;
    };
    // The two numbers at the end are the stored jobs and the started runs. They differ only in the
    // third case, where a failed speaker save leaves the job pending without a run.
    const std::vector<Case> cases = {
        {"no timeline: no job, no run", false, true, false, SessionMode::Translate, 0, 0},
        {"no capture: no job, no run", true, false, false, SessionMode::Translate, 0, 0},
        {"failed speaker save: job kept, no run", true, true, true, SessionMode::Translate, 1, 0},
        {"presenter takes the microphone's data", true, true, false, SessionMode::Presenter, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what an earlier one recorded is cleared before the next
        // is counted.
        follow_ups->reconciliations.clear();
        speaker_data->timelines.clear();
        speaker_data->captured_kinds.clear();
        const ChannelKind channel = reconciliation_channel(c.mode);
        if (c.timeline) {
            speaker_data->timelines[channel] = test::live_two_speakers();
        }
        speaker_data->capture_digest_input =
            c.capture ? std::optional<std::string>("pcm") : std::optional<std::string>();
        speakers->rows = {PersistedSpeaker{.sid = "speaker-1", .key = "A", .name = "Ana", .role = "peer"}};
        const std::string id = start(c.mode);
        // The trigger makes inserts into the speakers table fail while the other tables still
        // accept writes. It is created after the start so the meeting itself begins undisturbed.
        if (c.break_speaker_save) {
            auto co = conn();
            exec(co, "CREATE TRIGGER no_speakers BEFORE INSERT ON speakers BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        }
        // Both channels get a turn, so the meeting is not empty in either mode and the end does
        // not delete it.
        final_turn(ChannelKind::Mic, test::transcript("mic", "k1", "hi", "mic-speaker-1"));
        final_turn(ChannelKind::System, test::transcript("system", "k2", "hey", "speaker-1"));
        speaker_data->captured_kinds.clear();  // the live meeting's, for a crash; the end's follow
        end();
        EXPECT_EQ(job_statuses(id).size(), c.jobs);
        EXPECT_EQ(follow_ups->reconciliations.size(), c.runs);
        if (c.capture && c.timeline) {
            // The end takes one capture, and from the channel that belongs to the mode.
            EXPECT_EQ(speaker_data->captured_kinds, std::vector<ChannelKind>{channel});
            // Stored in the third case too, so the timeline does not depend on the speakers being
            // saved.
            auto timeline = db::load_speaker_timeline(id);
            ASSERT_TRUE(timeline.has_value() && timeline->has_value());
        }
        if (c.break_speaker_save) {
            auto warnings = messages(LogLevel::Warn);
            EXPECT_TRUE(
                std::ranges::any_of(warnings, [](const std::string& m) { return m.starts_with("save speakers: "); }));
            // The database is shared by the cases, so a trigger left behind would make the next
            // speaker save fail too.
            auto co = conn();
            exec(co, "DROP TRIGGER no_speakers;");
        }
        // The view depends on the timeline alone: it has one even without an audio capture or when
        // the speakers could not be saved.
        EXPECT_EQ(window->viewed_extra.timeline.has_value(), c.timeline);
    }
}

// Without a turn there is nothing to keep. The end takes away the row, the stored record and the
// audio folder, and shows the newest meeting left.
TEST_F(MeetingEndTest, EmptyMeetingIsDeletedAndTheNewestShown) {
    // An older saved meeting to fall back on.
    {
        auto c = conn();
        test::insert_meeting(c, test::meeting_record("1", "Earlier"));
    }
    // The window's list needs the older meeting as well as the store, since the fallback selects a
    // row and then shows its meeting.
    window->rows = {list::meeting_row(test::meeting_record("1", "Earlier"), i18n::current_locale_code())};
    const std::string id = start(SessionMode::Translate);
    auto dir = db::private_audio_dir(id);
    ASSERT_TRUE(dir.has_value());
    // The folder has to exist while the meeting runs, or finding it gone later would prove
    // nothing.
    ASSERT_TRUE(std::filesystem::exists(*dir));

    end();
    controller().end_and_save_session();  // ending twice ends once

    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->has_value());
    EXPECT_FALSE(std::filesystem::exists(*dir));
    EXPECT_EQ(window->rows.size(), 1u);
    EXPECT_EQ(window->selected_id, "1");
    EXPECT_EQ(window->viewed.title, "Earlier");
    EXPECT_EQ(window->toasts, std::vector<std::string>{"Empty session \u2014 deleted automatically"});
    EXPECT_EQ(recorders->log->finished, 1u);
    // Lets background tasks finish first. Checked earlier, a request still waiting to run would be
    // overlooked.
    tasks.settle();
    EXPECT_TRUE(flushed_tails.empty());
    EXPECT_TRUE(follow_ups->extractions.empty());
    // The deleted meeting still reports its end, and the second call adds no second event.
    const auto ends =
        std::ranges::count(analytics->events, std::string("meeting_end"), &testing::FakeAnalytics::Event::name);
    EXPECT_EQ(ends, 1);
    // The channels' ends arrive after the end: nothing reconnects.
    for (const std::string& line : messages(LogLevel::Warn)) {
        EXPECT_EQ(line.find("auto-reconnect"), std::string::npos) << line;
    }
}

// The empty meeting is deleted on a thread of its own. Until the rows are gone it cannot be resumed, as after the
// delete, so the delete never takes a meeting that records again. Each round holds that thread at its recorder's
// finish while the resume is asked for.
TEST_F(MeetingEndTest, AnEmptyMeetingBeingDeletedIsNeverResumed) {
    // Repeated because the deletion and the resume run against each other, and a single round
    // could come out right by chance.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string id = start(SessionMode::Translate);
        // Held by the window as a stored meeting, as a continue that finds it in the store would put it there.
        auto record = db::load_session(id);
        ASSERT_TRUE(record.has_value() && record->has_value());
        window->records.insert(window->records.begin(), **record);

        // Must come before the end. The deleting thread then stops at the recorder's finish, and
        // the rows are sure to be there still when the resume is asked for.
        recorders->log->hold_finishes();
        controller().end_and_save_session();
        channels->deliver_events();
        // The id is entered here for as long as the deletion runs, and it is what tells a resume
        // to keep away.
        EXPECT_TRUE(state().discarding.contains(id));
        controller().reopen_session(id);
        EXPECT_FALSE(state().listening);
        EXPECT_FALSE(state().live_session.has_value());
        // Released only after the refused resume, then settled so the deletion is complete before
        // the store is read.
        recorders->log->release_finishes();
        settle();

        auto gone = db::load_session(id);
        ASSERT_TRUE(gone.has_value());
        EXPECT_FALSE(gone->has_value()) << "the discard did not delete the meeting";
        // The entry has to go once the rows are gone, or the set would grow with each deleted
        // meeting.
        EXPECT_FALSE(state().discarding.contains(id));
        // Takes out the record this round put there, so the next round starts without it.
        std::erase_if(window->records, [&](const PersistedSession& r) { return r.id == id; });
    }
    // One recorder for each of the five starts. A resume that got through would have made it six.
    EXPECT_EQ(recorders->log->spawns.size(), 5u) << "a resume started a recorder";
}

// A saved meeting sends its last stretch of text once after the end. Fixture mode must send
// nothing to the outside, yet still save the meeting.
TEST_F(MeetingEndTest, TailFlushFiresOnlyForTheSavedMeetingAndNeverInFixtureMode) {
    std::string id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1", SegmentationMode::Source));
    clock.advance(std::chrono::seconds(300));
    end();
    // The flush runs as a background task after the end, so it has to settle before the list is
    // read.
    tasks.settle();
    ASSERT_EQ(flushed_tails.size(), 1u);
    EXPECT_NE(flushed_tails[0].find("hello"), std::string::npos) << flushed_tails[0];
    const auto info = messages(LogLevel::Info);
    // The window runs from 0 to 300 s, the whole of this meeting, and the id shows that the flush
    // belongs to the saved one.
    EXPECT_NE(std::ranges::find(info, "[calib] background flush firing for saved session " + id + ", window 0..300s"),
              info.end());
    EXPECT_EQ(analytics->events.back().name, "meeting_end");

    // Fixture mode: no request, no extraction, no usage event; the meeting is still saved.
    env->fixture_variable = "";
    // The first half left its results here, and they would hide whether the second half added any.
    flushed_tails.clear();
    follow_ups->extractions.clear();
    const auto events = analytics->events.size();
    id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    // The first meeting logged such lines rightly, so only the entries from here on are searched.
    const auto lines_before = m_log.entries().size();
    end();
    tasks.settle();
    EXPECT_TRUE(flushed_tails.empty());
    EXPECT_TRUE(follow_ups->extractions.empty());
    EXPECT_EQ(analytics->events.size(), events + 1);  // only the start's
    const auto entries = m_log.entries();
    for (std::size_t i = lines_before; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].message.find("[calib]"), std::string::npos) << entries[i].message;
    }
    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
}

// The end's work outlives the window. Its reports back must then be dropped, while the writes to
// the store go on to the last.
TEST_F(MeetingEndTest, AWindowClosedBeforeTheReportsLeavesItAloneButTheStoreGetsEverything) {
    recorders->log->peaks = {0.75f};
    const std::string id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    state().tags = {"Sales"};
    // Values that no save would produce, so a late report that still touched the window would be
    // seen.
    window->viewed_peaks = {0.1f};
    window->tag_library = {{"Old", 1}};
    controller().end_and_save_session();
    // The work is fetched while the controller is still there, and can then be waited for until
    // the store has everything.
    auto work = controller().end_work();
    ASSERT_TRUE(work->wait_for(std::chrono::seconds(20)));
    close_window();
    // Delivers reports that are already queued for the closed window. Unless they get their turn
    // here, the unchanged values below would prove nothing.
    QCoreApplication::processEvents();

    EXPECT_EQ(window->viewed_peaks, std::vector<float>{0.1f});
    EXPECT_EQ(window->tag_library, (std::vector<std::pair<std::string, std::uint32_t>>{{"Old", 1}}));
    auto peaks = db::load_peaks(id);
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(*peaks, std::vector<float>{0.75f});
    auto tags = db::load_session_tags(id);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->size(), 1u);
}

// A mark that opens a turn belongs to the one before it. It moves back at the save, and the space
// left behind it goes too, so "Hello" and ", world." become "Hello," and "world.".
TEST_F(MeetingEndTest, SavedTextsHaveLeadingPunctuationMovedBack) {
    const std::string id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "Hello", "speaker-1"));
    final_turn(ChannelKind::System, test::transcript("system", "k2", ", world.", "speaker-1"));
    // The source set has its own texts and a full-width mark. Each set is corrected within itself,
    // so no mark wanders from one to the other.
    final_turn(ChannelKind::System, test::transcript("system", "s1", "你好", "speaker-1", SegmentationMode::Source));
    final_turn(ChannelKind::System,
               test::transcript("system", "s2", "。我们开始", "speaker-1", SegmentationMode::Source));
    end();

    const auto texts = [&](SegmentationMode set) {
        std::vector<std::string> out;
        for (const Turn& turn : stored_turns(id, set)) {
            out.push_back(turn.source_text);
        }
        return out;
    };
    EXPECT_EQ(texts(SegmentationMode::Translation), (std::vector<std::string>{"Hello,", "world."}));
    EXPECT_EQ(texts(SegmentationMode::Source), (std::vector<std::string>{"你好。", "我们开始"}));
}

// Thirty minutes pass on the wall clock, but 20 of them in a pause that is still on when the
// meeting ends. The open pause has to be left out as well, which gives 600 s and not 1800.
TEST_F(MeetingEndTest, PausedTimeDoesNotCount) {
    const std::string id = start(SessionMode::Translate);
    final_turn(ChannelKind::System, test::transcript("system", "k1", "hello", "speaker-1"));
    clock.advance(10min);
    controller().toggle_pause();
    ASSERT_TRUE(state().paused);
    clock.advance(20min);
    end();
    const auto& params = analytics->events.back().params;
    // The minutes are the third parameter, in the order UsageEventFigures fixes.
    EXPECT_EQ(params[2], (std::pair<std::string, std::string>{"duration_min", "10"}));
    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->elapsed_sec, 600u);
}

}  // namespace
}  // namespace halvet
