// A channel manager against the test collaborator set: start refusals and what they release, the archive of the
// previous run, close, the microphone thread, the merged-record path and the session task's reports.
#include "app/core/audio/audio_globals.h"
#include "app/core/channel/channel_manager.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/tests/audio/device_support.h"
#include "testing/pcm_frames.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>

namespace halvet {
namespace {

using Kind = ChannelState::Kind;
using test::MicLive;

class ChannelManagerTest : public ::testing::Test {
protected:
    // A second call replaces the manager, so a reference from an earlier call dangles afterwards.
    // The rig and the recorded events carry over.
    ChannelManager& make(ChannelKind kind) {
        manager = std::make_unique<ChannelManager>(kind, rig.seams());
        entity::subscribe(manager.get(), &context, [this](const ChannelEvent& event) { events.push_back(event); });
        return *manager;
    }
    // Delivers the emitted events (and starts queued UI tasks).
    void deliver() { QCoreApplication::processEvents(); }
    // Counts by position in the event variant, so the payload is not compared.
    std::size_t count(std::size_t index) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(events, [index](const ChannelEvent& e) { return e.value.index() == index; }));
    }
    // Matches a whole line, not a part of one.
    bool logged(const std::string& line) const {
        const auto lines = rig.log.lines();
        return std::ranges::find(lines, line) != lines.end();
    }
    // For a line written on another thread.
    bool eventually_logged(const std::string& line) const {
        for (;;) {
            // Counted before the look, so a line that lands between the two is not waited for again.
            const std::size_t seen = rig.log.lines().size();
            if (logged(line)) {
                return true;
            }
            // With 3 lines seen it waits for a 4th, then looks through the log again. An unrelated
            // line only causes another round; the search fails when no further line comes.
            if (!rig.log.wait_for(seen + 1)) {
                return false;
            }
        }
    }

    // Naming an engine is enough for a system run to get a speaker timeline; the microphone also
    // needs the diarize flag.
    static StartSpec system_spec() {
        return StartSpec{.kind = ChannelKind::System, .target_lang = "en-US", .diarizer_engine = "cluster"};
    }
    static StartSpec mic_spec() { return StartSpec{.kind = ChannelKind::Mic, .target_lang = "en-US"}; }

    // The manager is declared last and so destroyed first, while the rig, the context and the
    // event list it uses still exist. Keep this order.
    test::ChannelRig rig;
    QObject context;
    std::vector<ChannelEvent> events;
    std::unique_ptr<ChannelManager> manager;
};

// Positions of alternatives in the variant inside a ChannelEvent. Adding or reordering
// alternatives there shifts them without a compile error here.
constexpr std::size_t kError = 4;
constexpr std::size_t kSessionEnded = 5;

// Each case first runs and closes a good session, so that the refused start has something to
// archive. The refusal must then release what it opened itself and leave the manager idle.
TEST_F(ChannelManagerTest, RefusalsReleaseWhatTheyBuiltAndStillArchiveThePreviousRun) {
    struct Case {
        std::string name;
        StartSpec request;
        // The collaborator to make fail and the message it gives; none when the start refuses the
        // request by its own checks.
        std::optional<std::pair<std::string, std::string>> failing;
        std::string error;
        std::vector<std::string> journal;  // what the refused start opened and released, in order
    };
    // Starts from a valid request and lets the case change only the fields that matter to it.
    auto request = [](ChannelKind kind, auto&& edit) {
        StartSpec s{.kind = kind, .target_lang = "en-US", .diarizer_engine = "cluster"};
        edit(s);
        return s;
    };
    const std::string provider = "provider openai key=sk-test";
    const std::string dropped = "drop provider openai key=sk-test";
    std::vector<Case> cases;
    // An empty journal means the request was refused before a provider or device was opened.
    cases.push_back({"fixture on the microphone",
                     request(ChannelKind::Mic, [](StartSpec& s) { s.consented_fixture = true; }),
                     std::nullopt,
                     "consented system-audio fixture forbids microphone capture and device access",
                     {}});
    cases.push_back({"code in capitals",
                     request(ChannelKind::Mic, [](StartSpec& s) { s.target_lang = "EN"; }),
                     std::nullopt,
                     "unsupported target language: EN",
                     {}});
    // The key is looked up before the provider is built, so nothing is there to drop.
    cases.push_back({"missing Doubao key",
                     request(ChannelKind::System, [](StartSpec& s) { s.direct_provider = ProviderKind::DoubaoAst; }),
                     std::nullopt,
                     "Doubao API key is not configured",
                     {}});
    // The provider is built before the output device is looked for, so this refusal has to drop it
    // again.
    cases.push_back({"virtual microphone missing",
                     request(ChannelKind::Mic,
                             [](StartSpec& s) {
                                 s.reply_mode = true;
                                 s.routing = SpeechRouting::VoiceOver;
                             }),
                     std::pair<std::string, std::string>{"virtual_mic", "output device not found: BlackHole 2ch"},
                     "output device not found: BlackHole 2ch",
                     {provider, dropped}});
    const std::string voiceprint_text =
        "consented system-audio fixture forbids voiceprint seed, match, export, and persistence";
    cases.push_back({"fixture with a voiceprint session",
                     request(ChannelKind::System,
                             [](StartSpec& s) {
                                 // Fixture and reply mode together are accepted on a system
                                 // channel, as the fixture test below shows, so the voiceprint
                                 // session is what causes this refusal.
                                 s.consented_fixture = true;
                                 s.voiceprint_session = true;
                                 s.reply_mode = true;
                             }),
                     std::nullopt,
                     voiceprint_text,
                     {}});
    // The seed file alone is enough for the refusal, without a voiceprint session.
    cases.push_back({"fixture with a seed file",
                     request(ChannelKind::System,
                             [](StartSpec& s) {
                                 s.consented_fixture = true;
                                 s.known_speakers = "/tmp/seed.json";
                             }),
                     std::nullopt,
                     voiceprint_text,
                     {}});
    // Reply mode opens the output before the system capture. When the capture fails, the two are
    // undone in reverse: the output closes first, then the provider is dropped.
    cases.push_back({"system capture refused",
                     request(ChannelKind::System, [](StartSpec& s) { s.reply_mode = true; }),
                     std::pair<std::string, std::string>{"system", "no sound server"},
                     "no sound server",
                     {provider, "open default output peer", "close default output peer", dropped}});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Done for each case, so that the missing key case does not depend on what ran before it.
        rig.doubao_key.reset();
        // A system manager even for microphone requests, because the good run before the refusal
        // is a system one.
        ChannelManager& m = make(ChannelKind::System);
        ASSERT_TRUE(m.start_listen(system_spec()));  // a run with a speaker timeline
        m.close();
        // The capture is released on another thread. Without this wait its line could land after
        // the take below and show up in the refused start's journal.
        ASSERT_TRUE(rig.journal.wait_for("release system capture on test-rt-blk"));
        rig.journal.take();
        rig.sessions.clear();
        // The rig outlives the single case, so the number of captures is compared with its earlier
        // value instead of zero.
        const std::size_t captures_before = rig.audio->captures().size();
        // Set only after the good run has started; a failing system capture would refuse that
        // start as well.
        if (c.failing) {
            rig.fail(c.failing->first, c.failing->second);
        }
        EXPECT_EQ(m.start_listen(c.request), std::unexpected(c.error));
        EXPECT_EQ(rig.journal.take(), c.journal);
        // A refused start leaves the manager idle and returns its error to the caller, unlike a
        // failure reported during a run, which moves it to the failed state.
        EXPECT_EQ(m.state().kind, Kind::Idle);
        EXPECT_FALSE(m.has_session_task());
        EXPECT_EQ(m.tts_sink(), nullptr);
        EXPECT_TRUE(rig.sessions.empty());
        EXPECT_EQ(rig.audio->captures().size(), captures_before);  // no microphone opened
        // The previous run is archived although the new start failed, and its timeline is no
        // longer the live one.
        EXPECT_EQ(m.archived_timeline_captures().size(), 1u);
        EXPECT_EQ(m.cannot_link_history().size(), 1u);
        EXPECT_EQ(m.speaker_timeline(), nullptr);
    }
}

TEST_F(ChannelManagerTest, SystemStartArmsThePipelineAndHandsTheRunToItsSessionTask) {
    ChannelManager& m = make(ChannelKind::System);
    StartSpec request = system_spec();
    request.target_lang = "zh-Hans";
    request.reply_mode = true;
    request.silence_ms = 9000;
    request.segmentation_mode = SegmentationMode::Source;
    request.tts_enabled = false;
    request.listen_only = true;
    // Stands for a skip left over from earlier; the start has to clear it, or the new run would
    // begin with a skip pending.
    m.cells().skip_requested = true;
    ASSERT_TRUE(m.start_listen(request));

    EXPECT_EQ(m.state().kind, Kind::Starting);
    // The order of opening: provider, reply output, system capture, diarizer. The refused starts
    // above undo a prefix of this list.
    EXPECT_EQ(rig.journal.take(), (std::vector<std::string>{"provider openai key=sk-test", "open default output peer",
                                                            "open system capture", "diarizer cluster"}));
    EXPECT_TRUE(logged("start_listen[system]: pipeline armed"));
    EXPECT_EQ(m.cells().segmentation.load(), SegmentationMode::Source);
    // Switching speech off reaches only this cell. The sink is still built and the provider is
    // still asked for speech output, as checked further down.
    EXPECT_FALSE(m.cells().tts_enabled.load());
    EXPECT_FALSE(m.cells().skip_requested.load());
    EXPECT_NE(m.tts_sink(), nullptr);
    EXPECT_NE(m.speaker_timeline(), nullptr);

    ASSERT_EQ(rig.sessions.size(), 1u);
    // The rig keeps the arguments each session task was started with, so the test can look at the
    // hand-over without a running session.
    SessionTaskArgs& run = rig.sessions[0];
    EXPECT_EQ(run.label, "system");
    EXPECT_EQ(run.provider_id, "openai key=sk-test");
    // The request's zh-Hans is resolved to the same language as zh-CN before it reaches the
    // session and the provider.
    EXPECT_EQ(run.target, Lang::ZhCn);
    EXPECT_TRUE(run.listen_only);
    // Manager and session share one sink, so both act on the same output.
    EXPECT_EQ(run.speech_sink.get(), m.tts_sink());
    EXPECT_EQ(run.mic_mix, nullptr);
    ASSERT_TRUE(run.diarizer_pcm.has_value());
    EXPECT_EQ(run.audio_fingerprint, m.audio_fingerprint());  // handed on with the PCM sender
    EXPECT_EQ(run.segment_audio_ranges, m.segment_audio_ranges());
    // The diarizer's suggestion slot and the reply rule reach the flags.
    EXPECT_TRUE(run.flags.identity_suggestions_exposed);
    EXPECT_TRUE(run.flags.reply_audio_output_enabled);
    EXPECT_TRUE(run.flags.remote_provider_configured);

    // The opening runs on the runtime with the start's configuration; the provider goes with it.
    rig.rt.settle();
    // The configuration is recorded by the opening on the runtime, so it can be read only after
    // settle().
    ASSERT_EQ(rig.configs.size(), 1u);
    // The requested 9000 ms is cut to 5000.
    EXPECT_EQ(rig.configs[0].silence_ms, 5000u);
    EXPECT_EQ(rig.configs[0].target_langs, std::vector<Lang>{Lang::ZhCn});
    EXPECT_TRUE(rig.configs[0].speech_output);
    EXPECT_EQ(rig.configs[0].segmentation, SegmentationMode::Source);
    EXPECT_EQ(rig.journal.take(), std::vector<std::string>{"drop provider openai key=sk-test"});
    EXPECT_TRUE(run.opening.is_finished());
    EXPECT_EQ(m.usage()->sent_bytes.load(), 0u);
}

TEST_F(ChannelManagerTest, CloseEndsTheRunOnceWithoutBlockingOnTheCapture) {
    ChannelManager& m = make(ChannelKind::System);
    m.close();  // never started: nothing
    deliver();
    EXPECT_TRUE(events.empty());

    StartSpec request = system_spec();
    request.reply_mode = true;
    ASSERT_TRUE(m.start_listen(request));
    // Empties the journal, so that the release line awaited below stands apart from the opening
    // lines.
    rig.journal.take();
    SessionTaskArgs& run = rig.sessions.at(0);
    m.close();
    EXPECT_EQ(m.state().kind, Kind::Idle);
    EXPECT_FALSE(m.has_session_task());
    EXPECT_FALSE(m.has_run_stop_signals());
    EXPECT_EQ(m.tts_sink(), nullptr);
    EXPECT_TRUE(rig.diarizer_stops.at(0).closed());  // the diarizer's shutdown began
    // Disconnected rather than a received value: close ends both lines by dropping their sending
    // ends, so a receiver has to treat a lost sender as the stop.
    EXPECT_EQ(run.drain_stop.try_recv().error(), rt::TryRecvError::Disconnected);
    EXPECT_EQ(run.usage_stop.try_recv().error(), rt::TryRecvError::Disconnected);
    // The capture is released on the runtime's blocking pool, not on this thread.
    EXPECT_TRUE(rig.journal.wait_for("release system capture on test-rt-blk"));
    deliver();
    // A single event for the whole start and close, so the start itself emitted nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value.index(), kSessionEnded);

    m.close();  // idle again: nothing more
    deliver();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ChannelManagerTest, EachRunWithATimelineIsArchivedOnceAtTheNextStart) {
    ChannelManager& m = make(ChannelKind::Mic);
    StartSpec diarized = mic_spec();
    diarized.diarize = true;
    diarized.diarizer_engine = "cluster";
    ASSERT_TRUE(m.start_listen(diarized));
    // Holding these pointers keeps the first run's objects alive, so a new object cannot get the
    // same address and pass for the old one in the comparisons below.
    const SharedTimeline first = m.speaker_timeline();
    const SharedSegmentAudioRanges first_ranges = m.segment_audio_ranges();
    const SharedTimingAnchors anchors = m.timing_anchors();
    m.close();

    ASSERT_TRUE(m.start_listen(mic_spec()));  // archives the diarized run; no diarizer now
    ASSERT_EQ(m.archived_timeline_captures().size(), 1u);
    const SpeakerTimelineCapture& archived = m.archived_timeline_captures()[0];
    // The archive holds the same objects as the live run, not copies, so a late write by the old
    // run still reaches it.
    EXPECT_EQ(archived.timeline, first);
    EXPECT_EQ(archived.segment_audio_ranges, first_ranges);
    EXPECT_NE(archived.learning_decisions, nullptr);
    EXPECT_TRUE(archived.diarizer_completion.has_value());
    EXPECT_EQ(m.cannot_link_history().size(), 1u);
    EXPECT_EQ(m.speaker_timeline(), nullptr);
    EXPECT_NE(m.segment_audio_ranges(), first_ranges);  // a new map per run
    EXPECT_EQ(m.timing_anchors(), anchors);             // kept until the speaker session is reset
    // Without a diarizer the session gets neither the PCM sender nor the fingerprint; the two go
    // together.
    EXPECT_FALSE(rig.sessions.back().diarizer_pcm.has_value());
    EXPECT_EQ(rig.sessions.back().audio_fingerprint, nullptr);
    m.close();

    ASSERT_TRUE(m.start_listen(mic_spec()));  // the run without a diarizer adds nothing
    EXPECT_EQ(m.archived_timeline_captures().size(), 1u);
    EXPECT_EQ(m.cannot_link_history().size(), 1u);
}

TEST_F(ChannelManagerTest, FixtureRunKeepsNoIdentitySuggestions) {
    ChannelManager& m = make(ChannelKind::System);
    StartSpec request = system_spec();
    request.consented_fixture = true;
    request.reply_mode = true;
    ASSERT_TRUE(m.start_listen(request));
    // The timeline is kept while the suggestion slot is withheld, so a fixture run still separates
    // speakers without proposing who they are.
    EXPECT_EQ(m.identity_suggestions(), nullptr);
    EXPECT_NE(m.speaker_timeline(), nullptr);
    EXPECT_EQ(m.tts_sink(), nullptr);  // no speech in fixture mode
    EXPECT_EQ(rig.sessions.at(0).provider_id, "local-fixture-no-upload");
    // Compares the whole flag set, so the reply flag that an ordinary run sets here would fail the
    // test.
    EXPECT_EQ(rig.sessions.at(0).flags, ProductPathFlags{.fixture_privacy_mode = true});
    EXPECT_FALSE(logged("make_provider: access_mode=Direct, direct_provider=OpenAIRealtime"));
}

TEST_F(ChannelManagerTest, MicrophoneThreadDeliversFramesAndEndsOnTheSignalOrADroppedLine) {
    MicLive live(true);
    ChannelManager& m = make(ChannelKind::Mic);
    ASSERT_TRUE(m.start_listen(mic_spec()));
    // The device is opened on the microphone's own thread, after start_listen has returned.
    // Reading the captures before this line is logged could find none.
    ASSERT_TRUE(eventually_logged("mic thread armed, waiting for stop signal"));  // the microphone is open
    ASSERT_EQ(rig.audio->captures().size(), 1u);
    // Two frames' worth: the converter holds the last sample back.
    const PcmFrame frame = testing::constant_frame(1000);
    rig.audio->captures()[0].feed(frame.data.span());
    rig.audio->captures()[0].feed(frame.data.span());
    std::optional<PcmFrame> delivered;
    // Conversion and delivery may lag behind feed(), so the queue is polled instead of read once.
    EXPECT_TRUE(test::eventually([&] {
        if (auto got = rig.sessions.at(0).frames.try_recv()) {
            delivered = std::move(*got);
        }
        return delivered.has_value();
    }));
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->sample_count(), 1200u);

    m.close();
    ASSERT_TRUE(eventually_logged("mic thread exited (stream dropped)"));
    // Checked without waiting: the stream has to be dropped before the thread logs its exit.
    EXPECT_EQ(rig.audio->open_capture_count(), 0u);
    // The capture queue closes with the thread.
    EXPECT_TRUE(test::eventually([&] {
        // Frames still queued are taken by the repeated calls; only an empty queue whose sender is
        // gone reports Disconnected.
        auto next = rig.sessions.at(0).frames.try_recv();
        return !next && next.error() == rt::TryRecvError::Disconnected;
    }));

    // A manager that goes away drops the line without a signal; the thread ends all the same.
    rig.log.clear();
    // The log was cleared just before, so the armed and exited lines awaited below belong to this
    // second run.
    ASSERT_TRUE(m.start_listen(mic_spec()));
    ASSERT_TRUE(eventually_logged("mic thread armed, waiting for stop signal"));
    // From here the reference m is dangling; only the rig may be used.
    manager.reset();
    EXPECT_TRUE(eventually_logged("mic thread exited (stream dropped)"));
}

TEST_F(ChannelManagerTest, MicrophoneThatCannotOpenClosesTheCaptureQueue) {
    rig.audio->set_open_failure("device busy");
    ChannelManager& m = make(ChannelKind::Mic);
    ASSERT_TRUE(m.start_listen(mic_spec()));  // not the caller's error
    EXPECT_TRUE(test::eventually([&] {
        auto next = rig.sessions.at(0).frames.try_recv();
        return !next && next.error() == rt::TryRecvError::Disconnected;
    }));
    // Read once without waiting, which holds only if the error is logged before the queue closes.
    const auto entries = rig.log.entries();
    const auto failed = std::ranges::find_if(entries, [](const auto& e) {
        return e.level == LogLevel::Error && e.message.starts_with("open mic failed: ");
    });
    EXPECT_NE(failed, entries.end());
    // A device failure does not change the manager's state by itself; the session task learns of
    // it from the closed queue.
    EXPECT_EQ(m.state().kind, Kind::Starting);
}

TEST_F(ChannelManagerTest, MergedRecordSourceRunsWithoutProviderSessionOrStopSignals) {
    ChannelManager& m = make(ChannelKind::System);
    StartSpec request = system_spec();
    request.merged_record_source = true;
    ASSERT_TRUE(m.start_listen(request));
    // Running at once, without passing through Starting, because no provider session has to open
    // first.
    EXPECT_EQ(m.state().kind, Kind::Running);
    EXPECT_TRUE(m.has_session_task());  // the bridge
    EXPECT_FALSE(m.has_run_stop_signals());
    EXPECT_EQ(m.speaker_timeline(), nullptr);
    EXPECT_EQ(m.cannot_link_graph(), nullptr);
    EXPECT_TRUE(rig.sessions.empty());
    EXPECT_TRUE(logged("start_listen[system]: merged-record source armed (no doubao)"));
    // The system capture still comes with a diarizer, so the merged path has to shut that one down
    // itself.
    EXPECT_TRUE(rig.diarizer_stops.at(0).closed());  // its wiring was not kept
    m.close();
    deliver();
    EXPECT_EQ(count(kSessionEnded), 1u);
    // The merged run had no timeline, so the next start finds nothing to archive.
    ASSERT_TRUE(m.start_listen(system_spec()));
    EXPECT_TRUE(m.archived_timeline_captures().empty());
}

TEST_F(ChannelManagerTest, SessionTaskReportsReachTheWindow) {
    ChannelManager& m = make(ChannelKind::System);
    ASSERT_TRUE(m.start_listen(system_spec()));
    // The test makes the session task's calls itself, since the rig only records the task's
    // arguments.
    m.mark_running();
    EXPECT_EQ(m.state().kind, Kind::Running);
    m.report_run_failure("open doubao-ast2: quota exceeded");
    // The text is kept in the state as well as sent in the event, so it can be read later without
    // having caught the event.
    EXPECT_EQ(m.state(), ChannelState::failed("open doubao-ast2: quota exceeded"));
    deliver();
    // Only the failure emits an event; neither the start nor mark_running adds one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (ChannelEvent{channel_event::Error{"open doubao-ast2: quota exceeded"}}));
    m.close();  // Failed -> Idle
    EXPECT_EQ(m.state().kind, Kind::Idle);
}

TEST(RefusingChannels, EveryStartFailsHonestly) {
    // Three different ways through a start: the microphone, a fixture run and the merged-record
    // source. Each has to meet the refusal, including those that need no remote provider.
    const std::vector<StartSpec> specs{
        {.kind = ChannelKind::Mic, .target_lang = "en-US"},
        {.kind = ChannelKind::System, .target_lang = "en-US", .consented_fixture = true},
        {.kind = ChannelKind::System, .target_lang = "en-US", .merged_record_source = true},
    };
    for (const auto& request : specs) {
        ChannelManager manager(request.kind, testing::refusing_channel_seams());
        EXPECT_EQ(manager.start_listen(request),
                  std::unexpected(std::string("channel start refused: this test has no channel collaborators")));
        // The refusal comes back as the return value and leaves no sink or failed state behind.
        EXPECT_EQ(manager.state().kind, Kind::Idle);
        EXPECT_EQ(manager.tts_sink(), nullptr);
    }
}

}  // namespace
}  // namespace halvet
