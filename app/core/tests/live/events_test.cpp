// Channel events of a running meeting through the live session controller: scripted event sequences on fake
// channels, with the turn, override and snapshot writes landing in a real meeting database.
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/live/meeting_support.h"
#include "base/rt/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// GCC 12 at -O2 takes a moved channel event's variant for uninitialised once it inlines the queue (a known false
// positive of -Wmaybe-uninitialized with std::variant).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace halvet {
namespace {

using namespace std::chrono_literals;
using testing::FakeChannelHost;

// Builds the transcript that a partial or a final carries. A given translation is filed under both
// en-US and zh-CN, so the same helper serves turns translated in either direction; an empty one
// leaves the map empty, as for a transcript whose translation has not come yet.
TranscriptPayload payload(std::string channel, std::string key, std::string source,
                          std::optional<std::string> speaker = std::nullopt, std::string translation = "",
                          SegmentationMode segmentation = SegmentationMode::Translation) {
    TranscriptPayload p;
    p.channel = std::move(channel);
    p.segment_id = std::move(key);
    p.source = std::move(source);
    p.speaker = std::move(speaker);
    if (!translation.empty()) {
        p.translations["en-US"] = translation;
        p.translations["zh-CN"] = translation;
    }
    p.segmentation = segmentation;
    return p;
}

ChannelEvent partial(TranscriptPayload p) {
    return {channel_event::Partial{std::move(p)}};
}
ChannelEvent final_of(TranscriptPayload p) {
    return {channel_event::Final{std::move(p)}};
}

class LiveEventsTest : public test::LiveMeetingTest {
protected:
    // Reads the meeting's turns back from the database. The flush has to come first, or writes
    // still waiting would be missing from the result. A failed load is reported and yields an
    // empty list, so the caller's size check fails too instead of reading a missing value.
    std::vector<Turn> stored(const std::string& id, SegmentationMode set) {
        flush(id);
        auto c = conn();
        auto turns = db::load_turns_on(c, id, set);
        EXPECT_TRUE(turns.has_value()) << turns.error();
        return turns ? *turns : std::vector<Turn>{};
    }

    const LiveSet& translation_set() { return live_set(controller().state().live_sets, SegmentationMode::Translation); }
};

// Follows one segment from its first partial to a corrected final. The three events at 2 s, 5 s
// and 9 s must leave a single turn in the live set and a single row in the database.
TEST_F(LiveEventsTest, PartialsThenFinalMakeOneTurnStoredUnderTheFinalsSeq) {
    const std::string id = start(SessionMode::Translate);
    clock.advance(2s);
    send(ChannelKind::System, partial(payload("system", "k1", "he")));
    clock.advance(3s);
    send(ChannelKind::System, partial(payload("system", "k1", "hello")));
    clock.advance(4s);
    // 40 px from the end still counts as being at the bottom, so the final below scrolls the list
    // as the two partials did.
    window->live_list = {.content_height = 900, .view_height = 300, .distance_to_end = 40};
    send(ChannelKind::System, final_of(payload("system", "k1", "hello world", std::nullopt, "hallo welt")));

    const LiveSet& set = translation_set();
    ASSERT_EQ(set.turns.size(), 1u);
    // The turn keeps the time of its first partial, 2 s, not the 9 s at which the final arrived.
    EXPECT_EQ(set.turns[0].start_sec, 2u);
    // Each of the three events moved the turn counter on, and the final takes the newest number,
    // 3. The row is stored under that number, so the seq first shown for the partial, 1, leaves no
    // row behind.
    EXPECT_EQ(set.turns[0].seq, 3u);
    // No speaker id came with the segment: the turn shows the fallback letter and is marked as
    // unattributed.
    EXPECT_EQ(set.turns[0].speaker, "A");
    EXPECT_TRUE(set.turns[0].unattributed);
    EXPECT_EQ(controller().state().watch[channel_index(ChannelKind::System)].last_subtitle_at, clock.monotonic_ms());
    EXPECT_EQ(window->scrolls_to_bottom, 3u);
    auto rows = stored(id, SegmentationMode::Translation);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].seq, 3u);
    EXPECT_EQ(rows[0].source_text, "hello world");
    EXPECT_EQ(rows[0].target_text, "hallo welt");

    // The same final again: no write, no redraw. A changed translation rewrites the row of the same seq.
    const auto redraws = window->redraws;
    // Same key, same text and same translation as the stored turn, so the redraw count taken above
    // must stand still.
    send(ChannelKind::System, final_of(payload("system", "k1", "hello world", std::nullopt, "hallo welt")));
    EXPECT_EQ(window->redraws, redraws);
    window->live_list = {.content_height = 900, .view_height = 300, .distance_to_end = 100};
    send(ChannelKind::System, final_of(payload("system", "k1", "hello world", std::nullopt, "hallo, Welt")));
    EXPECT_EQ(window->scrolls_to_bottom, 3u);  // 100 px from the end no longer follows
    rows = stored(id, SegmentationMode::Translation);
    ASSERT_EQ(rows.size(), 1u);
    // The seq stays 3 although further finals arrived. A new number here would add a second row
    // instead of replacing the translation in the first.
    EXPECT_EQ(rows[0].seq, 3u);
    EXPECT_EQ(rows[0].target_text, "hallo, Welt");
}

// Runs short event scripts, each in a meeting of its own, and checks both what the controller
// holds and what reached the database. The two can differ: a partial, or a final without a meeting
// model, shows up in the first alone.
TEST_F(LiveEventsTest, TranscriptScripts) {
    struct Step {
        ChannelKind kind;
        ChannelEvent event;
    };
    struct Case {
        std::string name;
        SessionMode mode;
        // Changes the controller's state after the start and before the first event. `{}` leaves
        // the function empty, which is why the loop tests it before the call.
        std::function<void(LiveSessionState&)> before;
        std::vector<Step> steps;
        std::function<void(LiveSessionController&, const std::vector<Turn>& stored)> check;
    };
    const auto system = ChannelKind::System;
    const auto mic = ChannelKind::Mic;
    const std::vector<Case> cases = {
        {"face rule ignores a new provider translation",
         SessionMode::FaceToFace,
         {},
         {{mic, final_of(payload("mic", "k1", "hola", "mic-spk-1", "hi"))},
          {mic, final_of(payload("mic", "k1", "hola", "mic-spk-1", "hello"))}},
         [](LiveSessionController& live, const std::vector<Turn>& stored) {
             // The first translation, "hi", stays although the second final says "hello". In
             // Translate mode the same kind of repeat does rewrite the row, as the test above
             // shows.
             const Turn& turn = live_set(live.state().live_sets, SegmentationMode::Translation).turns.at(0);
             // A face-to-face microphone turn is a peer's, named from its speaker id.
             EXPECT_EQ(turn.role, Role::Peer);
             EXPECT_TRUE(turn.onsite);
             EXPECT_EQ(turn.speaker, "A");
             EXPECT_EQ(turn.target_text, "hi");
             ASSERT_EQ(stored.size(), 1u);
             EXPECT_EQ(stored[0].target_text, "hi");
         }},
        {"a new segment's partial takes the pending seq",
         SessionMode::Translate,
         {},
         {{system, partial(payload("system", "k1", "one"))}, {system, partial(payload("system", "k2", "two"))}},
         [](LiveSessionController& live, const std::vector<Turn>& stored) {
             // There is one pending slot for each channel and segmentation. The partial of k2
             // takes the slot over from k1 and keeps its seq 1, while the counter still goes to 2,
             // so counter and pending seq need not agree. Partials are not stored.
             const auto& pending = live.state().pending.slot(ChannelKind::System, SegmentationMode::Translation);
             ASSERT_TRUE(pending.has_value());
             EXPECT_EQ(pending->seq, 1u);
             EXPECT_EQ(pending->source_text, "two");
             EXPECT_EQ(live.state().turn_counter, 2u);
             EXPECT_TRUE(stored.empty());
         }},
        {"a microphone partial with capture off changes nothing",
         SessionMode::Translate,
         [](LiveSessionState& s) { s.record_mic_enabled = false; },
         {{mic, partial(payload("mic", "k1", "hi"))}},
         [](LiveSessionController& live, const std::vector<Turn>&) {
             // With the capture off the partial is stopped before it has any effect: no pending
             // turn, no subtitle time for the watch and no number taken from the counter.
             EXPECT_FALSE(live.state().pending.slot(ChannelKind::Mic, SegmentationMode::Translation));
             EXPECT_FALSE(live.state().watch[channel_index(ChannelKind::Mic)].last_subtitle_at);
             EXPECT_EQ(live.state().turn_counter, 0u);
         }},
        {"a system final while not live is dropped",
         SessionMode::Translate,
         [](LiveSessionState& s) { s.listening = false; },
         {{system, final_of(payload("system", "k1", "late"))}},
         [](LiveSessionController& live, const std::vector<Turn>& stored) {
             // The subtitle time has to stay unset as well, so a late final does not look like
             // fresh activity on the channel.
             EXPECT_TRUE(live_set(live.state().live_sets, SegmentationMode::Translation).turns.empty());
             EXPECT_FALSE(live.state().watch[channel_index(ChannelKind::System)].last_subtitle_at);
             EXPECT_TRUE(stored.empty());
         }},
        {"without a live meeting model nothing is written",
         SessionMode::Translate,
         [](LiveSessionState& s) { s.live_session.reset(); },
         {{mic, final_of(payload("mic", "k1", "hi"))}},
         [](LiveSessionController& live, const std::vector<Turn>& stored) {
             // The turn still joins the live set; what is lost without the meeting model is the
             // write.
             EXPECT_EQ(live_set(live.state().live_sets, SegmentationMode::Translation).turns.size(), 1u);
             EXPECT_TRUE(stored.empty());
         }},
        {"the user's own final is stored as theirs",
         SessionMode::Translate,
         {},
         {{mic, final_of(payload("mic", "k1", "你好", std::nullopt, "hi"))}},
         [](LiveSessionController&, const std::vector<Turn>& stored) {
             ASSERT_EQ(stored.size(), 1u);
             // In Translate mode a microphone turn belongs to the user, while the face-to-face row
             // above expects Role::Peer from the same channel.
             EXPECT_EQ(stored[0].role, Role::Me);
             EXPECT_EQ(stored[0].speaker, "我");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Done by hand so that each row starts with a fresh controller, clock and database. The
        // first pass takes down what the framework has just set up, and the framework's own
        // TearDown pairs with the last SetUp, so the calls stay balanced.
        TearDown();
        SetUp();
        const std::string id = start(c.mode);
        if (c.before) {
            // set_up gives write access to the state that the controller otherwise shows as
            // read-only.
            c.before(testing::set_up(controller()));
        }
        for (const Step& step : c.steps) {
            send(step.kind, step.event);
        }
        // stored() flushes before it reads, so the rows that expect an empty list prove that no
        // write was waiting either.
        c.check(controller(), stored(id, SegmentationMode::Translation));
    }
}

// Committing a pending partial turns it into a final turn with a made-up segment key. The
// microphone's partial counts as 1 and k2 as 2; k3 then takes over the system slot together with
// that 2.
TEST_F(LiveEventsTest, CommittedPartialsAndBindings) {
    const std::string id = start(SessionMode::Translate);
    send(ChannelKind::Mic, partial(payload("mic", "k1", "")));
    send(ChannelKind::System, partial(payload("system", "k2", "", std::nullopt, "")));
    send(ChannelKind::System, partial(payload("system", "k3", "pending words")));
    controller().commit_pending_partial(ChannelKind::Mic);
    controller().commit_pending_partial(ChannelKind::System);

    const LiveSet& set = translation_set();
    ASSERT_EQ(set.turns.size(), 1u);  // the empty microphone partial is dropped
    // The key is built from the channel and the seq, not from the provider's k3. Anything that
    // looks a committed turn up by the provider's key will not find it.
    EXPECT_EQ(set.segment_keys[0], "system-final-2");
    EXPECT_FALSE(set.turns[0].provisional);
    // The bindings tie segment keys to seqs, and they must carry the same made-up key as the live
    // set.
    auto bindings = controller().live_transcript_bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].segment_key, "system-final-2");
    EXPECT_EQ(bindings[0].seq, 2u);
    auto rows = stored(id, SegmentationMode::Translation);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source_text, "pending words");
}

// Sends one failure or end per row and checks what becomes of the meeting, the microphone and the
// channel's reconnect entry. A refused credential blocks, a dropped connection starts the backoff
// loop, and a pause, a meeting that is not live or a restart under way keeps the loop from
// starting.
TEST_F(LiveEventsTest, ErrorsAndEndsStartBlockOrCancelReconnection) {
    struct Case {
        std::string name;
        ChannelKind kind;
        std::function<void(LiveSessionState&)> before;
        ChannelEvent event;
        bool listening;
        // Expected for both the state's flag and the fake audio device, so the two cannot drift
        // apart unnoticed.
        bool capture_on;
        std::optional<std::string> error;
        // The expected entry of the event's own channel. A raised generation shows that the entry
        // was changed, even when it ends up idle: {.generation = 1} is a cancelled entry, {} an
        // untouched one.
        AutoReconnect reconnect;
        std::optional<std::string> log;
    };
    const auto system = ChannelKind::System;
    const auto mic = ChannelKind::Mic;
    const ChannelEvent ended{channel_event::SessionEnded{}};
    auto error = [](std::string text) { return ChannelEvent{channel_event::Error{std::move(text)}}; };
    // The failure text decides between blocking and retrying: "HTTP 401" and "Invalid API key"
    // block, "connection reset" does not. When a retry starts, no error is expected in the state;
    // a blocked or cancelled one shows the failure text.
    const std::vector<Case> cases = {
        {"401 blocks",
         system,
         {},
         error("HTTP 401 from the provider"),
         true,
         true,
         "HTTP 401 from the provider",
         {.generation = 1, .blocked = true},
         "system channel dropped mid-recording: HTTP 401 from the provider"},
        {"a reset connection reconnects",
         system,
         {},
         error("connection reset by peer"),
         true,
         true,
         std::nullopt,
         {.generation = 1, .active = true},
         "auto-reconnect: System channel dropped \u2014 starting backoff loop"},
        {"a blocking microphone failure stops the capture",
         mic,
         {},
         error("Invalid API key"),
         true,
         false,
         "Invalid API key",
         {.generation = 1, .blocked = true},
         "mic channel dropped mid-recording: Invalid API key"},
        {"a microphone failure while paused cancels and shows",
         mic,
         [](LiveSessionState& s) {
             s.paused = true;
             // Index 0 is the microphone and index 1 the system channel. The running loop starts
             // at generation 4 with three attempts, so cancelling it must give generation 5, no
             // attempts and no activity.
             s.reconnect[0] = {.generation = 4, .attempts = 3, .active = true};
         },
         error("connection reset"),
         true,
         false,
         "connection reset",
         {.generation = 5},
         std::nullopt},
        {"a system failure while not live shows the error",
         system,
         [](LiveSessionState& s) { s.listening = false; },
         error("connection reset"),
         false,
         true,
         "connection reset",
         {.generation = 1},
         std::nullopt},
        {"a system failure during the window's own restart keeps the meeting live",
         system,
         [](LiveSessionState& s) { s.system_end_events_to_ignore = 1; },
         error("connection reset"),
         true,
         true,
         "connection reset",
         {.generation = 1},
         std::nullopt},
        {"an awaited end is swallowed",
         system,
         [](LiveSessionState& s) { s.system_end_events_to_ignore = 2; },
         ended,
         true,
         true,
         std::nullopt,
         {},
         std::nullopt},
        {"a system end reconnects",
         system,
         {},
         ended,
         true,
         true,
         std::nullopt,
         {.generation = 1, .active = true},
         "auto-reconnect: System channel dropped \u2014 starting backoff loop"},
        {"a blocked channel's end does nothing",
         system,
         [](LiveSessionState& s) { s.reconnect[1] = {.generation = 2, .blocked = true}; },
         ended,
         true,
         true,
         std::nullopt,
         {.generation = 2, .blocked = true},
         std::nullopt},
        {"a microphone end while paused stops the capture",
         mic,
         [](LiveSessionState& s) { s.paused = true; },
         ended,
         true,
         false,
         std::nullopt,
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(SessionMode::Translate);
        // Refers to the controller's own state, so the checks after the event see what the event
        // changed.
        LiveSessionState& s = testing::set_up(controller());
        if (c.before) {
            c.before(s);
        }
        // The lines logged by the start are counted here and cut off below, so a row cannot be
        // satisfied by a warning from before its event.
        const auto lines_before = warnings().size();
        send(c.kind, c.event);
        EXPECT_EQ(s.listening, c.listening);
        EXPECT_EQ(s.record_mic_enabled, c.capture_on);
        EXPECT_EQ(audio->mic_is_live, c.capture_on);
        EXPECT_EQ(s.current_error ? std::optional(s.current_error->message) : std::nullopt, c.error);
        const AutoReconnect& entry = s.reconnect[channel_index(c.kind)];
        EXPECT_EQ(entry.generation, c.reconnect.generation);
        // Not taken from the row: whether the loop starts, blocks or is cancelled, the attempts
        // must stand at zero.
        EXPECT_EQ(entry.attempts, 0u);
        EXPECT_EQ(entry.active, c.reconnect.active);
        EXPECT_EQ(entry.blocked, c.reconnect.blocked);
        auto lines = warnings();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        // A row without a text makes no claim about the log; it does not demand silence.
        if (c.log) {
            EXPECT_NE(std::ranges::find(lines, *c.log), lines.end()) << ::testing::PrintToString(lines);
        }
        if (c.name == "an awaited end is swallowed") {
            // One awaited end uses up one of the two, so the second end of a restart will still be
            // swallowed.
            EXPECT_EQ(s.system_end_events_to_ignore, 1u);
        }
    }
}

// Asking for a reconnect in a fixture meeting cancels the running loop instead of starting
// another: the entry goes idle and its generation rises from 3 to 4.
TEST_F(LiveEventsTest, FixtureMeetingsNeverReconnectTheMicrophone) {
    start(SessionMode::Translate);
    env->fixture_variable = "";
    testing::set_up(controller()).reconnect[0] = {.generation = 3, .attempts = 2, .active = true};
    controller().begin_auto_reconnect(ChannelKind::Mic, true);
    EXPECT_FALSE(controller().state().reconnect[0].active);
    EXPECT_EQ(controller().state().reconnect[0].generation, 4u);
}

// A timeline change is let through under the same conditions as a transcript. Of the three events
// sent, just the microphone's during the pause may refresh the speaker area, so the count goes to
// 1 and stays there.
TEST_F(LiveEventsTest, TimelineChangesPassTheTranscriptGate) {
    start(SessionMode::Translate);
    const ChannelEvent changed{channel_event::SpeakerTimelineChanged{}};
    testing::set_up(controller()).paused = true;
    send(ChannelKind::System, changed);  // the system channel's gate is closed while paused
    send(ChannelKind::Mic, changed);     // the captured microphone's is open
    EXPECT_EQ(speakers->timeline_refreshes, 1u);
    // The pause is lifted so that the next event is stopped by the meeting not being live and by
    // nothing else.
    testing::set_up(controller()).paused = false;
    testing::set_up(controller()).listening = false;
    send(ChannelKind::System, changed);  // not live
    EXPECT_EQ(speakers->timeline_refreshes, 1u);
}

// The speaker area pulls the timeline of the channel that captures the meeting's speakers, so it is told the meeting's
// own mode, a resumed or restarted meeting's too.
TEST_F(LiveEventsTest, TimelineChangesReachTheSpeakerAreaWithTheMeetingsMode) {
    const ChannelEvent changed{channel_event::SpeakerTimelineChanged{}};
    for (SessionMode mode : {SessionMode::Presenter, SessionMode::Translate, SessionMode::FaceToFace}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Leaves the list with nothing but the mode of this pass's event, so one extra refresh
        // would also fail the comparison.
        speakers->refreshed_modes.clear();
        start(mode);
        send(ChannelKind::Mic, changed);
        EXPECT_EQ(speakers->refreshed_modes, std::vector<SessionMode>{mode});
        // Ended within the pass, since the next start needs a meeting of its own in another mode.
        end();
    }
}

// The state holds one provider warning for both channels. A clear from the microphone must leave
// the system channel's warning alone, or one healthy channel would hide the other's trouble.
TEST_F(LiveEventsTest, WarningsBelongToTheirChannel) {
    start(SessionMode::Translate);
    send(ChannelKind::System, {channel_event::Warning{"slow network"}});
    send(ChannelKind::Mic, {channel_event::WarningCleared{}});
    ASSERT_TRUE(controller().state().provider_warning);
    EXPECT_EQ(controller().state().provider_warning->text, "slow network");
    send(ChannelKind::System, {channel_event::WarningCleared{}});
    EXPECT_FALSE(controller().state().provider_warning);
}

// Checks how input levels build a voiced run, which the watch keeps as a start and a last voiced
// time. A level has to be above 0.3 to count, and a gap of 1500 ms keeps the run while 1600 ms
// begins a new one.
TEST_F(LiveEventsTest, LevelsKeepVoicedRuns) {
    struct Case {
        std::string name;
        SessionMode mode;
        ChannelKind kind;
        std::vector<std::pair<std::chrono::milliseconds, double>> levels;  // advance, then level
        // Applies from the second level on, so the first one can open a run that the peer's speech
        // then either breaks or leaves alone. In Translate mode the run is dropped and the last
        // voiced time stays at 0; for the presenter the run goes on to 500.
        bool peer_tts_active;
        std::optional<std::uint64_t> voiced_since;  // ms after the start
        std::optional<std::uint64_t> last_voiced;
    };
    const auto mic = ChannelKind::Mic;
    const std::vector<Case> cases = {
        {"0.3 is not voiced", SessionMode::Translate, mic, {{0ms, 0.3}}, false, std::nullopt, std::nullopt},
        {"0.31 is voiced", SessionMode::Translate, mic, {{0ms, 0.31}}, false, 0, 0},
        {"1.5 s apart keep the run", SessionMode::Translate, mic, {{0ms, 0.5}, {1500ms, 0.5}}, false, 0, 1500},
        {"1.6 s apart start a new run", SessionMode::Translate, mic, {{0ms, 0.5}, {1600ms, 0.5}}, false, 1600, 1600},
        {"a loud microphone during the peer's speech",
         SessionMode::Translate,
         mic,
         {{0ms, 0.5}, {500ms, 0.9}},
         true,
         std::nullopt,
         0},
        {"the presenter's microphone during speech playback",
         SessionMode::Presenter,
         mic,
         {{0ms, 0.5}, {500ms, 0.9}},
         true,
         0,
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(c.mode);
        // Taken after the start, so the rows can give their times from zero whatever the clock
        // shows.
        const std::uint64_t t0 = clock.monotonic_ms();
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // The wait comes before its level: {0ms, 0.5}, {1500ms, 0.5} are two levels 1.5 s
            // apart.
            clock.advance(c.levels[i].first);
            audio->peer_tts_active = c.peer_tts_active && i > 0;
            send(c.kind, {channel_event::InputLevel{c.levels[i].second}});
        }
        const ChannelWatch& watch = controller().state().watch[channel_index(c.kind)];
        auto rel = [t0](std::optional<std::uint64_t> at) {
            return at ? std::optional<std::uint64_t>(*at - t0) : std::nullopt;
        };
        EXPECT_EQ(rel(watch.voiced_since), c.voiced_since);
        EXPECT_EQ(rel(watch.last_voiced_at), c.last_voiced);
        // The meter shows the newest level even when it did not count as voiced, as with 0.3 or
        // during the peer's speech.
        EXPECT_FLOAT_EQ(controller().state().mic_level, static_cast<float>(c.levels.back().second));
        // The microphone drives input_level in Presenter mode; in Translate mode its level must
        // not reach that value, which stays at 0.
        EXPECT_FLOAT_EQ(controller().state().input_level,
                        c.mode == SessionMode::Presenter ? static_cast<float>(c.levels.back().second) : 0.0f);
    }
}

// The microphone's usage is taken in FaceToFace and ignored in Translate, where the snapshot test
// below gets its cost from the system channel. Adding up both would count the same meeting time
// twice.
TEST_F(LiveEventsTest, UsageComesFromTheLeadingChannel) {
    for (const auto& [mode, kept] : {std::pair{SessionMode::Translate, false}, {SessionMode::FaceToFace, true}}) {
        SCOPED_TRACE(analytics_mode_name(mode));
        TearDown();
        SetUp();
        start(mode);
        send(ChannelKind::Mic, {channel_event::Usage{12.5, 3.0}});
        EXPECT_EQ(controller().state().usage.sent_secs, kept ? 12.5 : 0.0);
    }
}

// Speech for a segment arrives in several chunks, and the first fixes the start. The chunks come
// at 7 s and 12 s; the second must not move the time, neither in the map by segment key nor on the
// turn.
TEST_F(LiveEventsTest, FirstSpeechChunkOfASegmentCounts) {
    start(SessionMode::Translate);
    send(ChannelKind::System, final_of(payload("system", "k1", "hi")));
    clock.advance(7s);
    send(ChannelKind::System, {channel_event::TtsChunk{"k1"}});
    clock.advance(5s);
    send(ChannelKind::System, {channel_event::TtsChunk{"k1"}});
    EXPECT_EQ(controller().state().tts_started_at.at("k1"), 7u);
    EXPECT_EQ(translation_set().turns[0].tts_sec, 7u);
}

// Moves the one turn of speaker "A" to a second speaker id and follows the change through the
// turn, the speaker map, the database and the timers.
TEST_F(LiveEventsTest, RelabelRenamesStoresAndPrunes) {
    const std::string id = start(SessionMode::Translate);
    send(ChannelKind::System, final_of(payload("system", "k1", "first", "sys-spk-0")));
    ASSERT_EQ(translation_set().turns[0].speaker, "A");
    // A key not in the live set does nothing.
    const auto redraws = window->redraws;
    // Speaker id and key swap roles easily here: the second value is the new speaker, the third
    // the segment whose turn it gets.
    send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, "sys-spk-1", "nope"}});
    EXPECT_EQ(window->redraws, redraws);
    EXPECT_EQ(speakers->timeline_refreshes, 0u);

    send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, "sys-spk-1", "k1"}});
    // Sent twice on purpose. The repeat names the speaker the turn already has, yet it is expected
    // to refresh the timeline again, which makes two refreshes below.
    send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, "sys-spk-1", "k1"}});
    const Turn& turn = translation_set().turns[0];
    EXPECT_EQ(turn.speaker, "B");
    EXPECT_FALSE(turn.unattributed);
    // A relabelled turn stays provisional for 20 s from the relabel. The clock does not move
    // between the two, so both give the same end.
    EXPECT_EQ(turn.provisional_until_ms, static_cast<std::int64_t>(clock.monotonic_ms()) + 20'000);
    // Turns that come without a speaker are shown under the fallback label, and it has to follow
    // the relabel, or they would go on appearing as "A".
    EXPECT_EQ(controller().state().peer_fallback_label, "B");
    // "A" carries no turn any more and had no name: it leaves the speaker map.
    EXPECT_EQ(speakers->map.find("sys-spk-0"), nullptr);
    EXPECT_NE(speakers->map.find("sys-spk-1"), nullptr);
    EXPECT_EQ(speakers->timeline_refreshes, 2u);
    auto rows = stored(id, SegmentationMode::Translation);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speaker, "B");
    // The attribution is stored with the turn, the second relabel's (same speaker) too: no timer, no whole save.
    EXPECT_EQ(db::load_speaker_overrides(id).value(), std::optional(controller().state().overrides.snapshot()));
    EXPECT_EQ(controller().state().overrides.snapshot().automatic.at(0).revision_source, "live-diarizer-relabel");
    EXPECT_EQ(ui_clock.pending(), 1u);  // the watchdog's tick alone
}

// A speaker whose last turn the diarizer gives to a speaker heard before was merged into it: the review banner's record
// holds what moved, gathered over the relabels. Given to a speaker first heard then, the voice only changed its id.
TEST_F(LiveEventsTest, RelabelThatEmptiesASpeakerIntoAnotherRecordsAMerge) {
    struct Case {
        const char* name;
        const char* to;
        bool merge;
    };
    for (const Case& c :
         {Case{"into a speaker heard before", "sys-spk-0", true}, Case{"into a new speaker", "sys-spk-2", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(SessionMode::Translate);
        send(ChannelKind::System, final_of(payload("system", "k1", "first", "sys-spk-0")));
        send(ChannelKind::System, final_of(payload("system", "k2", "second", "sys-spk-1")));
        send(ChannelKind::System, final_of(payload("system", "k3", "third", "sys-spk-1")));
        ASSERT_EQ(translation_set().turns[2].speaker, "B");
        // Held by reference, so the checks after each relabel read the current list.
        const auto& merges = controller().state().review.merges;
        send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, c.to, "k2"}});
        // k2 has moved, but k3 still belongs to "B". Recording the merge now would report a
        // speaker as gone who still has a turn.
        EXPECT_TRUE(merges.empty()) << "B still speaks";
        send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, c.to, "k3"}});
        // The emptied speaker leaves the map in both rows; whether a merge is recorded is a
        // separate question.
        EXPECT_EQ(speakers->map.find("sys-spk-1"), nullptr);
        if (!c.merge) {
            EXPECT_TRUE(merges.empty());
            continue;
        }
        ASSERT_EQ(merges.size(), 1u);
        const MergeRecord& merge = merges[0];
        EXPECT_EQ(merge.merged_id, "sys-spk-1");
        EXPECT_EQ(merge.merged_label, "B");
        EXPECT_EQ(merge.merged_info.label, "B");
        EXPECT_EQ(merge.target_id, "sys-spk-0");
        EXPECT_EQ(merge.target_label, "A");
        // Both moved turns are listed, k2's from the earlier relabel too, and k1's is not, since
        // it was the target's from the start. An undo that relied on the last relabel alone would
        // miss k2.
        EXPECT_EQ(merge.moved.translation,
                  (std::vector<std::uint32_t>{translation_set().turns[1].seq, translation_set().turns[2].seq}));
        // The relabels named the Translation segmentation, so the list for the other one stays
        // empty.
        EXPECT_TRUE(merge.moved.source.empty());
        EXPECT_TRUE(merge.voiceprints.empty());
        EXPECT_FALSE(merge.rejected_person);
    }
}

// A relabel with no speaker id says that the diarizer has withdrawn its answer. The turn is marked
// as unattributed but keeps its letter and gets no provisional time, in contrast to a relabel that
// names a speaker.
TEST_F(LiveEventsTest, RelabelWithoutSpeakerMarksPendingAndSavesNothing) {
    const std::string id = start(SessionMode::Translate);
    send(ChannelKind::System, final_of(payload("system", "k1", "first", "sys-spk-0")));
    send(ChannelKind::System, {channel_event::SpeakerRelabel{SegmentationMode::Translation, std::nullopt, "k1"}});
    const Turn& turn = translation_set().turns[0];
    EXPECT_TRUE(turn.unattributed);
    EXPECT_FALSE(turn.provisional_until_ms);
    EXPECT_EQ(turn.speaker, "A");  // the final's automatic attribution still shows
    // Only the final's own attribution is stored: the relabel without speaker adds nothing to the layer.
    flush(id);
    auto saved = db::load_speaker_overrides(id);
    // Two things are checked: that the load worked and that it found a layer. The lines below go
    // through both.
    ASSERT_TRUE(saved.has_value() && saved->has_value());
    EXPECT_EQ((*saved)->automatic.size(), 1U);
    EXPECT_EQ((*saved)->automatic[0].speaker_id, "A");
    // The one record of the final brought the layer to version 1; a higher number would mean the
    // empty relabel had been recorded.
    EXPECT_EQ((*saved)->version, 1U);
}

// The speaker layer is stored in two forms, a whole snapshot and single attribution rows. Reading
// it back has to put them together into what the controller holds, before, during and after a
// correction by the user.
TEST_F(LiveEventsTest, EachFinalStoresItsAttributionAndTheStoreReadsBackTheLayer) {
    const std::string id = start(SessionMode::Translate);
    const SpeakerOverrideLayer& layer = controller().state().overrides;
    for (int i = 0; i < 20; ++i) {
        send(ChannelKind::System, final_of(payload("system", "k" + std::to_string(i), "words", "sys-spk-0")));
    }
    flush(id);
    // No whole save has been asked for so far: the twenty finals must be readable from what each
    // wrote by itself.
    EXPECT_EQ(db::load_speaker_overrides(id).value(), std::optional(layer.snapshot()));
    EXPECT_EQ(layer.snapshot().automatic.size(), 20U);

    // The user's correction is saved whole: its shown speaker reaches the turn row, the rows fold into the snapshot.
    const Turn& first = translation_set().turns[0];
    // Put straight into the layer, which leaves the stored turn row unchanged until the save below
    // brings "Z" to it.
    ASSERT_TRUE(testing::set_up(controller())
                    .overrides.record_manual({TranscriptSegmentation::Translation, first.seq}, "Z", 1,
                                             "user-speaker-correction", "op"));
    controller().persist_live_speaker_overrides();
    flush(id);
    EXPECT_EQ(db::load_speaker_overrides(id).value(), std::optional(layer.snapshot()));
    auto rows = stored(id, SegmentationMode::Translation);
    auto row = std::ranges::find(rows, first.seq, &Turn::seq);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->speaker, "Z");
    auto c = conn();
    // Rows left over after the fold would be applied on top of the snapshot again at the next
    // load.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions;"), 0);

    // A final after it is a row over the whole snapshot; a write of the corrected turn keeps the user's speaker.
    send(ChannelKind::System, final_of(payload("system", "late", "more", "sys-spk-0")));
    controller().persist_live_turn(first, SegmentationMode::Translation);
    flush(id);
    EXPECT_EQ(db::load_speaker_overrides(id).value(), std::optional(layer.snapshot()));
    // The twenty attributions from before the correction and the late final's one. A load that
    // read just the snapshot would miss the last, one that read just the rows would miss the first
    // twenty.
    EXPECT_EQ(layer.snapshot().automatic.size(), 21U);
    rows = stored(id, SegmentationMode::Translation);
    EXPECT_EQ(std::ranges::find(rows, first.seq, &Turn::seq)->speaker, "Z");
}

// Fills each source the snapshot draws on, namely turns, usage, window title, tags and speaker
// rows, saves once while live and once after, and expects the second save to change nothing.
TEST_F(LiveEventsTest, SnapshotWritesTheRecordAndSpeakerRowsOnlyWhileLive) {
    config.priority = SegmentationMode::Translation;
    const std::string id = start(SessionMode::Translate);
    send(ChannelKind::System, final_of(payload("system", "k1", "日本語", "sys-spk-0")));
    send(ChannelKind::Mic, final_of(payload("mic", "k2", "hello")));
    send(ChannelKind::System, {channel_event::Usage{60.0, 0.0}});
    // The title is taken from the window's row, whereas the tags and the user-set mark come from
    // the controller's state.
    window->rows[0].title = "Weekly sync";
    testing::set_up(controller()).tags = {"team"};
    testing::set_up(controller()).title_user_set = true;
    PersistedSpeaker row;
    row.sid = "sys-spk-0";
    row.key = "A";
    row.role = "peer";
    speakers->rows = {row};
    clock.advance(600s);

    controller().persist_live_snapshot();
    flush(id);
    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value()) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->title, "Weekly sync");
    EXPECT_EQ((*record)->tags, std::vector<std::string>{"team"});
    EXPECT_EQ((*record)->elapsed_sec, 600u);
    // 600 s on the clock make 10 minutes.
    EXPECT_EQ((*record)->duration_min, 10u);
    // The counts go by characters in this case: the three characters of the peer's text give 3 and
    // the user's single word "hello" gives 5.
    EXPECT_EQ((*record)->words_peer, 3u);
    EXPECT_EQ((*record)->words_self, 5u);
    // Comes from the 60 s of usage sent on the system channel, the leading one in Translate mode.
    EXPECT_NEAR((*record)->cost_usd, 0.034, 1e-6);
    EXPECT_TRUE((*record)->title_user_set);
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speakers WHERE session_id = " + id + ";"), 1);

    // Not live: nothing is written.
    testing::set_up(controller()).listening = false;
    // The title is changed so that a write would be noticed; with the old title a second save
    // would look the same as none.
    window->rows[0].title = "Changed after the end";
    controller().persist_live_snapshot();
    flush(id);
    EXPECT_EQ(db::load_session(id).value()->title, "Weekly sync");
}

}  // namespace
}  // namespace halvet
