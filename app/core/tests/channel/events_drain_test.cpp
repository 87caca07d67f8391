// The events drain against a provider session whose event queue the test feeds, a sink that journals, a fresh echo
// guard and the virtual clock: what each provider event becomes, speech played, recorded, skipped or suppressed, the
// tick work, and every way the drain ends.
#include "app/core/channel/events_drain.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/channel/text_echo_guard.h"
#include "base/rt/test_runtime.h"
#include "testing/queued_session_peer.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
namespace cp = channel_payload;

// The number fills the last twelve digits of the id, padded with zeros, so seg(7) ends in
// 000000000007. The fixed part before it is 24 characters long, which short_key relies on. The
// optional from the parse is not checked, so n must fit in twelve digits and not be negative.
SegmentId seg(int n) {
    return *Uuid::parse(fmt::format("00000000-0000-7000-8000-{:012d}", n));
}

// "s{n}" for the ids of seg(n).
std::string short_key(const std::string& key) {
    // Cuts the 24 fixed characters and reads the rest as a decimal number, which drops the zeros:
    // the key of seg(12) gives "s12". Works only for keys made from seg().
    return "s" + std::to_string(std::stoi(key.substr(24)));
}

// Speaker and echo mark are written only when present, so an expected line without them also
// asserts that they are absent. Translations, language and times are left out; tests that care
// about those read the payload itself.
std::string payload_text(const char* kind, const TranscriptPayload& p) {
    std::string text = fmt::format("{} {} {} '{}'", kind, p.channel, short_key(p.segment_id), p.source);
    if (p.speaker) {
        text += " speaker=" + *p.speaker;
    }
    if (p.echo_suppressed) {
        text += " echo";
    }
    return text;
}

// One line per runtime event, so whole scripts compare as lists.
std::string runtime_text(const RuntimeEvent& event) {
    // A kind without a branch still yields a line, "other", so an unexpected event breaks a list
    // comparison instead of slipping through it.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, cp::Partial>) {
                return payload_text("Partial", e.payload);
            } else if constexpr (std::is_same_v<E, cp::Final>) {
                return payload_text("Final", e.payload);
            } else if constexpr (std::is_same_v<E, cp::TtsChunk>) {
                return "TtsChunk " + short_key(e.segment_id);
            } else if constexpr (std::is_same_v<E, cp::Warning>) {
                return "Warning " + e.text;
            } else if constexpr (std::is_same_v<E, cp::WarningCleared>) {
                return "WarningCleared";
            } else if constexpr (std::is_same_v<E, cp::Error>) {
                return "Error " + e.text;
            } else if constexpr (std::is_same_v<E, cp::SessionEnded>) {
                return "SessionEnded";
            } else if constexpr (std::is_same_v<E, cp::SpeakerRelabel>) {
                return "Relabel " + short_key(e.segment_id) + " " + e.speaker.value_or("-");
            } else if constexpr (std::is_same_v<E, cp::SpeakerTimelineChanged>) {
                return "TimelineChanged";
            } else {
                return "other";
            }
        },
        event.value);
}

// Builds a partial or a final from the same fields, so a test can send both for one segment by
// reusing n. The timestamp is fixed; tests in which time matters pass the event through timed().
TranslateEvent text_event(bool final, int n, std::string source, Lang lang = Lang::EnUs,
                          Translations translations = {}) {
    translate_event::SegmentText text{.source = std::move(source),
                                      .translations = std::move(translations),
                                      .segment_id = seg(n),
                                      .timestamp_ms = 1'700'000'000'000,
                                      .mode = SegmentationMode::Translation,
                                      .source_lang = lang};
    if (final) {
        return TranslateEvent::Final{text};
    }
    return TranslateEvent::Partial{text};
}

// A segment event at `unix_ms`.
TranslateEvent timed(TranslateEvent event, std::uint64_t unix_ms) {
    std::visit(
        [unix_ms](auto& e) {
            // Partials and finals derive from SegmentText and get the new time. Other kinds of
            // event have no such base and come back unchanged.
            if constexpr (std::is_base_of_v<translate_event::SegmentText, std::decay_t<decltype(e)>>) {
                e.timestamp_ms = unix_ms;
            }
        },
        event.value);
    return event;
}

// The default 480 bytes are 240 samples of 16 bits. The journal therefore shows the same chunk as
// "play 480" when it is played and as "record peer 240" or "record self 240" when it is only
// recorded.
TranslateEvent speech(int n, std::size_t bytes = 480) {
    return TranslateEvent::TtsAudio{.audio = PcmFrame{SharedBytes::from(std::vector<std::uint8_t>(bytes, 1))},
                                    .segment_id = seg(n),
                                    .timestamp_ms = 0,
                                    .lang = Lang::EnUs};
}

// The real queued session, with the calls the drain makes of it journalled.
class JournalSession final : public TranslateSession {
public:
    JournalSession(std::unique_ptr<TranslateSession> inner, std::vector<std::string>& journal)
        : m_inner(std::move(inner)), m_journal(journal) {}
    boost::asio::awaitable<ProviderResult<Ok>> push_audio(PcmFrame frame) override {
        return m_inner->push_audio(std::move(frame));
    }
    boost::asio::awaitable<ProviderResult<Ok>> commit() override { return m_inner->commit(); }
    EventStream events() override { return m_inner->events(); }
    // Journalled and not passed on, like the mode change below: the test only needs to know that
    // the drain asked. Audio, commit and close do go through to the queued session.
    void request_segment_boundary() override { m_journal.push_back("boundary"); }
    void set_segmentation_mode(SegmentationMode mode) override {
        m_journal.push_back(mode == SegmentationMode::Source ? "mode source" : "mode translation");
    }
    boost::asio::awaitable<ProviderResult<Ok>> close() override {
        // Each close adds its own line, so a second close by the drain would show as a second
        // "close" in the journal.
        m_journal.push_back("close");
        return m_inner->close();
    }

private:
    std::unique_ptr<TranslateSession> m_inner;
    // A reference to the rig's journal, which has to outlive the session.
    std::vector<std::string>& m_journal;
};

class JournalSink final : public AudioSink {
public:
    explicit JournalSink(std::vector<std::string>& journal) : m_journal(journal) {}
    Result<Ok> push(SharedBytes pcm) override {
        // A refused chunk returns before the journal is touched, so nothing reads as played.
        if (refuse) {
            return err("device gone");
        }
        m_journal.push_back(fmt::format("play {}", pcm.size()));
        return Ok{};
    }
    float playback_speed() override { return 1.0F; }
    void flush_queued() override { m_journal.push_back("flush"); }

    bool refuse = false;

private:
    std::vector<std::string>& m_journal;
};

// One drain with everything it touches. The record taps are process-wide: one rig at a time.
struct DrainRig {
    DrainRig() {
        // Speech that is only recorded shows up in the journal through the record taps.
        audio_output::set_tts_self_record_tap(
            [this](std::span<const std::int16_t> samples, std::uint64_t) {
                journal.push_back(fmt::format("record self {}", samples.size()));
            },
            kTapOwner);
        audio_output::set_tts_peer_record_tap(
            [this](std::span<const std::int16_t> samples, std::uint64_t) {
                journal.push_back(fmt::format("record peer {}", samples.size()));
            },
            kTapOwner);
    }
    ~DrainRig() {
        // The drain ends while everything it logs and reports to still exists.
        stop_tx.reset();
        // The reset sender counts as a stop for the drain; settling lets it run its closing steps
        // here, while the session, log and queue it uses are still members of a live rig.
        rt.settle();
        // Cleared after the drain has ended, since it may record until then. Both taps hold a
        // pointer to this rig, so they must not stay set once it is gone.
        audio_output::clear_tts_self_record_tap(kTapOwner);
        audio_output::clear_tts_peer_record_tap(kTapOwner);
    }

    // Gives a complete setup that a test can alter before handing it to start(). Speaker map and
    // timeline generation are null by default, so tests of those supply their own. Each call
    // replaces stop_tx and thereby drops the sender of an earlier setup, which would stop a drain
    // already started from it.
    EventsDrainSetup setup(std::string channel) {
        auto [stop, stop_rx] = rt::oneshot<std::monostate>();
        stop_tx.emplace(std::move(stop));
        return EventsDrainSetup{
            .channel = std::move(channel),
            .session = slot,
            .events = queue.sender,
            .cells = cells,
            .timing_anchors = std::make_shared<Locked<TimingAnchorMap>>(),
            .segment_audio_ranges = audio_ranges,
            .usage = usage,
            .provider_id = "doubao-ast2",
            .intervals = nullptr,
            .stop = std::move(stop_rx),
            .speaker_map_generation = nullptr,
            .speech_sink = sink,
            .fixture = false,
            .presenter = false,
            .target = Lang::EnUs,
            .clock = &rt.clock(),
            .echo_guard = &guard,
            .activity = &activity,
            .log = &log,
        };
    }

    // A test can look at the outcome straight after this call: the drain has by then run as far as
    // it can, as the test with the empty slot shows by finding it finished.
    void start(EventsDrainSetup s) { task.emplace(rt.spawn(channel::run_events_drain_task(std::move(s)))); }
    void start(std::string channel = "system") { start(setup(std::move(channel))); }

    // Settles after sending, so whatever the drain does with the event has happened when this
    // returns. Tests that need several things to be ready together send on peer.events directly
    // and settle themselves.
    void feed(TranslateEvent event) {
        ASSERT_TRUE(peer.events.send(std::move(event)));
        rt.settle();
    }

    // Empties the queue, so a second call returns only what came since the first. take_journal
    // below works the same way.
    std::vector<std::string> take_events() {
        std::vector<std::string> out;
        while (auto event = queue.receiver.try_recv()) {
            out.push_back(runtime_text(*event));
        }
        return out;
    }
    std::vector<std::string> take_journal() { return std::exchange(journal, {}); }
    // Counts lines equal to the whole text. A test can thus require exactly one log as well as
    // none at all.
    std::size_t logged(const std::string& line) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::ranges::count(lines, line));
    }
    bool finished() const { return task && task->is_finished(); }

    static constexpr RecordTapOwner kTapOwner = 0x5eed;

    // First among the members because others are built on its clock: the echo guard takes a
    // pointer to it.
    rt::TestRuntime rt;
    std::vector<std::string> journal;
    testing::QueuedSessionPeer peer = testing::queued_session();
    // The session moves out of the peer into the journalling wrapper, while the peer keeps the
    // sender that feed() uses. The journal is declared above so that it exists when the wrapper
    // takes its reference.
    SessionSlot slot{
        std::unique_ptr<TranslateSession>(std::make_unique<JournalSession>(std::move(peer.session), journal))};
    std::shared_ptr<JournalSink> sink = std::make_shared<JournalSink>(journal);
    std::shared_ptr<ChannelCells> cells = std::make_shared<ChannelCells>();
    std::shared_ptr<UsageCounter> usage = std::make_shared<UsageCounter>();
    SharedSegmentAudioRanges audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    rt::Channel<RuntimeEvent> queue = rt::channel<RuntimeEvent>();
    // Holding the sender keeps the drain going. Resetting it is the stop signal; no value has to
    // be sent.
    std::optional<rt::OneShotSender<std::monostate>> stop_tx;
    text_echo_guard::TextEchoGuard guard{&rt.clock()};
    ActivityWindows activity;
    testing::RecordingLogSink log;
    std::optional<rt::JoinHandle<void>> task;
};

// The session in the slot, or nullptr once the drain took it out.
TranslateSession* in_slot(const SessionSlot& slot) {
    // A slot locked by someone else gives nullptr as well, so the answer means something only when
    // the drain is settled and holds no lock.
    auto held = slot.try_lock();
    return held ? (**held).get() : nullptr;
}

TEST(EventsDrain, ProviderEventsBecomeRuntimeEventsAndEveryEndClosesTheSessionOnce) {
    struct Case {
        std::string name;
        bool end_by_closed;  // else the stream ends (every sender gone)
    };
    for (const Case& c : {Case{"Closed", true}, Case{"end of stream", false}}) {
        SCOPED_TRACE(c.name);
        DrainRig rig;
        rig.start("system");
        rig.feed(TranslateEvent::Warning{"slow network"});
        rig.feed(TranslateEvent::WarningCleared{});
        rig.feed(TranslateEvent::Error{"server busy"});
        EXPECT_FALSE(rig.finished()) << "an error alone does not end the drain";
        if (c.end_by_closed) {
            rig.feed(TranslateEvent::Closed{});
        } else {
            rig.peer.events = rt::channel<TranslateEvent>().sender;  // the last sender of the session's queue goes
            // The drain sees the end of the stream only when it runs again, and there is no event
            // to feed for it.
            rig.rt.settle();
        }
        EXPECT_TRUE(rig.finished());
        EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"Warning slow network", "WarningCleared",
                                                               "Error server busy", "SessionEnded"}));
        EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"close"}));
        EXPECT_EQ(rig.logged("[system] provider warning: slow network"), 1u);
        EXPECT_EQ(rig.logged("[system] doubao-ast2 error: server busy"), 1u);
        // The two ends differ in this log line alone: it belongs to a Closed event from the
        // provider, and a stream that simply ends must not claim it. Events, close and final log
        // are the same for both.
        EXPECT_EQ(rig.logged("[system] doubao-ast2 session closed by server"), c.end_by_closed ? 1u : 0u);
        EXPECT_EQ(rig.logged("[system] events drain task ended"), 1u);
        EXPECT_EQ(in_slot(rig.slot), nullptr) << "the slot is left empty";
    }
}

TEST(EventsDrain, SegmentsCarryTheirPayloadAndUnmarkedFinalsAreRemembered) {
    DrainRig rig;
    rig.start("mic");
    rig.feed(text_event(false, 1, "good morning everyone", Lang::EnUs, {{"zh-CN", "大家早上好"}}));
    rig.feed(text_event(true, 1, "Good morning, everyone.", Lang::EnUs, {{"zh-CN", "大家早上好。"}}));
    // The partial is taken off the queue by hand so that its whole payload can be compared; only
    // the final is left for take_events below.
    auto sent = rig.queue.receiver.try_recv();
    ASSERT_TRUE(sent);
    const auto& partial = std::get<cp::Partial>(sent->value).payload;
    EXPECT_EQ(partial, (TranscriptPayload{.channel = "mic",
                                          .segment_id = segment_key(seg(1)),
                                          .language = "en-US",
                                          .source = "good morning everyone",
                                          .speaker = std::nullopt,
                                          .translations = {{"zh-CN", "大家早上好"}},
                                          .segmentation = SegmentationMode::Translation,
                                          .echo_suppressed = false}));
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"Final mic s1 'Good morning, everyone.'"}));
    // The source, and the translation about to be voiced (a sink exists and speech is on).
    const auto entries = rig.guard.entries();
    // Both entries come from the final, as the partial before it leaves nothing in the guard.
    // Texts are stored without case, spaces and punctuation: "Good morning, everyone." becomes
    // "goodmorningeveryone", and the Chinese full stop goes too.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "goodmorningeveryone");
    EXPECT_FALSE(entries[0].is_translation);
    EXPECT_EQ(entries[1].text, "大家早上好");
    EXPECT_TRUE(entries[1].is_translation);
    EXPECT_EQ(entries[1].kind, ChannelKind::Mic);
}

// How long a segment was spoken runs from its first event to its last partial: a final that settles later (a
// translation trailing into the next sentence) does not lengthen it.
TEST(EventsDrain, AFinalCarriesHowLongItsSegmentWasSpoken) {
    constexpr std::uint64_t kStart = 1'700'000'000'000;
    struct Case {
        std::string name;
        std::vector<std::pair<int, std::uint64_t>> partials;  // (segment, ms after kStart)
        std::uint64_t spoken_ms;
    };
    // The final arrives at 6000 ms in every case and must not count. Partials at 0, 1200 and 2600
    // give 2600 - 0 = 2600. Without partials there is no span to measure, so the result is 0.
    // Partials of segment 2 at 0 and 1500 say nothing about segment 1, so that is 0 as well.
    const std::vector<Case> cases = {
        {"partials of its own", {{1, 0}, {1, 1200}, {1, 2600}}, 2600},
        {"in one piece", {}, 0},
        {"after another segment's partials", {{2, 0}, {2, 1500}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainRig rig;
        rig.start("system");
        const auto text = [](int n, std::uint64_t at) {
            return translate_event::SegmentText{.source = "Sales grew.",
                                                .segment_id = seg(n),
                                                .timestamp_ms = kStart + at,
                                                .mode = SegmentationMode::Source};
        };
        for (const auto& [segment, at] : c.partials) {
            rig.feed(TranslateEvent::Partial{text(segment, at)});
        }
        rig.feed(TranslateEvent::Final{text(1, 6000)});
        std::optional<TranscriptPayload> settled;
        // The queue also holds the partials, so they are read past until the final turns up.
        while (auto event = rig.queue.receiver.try_recv()) {
            if (const auto* final = std::get_if<cp::Final>(&event->value)) {
                settled = final->payload;
            }
        }
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->spoken_ms, c.spoken_ms);
    }
}

TEST(EventsDrain, TranslationsAreRememberedOnlyWhenTheyWillBeVoiced) {
    struct Case {
        std::string name;
        bool with_sink;
        bool speech_on;
        std::size_t entries;
    };
    // The source is remembered in each case and makes one entry. The translation adds the second
    // only with both a sink and speech switched on, since otherwise it is never heard and cannot
    // come back as an echo.
    for (const Case& c :
         {Case{"voiced", true, true, 2}, Case{"speech off", true, false, 1}, Case{"no sink", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        DrainRig rig;
        // Set before the drain starts, so the final is handled with this setting.
        rig.cells->tts_enabled = c.speech_on;
        auto s = rig.setup("system");
        if (!c.with_sink) {
            s.speech_sink = nullptr;
        }
        rig.start(std::move(s));
        rig.feed(text_event(true, 1, "see you all next week", Lang::EnUs, {{"zh-CN", "下周见"}}));
        EXPECT_EQ(rig.guard.entries().size(), c.entries);
    }
}

TEST(EventsDrain, AnEchoMarkedByItsPartialStaysMarkedWithoutASecondLogAndItsSpeechIsOnlyRecorded) {
    DrainRig rig;
    // Entered for the other channel. The mic's text differs from it in case and in a full stop,
    // yet the match is 1.00 because the guard compares the reduced texts. The age is 0 ms since
    // the virtual clock has not moved.
    rig.guard.record_entry(ChannelKind::System, "Thanks for joining the call", false);
    rig.start("mic");
    rig.feed(text_event(false, 1, "thanks for joining the call"));
    // The speech comes between partial and final, so its suppression rests on the partial's mark
    // alone. Its 960 bytes are the 480 samples journalled for the self tap, and they still count
    // as usage.
    rig.feed(speech(1, 960));
    rig.feed(text_event(true, 1, "Thanks for joining the call."));
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"Partial mic s1 'thanks for joining the call' echo",
                                                           "Final mic s1 'Thanks for joining the call.' echo"}))
        << "no TtsChunk for suppressed speech";
    EXPECT_EQ(rig.logged("[mic] echo guard: partial of segment " + segment_key(seg(1)) +
                         " matches the other channel (similarity=1.00, age=0ms) — suppressing its TTS: "
                         "\"thanks for joining the call\""),
              1u);
    const auto lines = rig.log.lines();
    // Counts each line that mentions the guard, whatever its wording, so a second log for the
    // final would be noticed even if it were phrased differently.
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("echo guard") != l.npos; }), 1);
    EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"record self 480"})) << "recorded, never played";
    EXPECT_EQ(rig.usage->tts_bytes.load(), 960u);
    // The one entry is the one recorded at the top. Remembering a marked final would let an echo
    // pass as this channel's own words and match against the other side in turn.
    EXPECT_EQ(rig.guard.entries().size(), 1u) << "a marked final is not remembered";
}

TEST(EventsDrain, AFinalMatchingTheOtherChannelIsMarkedAndLoggedWithItsTextEscaped) {
    DrainRig rig;
    rig.guard.record_entry(ChannelKind::Mic, "we will \"ship\" on friday", false);
    // The clock moves between the entry and the final, which is where the 1200 ms age in the log
    // comes from.
    rig.rt.advance(1200ms);
    rig.start("system");
    // There is no partial to mark the segment first, so the final itself is matched and logged.
    // The quotes in its text must come out escaped in the log line.
    rig.feed(text_event(true, 2, "We will \"ship\" on Friday"));
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"Final system s2 'We will \"ship\" on Friday' echo"}));
    EXPECT_EQ(rig.logged("[system] echo guard: final of segment " + segment_key(seg(2)) +
                         " matches the other channel (similarity=1.00, age=1200ms) — suppressing: "
                         "\"We will \\\"ship\\\" on Friday\""),
              1u);
}

TEST(EventsDrain, OwnPlaybackHeardAgainInPresenterModeIsMarkedUpTo2499Ms) {
    struct Case {
        std::uint64_t after_ms;
        bool marked;
    };
    // The two sides of the limit: 2499 ms after our own speech was last audible is still marked,
    // 2500 ms is not.
    for (const Case& c : {Case{2499, true}, Case{2500, false}}) {
        SCOPED_TRACE(c.after_ms);
        DrainRig rig;
        rig.rt.advance(10s);
        // Taken from the rig's clock before it advances by after_ms, so the gap the drain sees at
        // the partial is exactly that value.
        rig.activity.self_tts_last_audible_ms = rig.rt.clock().now_ms();
        auto s = rig.setup("mic");
        s.presenter = true;
        // The target is ZhCn while the events below are ZhTw: for this rule the two forms of
        // Chinese count as the same language.
        s.target = Lang::ZhCn;
        rig.start(std::move(s));
        rig.rt.advance(std::chrono::milliseconds(c.after_ms));
        rig.feed(text_event(false, 3, "大家好", Lang::ZhTw));
        rig.feed(text_event(true, 3, "大家好。", Lang::ZhTw));
        const std::string mark = c.marked ? " echo" : "";
        EXPECT_EQ(rig.take_events(),
                  (std::vector<std::string>{"Partial mic s3 '大家好'" + mark, "Final mic s3 '大家好。'" + mark}));
        // When the segment is marked, the partial has already brought the mark and its log. When
        // it is not marked, there is nothing to log, so the count is 0 in both cases.
        EXPECT_EQ(rig.logged("[mic] echo guard: final of segment " + segment_key(seg(3)) +
                             " is in the target language right after our own playback — suppressing: \"大家好。\""),
                  0u)
            << "a final already marked by its partial is not logged again";
    }
}

TEST(EventsDrain, OwnPlaybackRuleLogsAFinalWithoutPartials) {
    DrainRig rig;
    rig.activity.self_tts_last_audible_ms = 5;
    rig.rt.advance(100ms);
    auto s = rig.setup("mic");
    s.presenter = true;
    s.target = Lang::ZhCn;
    rig.start(std::move(s));
    // Without a partial the final has to be judged, marked and logged by itself.
    rig.feed(text_event(true, 4, "谢谢", Lang::ZhTw));
    rig.feed(text_event(true, 5, "thank you", Lang::EnUs));  // another language: not our playback
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"Final mic s4 '谢谢' echo", "Final mic s5 'thank you'"}));
    EXPECT_EQ(rig.logged("[mic] echo guard: final of segment " + segment_key(seg(4)) +
                         " is in the target language right after our own playback — suppressing: \"谢谢\""),
              1u);
}

TEST(EventsDrain, SpeechPlaysOrIsOnlyRecordedWhileSpeechIsOff) {
    DrainRig rig;
    rig.start("system");
    rig.feed(speech(1));
    // The switch is read for each chunk, so it takes effect on the next one without a restart.
    // With speech off the chunk goes to the recording tap only; the TtsChunk event and the usage
    // bytes are the same either way, hence 480 + 480 = 960 below.
    rig.cells->tts_enabled = false;
    rig.feed(speech(1));
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"TtsChunk s1", "TtsChunk s1"}));
    // The system channel's speech goes to the peer tap, the microphone's to the self tap.
    EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"play 480", "record peer 240"}));
    EXPECT_EQ(rig.usage->tts_bytes.load(), 960u);
}

TEST(EventsDrain, ARefusedChunkIsLoggedAndTheDrainGoesOn) {
    DrainRig rig;
    rig.sink->refuse = true;
    rig.start("mic");
    rig.feed(speech(1));
    // A later event that still gets through shows the drain survived the refusal. The refused
    // chunk has its TtsChunk event all the same.
    rig.feed(TranslateEvent::Warning{"still here"});
    EXPECT_EQ(rig.logged("[mic] audio sink push failed: device gone"), 1u);
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"TtsChunk s1", "Warning still here"}));
}

TEST(EventsDrain, ASkipDropsTheRestOfTheUtteranceUntilAPauseOfOneSecond) {
    struct Chunk {
        std::chrono::milliseconds after;  // since the previous chunk
        bool skip_first = false;          // the user asks to skip just before it
    };
    struct Case {
        std::string name;
        std::vector<Chunk> chunks;
        std::vector<std::string> journal;
        std::size_t ended_logs;
    };
    const std::vector<Case> cases{
        {"every 200 ms, then a pause",
         {{0ms}, {200ms, true}, {200ms}, {200ms}, {999ms}, {1000ms}, {200ms}},
         {"play 480", "flush", "record peer 240", "record peer 240", "record peer 240", "record peer 240", "play 480",
          "play 480"},
         1},
        {"requested long after the last chunk",
         {{0ms}, {1500ms, true}, {200ms}},
         {"play 480", "flush", "play 480", "play 480"},
         1},
        {"requested before any chunk", {{0ms, true}, {1000ms}}, {"flush", "record peer 240", "play 480"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainRig rig;
        rig.start("system");
        for (const Chunk& chunk : c.chunks) {
            rig.rt.advance(chunk.after);
            // Set after the clock has moved and right before the chunk, so the drain meets the
            // request while handling this chunk and not at a tick in between.
            rig.cells->skip_requested = chunk.skip_first;
            rig.feed(speech(1));
        }
        EXPECT_EQ(rig.take_journal(), c.journal);
        EXPECT_EQ(rig.logged("[system] 跳过 ended — new utterance detected"), c.ended_logs);
        EXPECT_EQ(rig.take_events().size(), c.chunks.size()) << "a TtsChunk for every chunk, skipped or not";
        EXPECT_FALSE(rig.cells->skip_requested.load());
    }
}

TEST(EventsDrain, ATextStreamChangeReachesTheSessionAtTheNextTickOnlyWhenItDiffers) {
    DrainRig rig;
    rig.start("system");
    rig.cells->segmentation = SegmentationMode::Source;
    // The tick comes every 250 ms: after 249 nothing has happened, and one more millisecond
    // delivers the change.
    rig.rt.advance(249ms);
    EXPECT_TRUE(rig.take_journal().empty());
    rig.rt.advance(1ms);
    EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"mode source"}));
    rig.cells->segmentation = SegmentationMode::Source;  // the same value again
    rig.rt.advance(250ms);
    // The drain looks at the cell only at the tick and compares it with the mode it last passed
    // on. A change that is undone before then leaves no trace.
    rig.cells->segmentation = SegmentationMode::Translation;  // and back within one tick
    rig.cells->segmentation = SegmentationMode::Source;
    rig.rt.advance(250ms);
    EXPECT_TRUE(rig.take_journal().empty());
    rig.cells->segmentation = SegmentationMode::Translation;
    rig.rt.advance(250ms);
    EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"mode translation"}));
}

TEST(EventsDrain, SpeakersOfTheLiveMapReachTheMicrophonesPayloadsAndRelabelsNamespaced) {
    DrainRig rig;
    constexpr std::uint64_t kStart = 1'700'000'000'000;
    auto speakers = std::make_shared<map::LiveSpeakerMap>();
    // The speaker holds the first five seconds after kStart, which covers the whole segment below.
    speakers->edit([](map::Intervals& intervals) { map::upsert_interval(intervals, kStart, kStart + 5000, "spk-a"); });
    auto s = rig.setup("mic");
    s.intervals = speakers;
    rig.start(std::move(s));
    auto at = [](TranslateEvent event, std::uint64_t offset_ms) { return timed(std::move(event), kStart + offset_ms); };
    // A first partial spans no time yet, so no speaker can be found for it. The second stretches
    // the segment to 1500 ms, which lies in the interval of spk-a, and the label appears with the
    // "mic-" prefix that keeps it apart from the system channel's speakers.
    rig.feed(at(text_event(false, 1, "we should"), 0));
    rig.feed(at(text_event(false, 1, "we should move the launch"), 1500));
    rig.feed(at(text_event(true, 1, "We should move the launch."), 1600));
    // The relabel belongs to the tick and not to the final, so the clock has to move before it
    // shows.
    rig.rt.advance(250ms);
    EXPECT_EQ(rig.take_events(),
              (std::vector<std::string>{
                  "Partial mic s1 'we should'", "Partial mic s1 'we should move the launch' speaker=mic-spk-a",
                  "Final mic s1 'We should move the launch.' speaker=mic-spk-a", "Relabel s1 mic-spk-a"}));
    // Returns a copy made under the lock, so the checks can go on without holding it.
    const auto ranges = rig.audio_ranges->with([](auto& map) { return map; });
    // The range ends at the last partial, 1500 ms, not at the final's 1600. The key includes the
    // segmentation, which is Translation for everything text_event builds.
    EXPECT_EQ(ranges.at({TranscriptSegmentation::Translation, segment_key(seg(1))}),
              (AudioRange{kStart, kStart + 1500}));
}

// A segment's final comes again with its translation's tail while the next segment is open: the texts are rewritten,
// but the speaker, the audio range and the open segment's track stay as they were.
TEST(EventsDrain, ASecondFinalOfASegmentRewritesOnlyItsTexts) {
    DrainRig rig;
    constexpr std::uint64_t kStart = 1'700'000'000'000;
    auto speakers = std::make_shared<map::LiveSpeakerMap>();
    // Segment 1 lies in the first speaker's five seconds and segment 2 in the second's, so a time
    // mixed up between them would show as the wrong speaker.
    speakers->edit([](map::Intervals& intervals) {
        map::upsert_interval(intervals, kStart, kStart + 5000, "spk-a");
        map::upsert_interval(intervals, kStart + 5000, kStart + 10000, "spk-b");
    });
    auto s = rig.setup("system");
    s.intervals = speakers;
    rig.start(std::move(s));
    auto at = [](int n, bool final, std::string source, std::uint64_t offset_ms, Translations translations = {}) {
        return timed(text_event(final, n, std::move(source), Lang::EnUs, std::move(translations)), kStart + offset_ms);
    };
    const std::string first = "Good morning, everyone, welcome to the review.";
    rig.feed(at(1, false, "Good morning", 0));
    rig.feed(at(1, false, first, 1500));
    rig.feed(at(1, true, first, 1600, {{"zh-CN", "大家早上好。"}}));
    rig.rt.advance(250ms);
    rig.feed(at(2, false, "Let us", 6000));
    rig.feed(at(2, false, "Let us look", 7500));
    // Comes at 7600 ms, in the time of spk-b and between the partials and the final of segment 2.
    // Treated like a first final, it could move segment 1 to spk-b or end the track of segment 2
    // before its own final.
    rig.feed(at(1, true, first, 7600, {{"zh-CN", "大家早上好。欢迎参加评审。"}}));
    rig.feed(at(2, true, "Let us look at the numbers.", 7700));
    rig.rt.advance(250ms);

    const std::vector<std::string> events = rig.take_events();
    // The second tick comes after the repeated final, so a count of one also shows that the repeat
    // did not set off another relabel.
    EXPECT_EQ(std::ranges::count(events, "Relabel s1 spk-a"), 1) << fmt::format("{}", fmt::join(events, "\n"));
    EXPECT_EQ(std::ranges::count(events, "Relabel s1 spk-b"), 0);
    // The line has no speaker, so it can only be the repeated final: it carries new texts and
    // leaves the label to what was already settled.
    EXPECT_NE(std::ranges::find(events, "Final system s1 '" + first + "'"), events.end());
    EXPECT_NE(std::ranges::find(events, "Final system s2 'Let us look at the numbers.' speaker=spk-b"), events.end());
    const auto ranges = rig.audio_ranges->with([](auto& map) { return map; });
    EXPECT_EQ(ranges.at({TranscriptSegmentation::Translation, segment_key(seg(1))}),
              (AudioRange{kStart, kStart + 1500}));
    // The open segment keeps its own start and last partial, 6000 to 7500 ms, in spite of the
    // other segment's final at 7600.
    EXPECT_EQ(ranges.at({TranscriptSegmentation::Translation, segment_key(seg(2))}),
              (AudioRange{kStart + 6000, kStart + 7500}));
}

TEST(EventsDrain, ATimelineRevisionIsSignalledOncePerChange) {
    DrainRig rig;
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto s = rig.setup("system");
    s.speaker_map_generation = generation;
    rig.start(std::move(s));
    // The starting value is no change, so the first tick stays silent.
    rig.rt.advance(250ms);
    EXPECT_TRUE(rig.take_events().empty());
    // A jump from 0 to 3 gives one signal, not three, and the second tick finds the value already
    // reported.
    generation->store(3);
    rig.rt.advance(250ms);
    rig.rt.advance(250ms);
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"TimelineChanged"}));
}

TEST(EventsDrain, AnEventQueuedAsTheTickFiresIsDelivered) {
    DrainRig rig;
    rig.start("system");
    rig.rt.advance(200ms);
    // Both the tick and the event become ready in the same turn.
    ASSERT_TRUE(rig.peer.events.send(text_event(false, 1, "hello")));
    // Moves the clock directly to the 250 ms tick, and the event above was sent without feed(), so
    // neither is handled before the settle that follows.
    rig.rt.clock().advance(50ms);
    rig.rt.settle();
    // A second event proves that the drain still reads the queue after the tick, not only that the
    // first one was not lost.
    rig.feed(text_event(false, 1, "hello there"));
    EXPECT_EQ(rig.take_events(),
              (std::vector<std::string>{"Partial system s1 'hello'", "Partial system s1 'hello there'"}));
}

TEST(EventsDrain, TheStopEndsTheDrainEvenWhileEventsKeepArriving) {
    DrainRig rig;
    rig.start("system");
    for (int i = 0; i < 50; ++i) {
        // Sent without settling, so all fifty are waiting in the queue when the stop comes.
        ASSERT_TRUE(rig.peer.events.send(text_event(false, 1, "word")));
    }
    rig.stop_tx.reset();
    rig.rt.settle();
    EXPECT_TRUE(rig.finished());
    EXPECT_EQ(rig.logged("[system] events task: shutdown signal"), 1u);
    const auto sent = rig.take_events();
    ASSERT_FALSE(sent.empty());
    // At most one waiting event may still go out before the stop is noticed, followed by
    // SessionEnded. The rest of the queue is abandoned, so a busy provider cannot hold up a stop.
    EXPECT_LE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), "SessionEnded");
    EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"close"}));
}

TEST(EventsDrain, EndsWithoutUsingTheRestOfTheRun) {
    // Any event of the fixture provider; a final the bridge can no longer take.
    {
        SCOPED_TRACE("fixture");
        DrainRig rig;
        auto s = rig.setup("system");
        s.fixture = true;
        rig.start(std::move(s));
        // Even a harmless warning ends a fixture run. It is not passed on, so the window sees only
        // SessionEnded, and the session is closed as at any other end.
        rig.feed(TranslateEvent::Warning{"hi"});
        EXPECT_TRUE(rig.finished());
        EXPECT_EQ(rig.logged("[system] local fixture provider emitted forbidden content"), 1u);
        EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"SessionEnded"}));
        EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"close"}));
    }
    {
        SCOPED_TRACE("bridge gone");
        DrainRig rig;
        rig.start("mic");
        rig.feed(text_event(false, 1, "a partial nobody reads"));
        EXPECT_FALSE(rig.finished()) << "a partial that cannot be sent is dropped silently";
        // Assigning another receiver destroys the old one, so the next send from the drain fails.
        // SessionEnded cannot be observed any more either, which leaves the log and the journal to
        // check.
        rig.queue.receiver = rt::channel<RuntimeEvent>().receiver;  // the bridge is gone
        rig.feed(text_event(true, 1, "a final nobody reads"));
        EXPECT_TRUE(rig.finished());
        EXPECT_EQ(rig.logged("[mic] final dropped: UI bridge closed"), 1u);
        EXPECT_EQ(rig.take_journal(), (std::vector<std::string>{"close"}));
    }
}

TEST(EventsDrain, AnEmptySlotEndsTheDrainAtOnceWithSessionEnded) {
    DrainRig rig;
    // Destroys the session in the slot before the drain starts. There is then nothing to close or
    // read, but the window must still learn that the session is over.
    rig.slot.try_lock().value()->reset();
    rig.start("system");
    EXPECT_TRUE(rig.finished());
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{"SessionEnded"}));
    // This early exit writes no log at all, not even the line about the drain task having ended
    // that the other ends write.
    EXPECT_TRUE(rig.log.lines().empty());
}

}  // namespace
}  // namespace halvet
