// A live system channel started through AppState, end to end: a fake capture feeds speech-like audio, the real
// provider talks to a loopback service, and the window's subscription receives what the run reports, until the
// channel is stopped and the service sees the session finished. The OpenAI service also speaks a script of
// sentences, each translation after its sentence, paced by the audio it receives.
#include "app/core/channel/session_task.h"
#include "app/core/shell/app_state.h"
#include "app/core/testing/channel_rig.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "model-sdk/providers/openai_realtime/realtime_provider.h"
#include "testing/doubao_ast_peer.h"
#include "testing/openai_realtime_peer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
namespace cp = channel_payload;

// Thread-safe: the events drain pushes from the runtime's threads.
class RecordingSink final : public AudioSink {
public:
    // The samples themselves are dropped and only their byte count is kept, which is enough for
    // the tests: one waits for an exact total and another expects none. It accepts every chunk, so
    // these runs do not exercise a refused push.
    Result<Ok> push(SharedBytes pcm) override {
        bytes += pcm.size();
        return Ok{};
    }
    float playback_speed() override { return 1.0F; }
    void flush_queued() override {}

    // Atomic because the test thread polls the total while the runtime's threads are still adding
    // to it.
    std::atomic<std::size_t> bytes{0};
};

// 50 ms of a 220 Hz tone whose loudness swells like a voice.
PcmFrame speech_like_frame(int index) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kCaptureFrameSamples * 2);
    for (std::size_t i = 0; i < kCaptureFrameSamples; ++i) {
        // Time counts from the first sample of frame 0, not from the start of this frame, so tone
        // and envelope run on without a jump from one frame to the next. This holds only if
        // callers number the frames consecutively from 0.
        const double t = static_cast<double>(index * kCaptureFrameSamples + i) / kPcmSampleRate;
        // The envelope moves between 0.10 and 0.60 three times a second, so a sample peaks at
        // about 0.60 * 32767 = 19660 and the cast to 16 bits cannot overflow.
        const double envelope = 0.35 + 0.25 * std::sin(2.0 * M_PI * 3.0 * t);
        const auto sample = static_cast<std::int16_t>(envelope * 32767.0 * std::sin(2.0 * M_PI * 220.0 * t));
        // Low byte first: the frame is declared below as 16-bit mono, and its bytes are laid out
        // as little-endian samples.
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    // The last field grows in step with the frame length: frame 3 carries 150, or three frames of
    // 50 ms.
    return PcmFrame{SharedBytes::from(std::move(bytes)), kPcmSampleRate, 1, 16, static_cast<std::uint64_t>(index) * 50};
}

class ChannelEndToEndTest : public ::testing::Test {
protected:
    // The runtime comes up before any test can build the app on it. The body then fills the
    // speaker map with one speaker from a minute ago to ten minutes ahead, so a segment timed by
    // the wall clock during the test falls inside the interval whatever its exact moment.
    ChannelEndToEndTest() : runtime(rt::Runtime::start({.name = "e2e", .worker_threads = 2}).value()) {
        const auto now = static_cast<std::uint64_t>(clock::unix_ms());
        speakers->edit(
            [&](map::Intervals& intervals) { map::upsert_interval(intervals, now - 60'000, now + 600'000, "spk-a"); });
    }
    ~ChannelEndToEndTest() override {
        // The app was built with a raw pointer to the runtime, so it has to go while the runtime
        // is still running. Left to the member destructors, it would be destroyed only after the
        // shutdown below.
        app.reset();
        runtime->shutdown();
    }

    // Starts from the rig's seams and replaces those the test needs to control: providers,
    // playback, capture, session task and runtime. Call it once per test, before start_channel;
    // the subscription at the end is then in place before the run can report anything.
    void make_app(ProviderFactory providers) {
        ChannelSeams seams = rig.seams();
        seams.providers = std::move(providers);
        // Each request for the default output gets the same sink, so its byte count covers the
        // whole test.
        seams.sinks.default_output = [this](bool, bool) -> Result<std::shared_ptr<AudioSink>> { return sink; };
        seams.open_system_audio = [this](rt::Sender<PcmFrame> frames,
                                         DiarizerParams params) -> Result<system_audio_capture::SystemAudio> {
            auto capture = std::make_unique<test::JournalSystemCapture>(rig.journal, std::move(frames));
            // The raw pointer is taken before the capture moves into the returned SystemAudio,
            // which then owns it. It stays usable only as long as that owner keeps the capture
            // alive.
            last_capture = capture.get();
            DiarizerWiring wiring = rig.journal_wiring(std::move(params));
            // Puts the test's map in place of the one the rig wired, so that the speaker the
            // session looks up is the "spk-a" entered by the constructor.
            wiring.intervals = speakers;
            return system_audio_capture::SystemAudio{std::move(capture), std::move(wiring)};
        };
        seams.start_session_task = run_session_task;
        seams.runtime = runtime.get();
        app = std::make_unique<AppState>(make_channel_manager_factory(std::move(seams)));
        // The events vector has no lock, so it depends on this callback running on the same thread
        // that reads it. That is why the tests wait by pumping and not by blocking.
        subscribe_channel(app->ensure_channel(ChannelKind::System), &window,
                          [this](ChannelKind kind, const ChannelEvent& event) {
                              EXPECT_EQ(kind, ChannelKind::System);
                              events.push_back(event);
                          });
    }

    // The OpenAI engine at the loopback service `base`.
    void make_openai_app(std::string base) {
        ProviderFactory providers = rig.providers();
        // The address is moved into the factory but copied into each provider, so the factory can
        // be called more than once, for instance for a second session.
        providers.openai = [base = std::move(base)](std::string key) -> Result<std::unique_ptr<Provider>> {
            return std::make_unique<openai_realtime::OpenAiRealtimeProvider>(std::move(key), base);
        };
        make_app(std::move(providers));
    }

    bool pump_until(const std::function<bool()>& done) { return test::pump_until(done); }

    // Queues all the frames at once, without waiting between them: 60 frames are three seconds of
    // audio by their timestamps, not by the clock. The channel must have opened its capture first,
    // or last_capture is still null. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    void capture_speech(int frames) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(last_capture->frames.send(speech_like_frame(i)));
        }
    }

    // Copies out the events of one payload type in the order they arrived, so front() is the first
    // of its kind and back() the latest. Check that there is one before calling either.
    template <typename E>
    std::vector<E> all() const {
        std::vector<E> out;
        for (const auto& event : events) {
            if (const auto* e = std::get_if<E>(&event.value)) {
                out.push_back(*e);
            }
        }
        return out;
    }
    template <typename E>
    bool seen() const {
        return !all<E>().empty();
    }
    // The source must match in full, punctuation included; a final that only contains the text
    // does not count.
    bool final_with(const std::string& source) const {
        return std::ranges::any_of(all<cp::Final>(), [&](const cp::Final& f) { return f.payload.source == source; });
    }
    // The speaker of the map reached the window, on a payload or through a relabel.
    bool speaker_seen(const std::string& id) const {
        // The speaker may be absent, and an absent one never equals an id, so payloads sent before
        // the speaker was known are passed over. The relabel check is needed because a speaker can
        // be settled after the final has gone out.
        auto on_payload = [&](const TranscriptPayload& p) { return p.speaker == id; };
        return std::ranges::any_of(all<cp::Partial>(), [&](const auto& e) { return on_payload(e.payload); }) ||
               std::ranges::any_of(all<cp::Final>(), [&](const auto& e) { return on_payload(e.payload); }) ||
               std::ranges::any_of(all<cp::SpeakerRelabel>(), [&](const auto& e) { return e.speaker == id; });
    }

    test::ChannelRig rig;
    std::unique_ptr<rt::Runtime> runtime;
    map::SharedLiveSpeakerMap speakers = std::make_shared<map::LiveSpeakerMap>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Not owned, and null until the channel opens its system audio. Tests therefore wait for
    // Running before they send speech.
    test::JournalSystemCapture* last_capture = nullptr;
    QObject window;
    std::vector<ChannelEvent> events;
    std::unique_ptr<AppState> app;
};

TEST_F(ChannelEndToEndTest, DoubaoTranslationWithSpeechThenStop) {
    auto server = testing::WsLoopbackServer::start({.tls = false}).value();
    std::atomic<bool> finished{false};
    server->set_script([&finished](testing::WsPeer& peer) {
        using testing::ast_reply;
        // The client speaks first. A read without a result ends the script, here and in the loops
        // below, so a connection that breaks off does not leave it waiting.
        if (!testing::read_ast_request(peer)) {
            return;
        }
        peer.send_binary(ast_reply({.event = 150}));
        // Only audio requests are counted and others are read past. The replies start after the
        // fifth, so the sentence comes back only once captured audio has really reached the
        // service.
        for (int audio = 0; audio < 5;) {
            auto request = testing::read_ast_request(peer);
            if (!request) {
                return;
            }
            audio += request->event() == doubao_ast::kEventAudio ? 1 : 0;
        }
        peer.send_binary(ast_reply({.event = 650, .sequence = 1}));
        // The source text ends up in the final's source. Of the two translation texts after it,
        // the later "Hello everyone." is what the final carries, not the shorter "Hello" before
        // it.
        peer.send_binary(ast_reply({.event = 651, .sequence = 1, .text = "大家好"}));
        peer.send_binary(ast_reply({.event = 654, .sequence = 1, .text = "Hello"}));
        peer.send_binary(ast_reply({.event = 655, .sequence = 1, .text = "Hello everyone."}));
        peer.send_binary(ast_reply({.event = 350, .sequence = 1}));
        // 2400 float samples take 9600 bytes on the wire. The sink is expected to get 4800, the
        // same samples at two bytes each.
        peer.send_binary(
            ast_reply({.event = 352, .sequence = 1, .data = testing::f32le(std::vector<float>(2400, 0.25F))}));
        peer.send_binary(ast_reply({.event = 351, .sequence = 1}));
        // Keeps reading whatever audio is still on its way until the finish request comes. If the
        // client just drops the connection, the loop ends with the flag unset and the test fails
        // on it.
        while (auto request = testing::read_ast_request(peer)) {
            if (request->event() == doubao_ast::kEventFinishSession) {
                finished = true;
                peer.send_binary(ast_reply({.event = 152}));
                return;
            }
        }
    });
    ProviderFactory providers = rig.providers();
    providers.doubao = [base = server->url("")](std::string key,
                                                DoubaoRegion region) -> Result<std::unique_ptr<Provider>> {
        return std::make_unique<doubao_ast::DoubaoAstProvider>(
            doubao_ast::DoubaoAstProvider::new_in_region(std::move(key), region, base));
    };
    make_app(std::move(providers));

    ASSERT_TRUE(app->start_channel({.kind = ChannelKind::System,
                                    .target_lang = "en-US",
                                    .diarizer_engine = "cluster",
                                    .direct_provider = ProviderKind::DoubaoAst,
                                    .reply_mode = true,
                                    .source_transcript = true}));
    ChannelManager* channel = app->channel(ChannelKind::System);
    // Speech can be sent only from here on, since last_capture is set while the channel starts.
    ASSERT_TRUE(pump_until([&] { return channel->state().kind == ChannelState::Kind::Running; }));
    capture_speech(60);

    // The three events come separately, so all of them are awaited before front() and back() are
    // used below.
    ASSERT_TRUE(pump_until([&] { return final_with("大家好") && seen<cp::TtsChunk>() && seen<cp::Usage>(); }));
    EXPECT_TRUE(seen<cp::Partial>());
    const auto final = all<cp::Final>().front().payload;
    EXPECT_EQ(final.channel, "system");
    EXPECT_EQ(final.translations, (Translations{{"en-US", "Hello everyone."}}));
    EXPECT_FALSE(final.echo_suppressed);
    // Speech and transcript of one sentence must share a segment id, which is how a chunk is
    // matched to its text.
    EXPECT_EQ(all<cp::TtsChunk>().front().segment_id, final.segment_id);
    ASSERT_TRUE(pump_until([&] { return sink->bytes.load() == 4800; })) << "2400 samples of speech played";
    ASSERT_TRUE(pump_until([&] { return speaker_seen("spk-a"); }));
    EXPECT_GT(all<cp::Usage>().back().sent_secs, 0.0);

    app->stop_channel(ChannelKind::System);
    // Stopping must end the session with a finish request. The flag is set by the script when it
    // reads that request, so merely closing the socket would not satisfy this wait.
    ASSERT_TRUE(pump_until([&] { return finished.load(); })) << "the service saw the session finished";
    ASSERT_TRUE(pump_until([&] { return seen<cp::SessionEnded>(); }));
    EXPECT_EQ(all<cp::SessionEnded>().size(), 1u);
    EXPECT_EQ(channel->state().kind, ChannelState::Kind::Idle);
}

TEST_F(ChannelEndToEndTest, OpenAiTranscriptionThenStop) {
    auto server = testing::OpenAiRealtimeServer::start().value();
    make_openai_app(server->base_url());

    ASSERT_TRUE(app->start_channel({.kind = ChannelKind::System,
                                    .target_lang = "zh-CN",
                                    .diarizer_engine = "cluster",
                                    .direct_provider = ProviderKind::OpenAIRealtime,
                                    .source_transcript = true,
                                    .transcribe_only = true,
                                    .listen_only = true}));
    ChannelManager* channel = app->channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] { return channel->state().kind == ChannelState::Kind::Running; }));
    auto conn = server->next_connection();
    conn->read();  // the session update
    capture_speech(60);
    // The partial text lacks the full stop that the completed event adds. The final awaited below
    // is compared in full, so it is the one with the words as the delta gave them.
    conn->send(testing::openai_events::transcription_delta("item_1", "Hello and welcome"));
    conn->send(testing::openai_events::transcription_completed("item_1", "Hello and welcome."));
    ASSERT_TRUE(pump_until([&] { return final_with("Hello and welcome") && seen<cp::Usage>(); }));

    EXPECT_TRUE(seen<cp::Partial>());
    ASSERT_TRUE(pump_until([&] { return speaker_seen("spk-a"); }));

    // The read starts before the stop, so that it is already listening when the client closes. Its
    // future is polled with a zero wait below, because blocking on it would keep this thread from
    // pumping the window's events.
    auto wire = conn->read_to_end();
    app->stop_channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] { return wire.wait_for(0s) == std::future_status::ready; }))
        << "the client let go of the connection";
    ASSERT_TRUE(pump_until([&] { return seen<cp::SessionEnded>(); }));
    EXPECT_EQ(all<cp::SessionEnded>().size(), 1u);
    EXPECT_EQ(sink->bytes.load(), 0u) << "transcription only: no speech";
}

// Each translation reaches the client after its sentence, in one burst or trailing into the next sentence's words;
// every Source segment the window gets carries the translation of its own sentences.
TEST_F(ChannelEndToEndTest, OpenAiTranslationPairsEverySourceSegmentWithItsOwnSentences) {
    const std::vector<testing::openai_script::Sentence> sentences = {
        {"Good morning, everyone.", "大家早上好。", 600ms},
        {"Let us look at the numbers.", "我们来看看数据。"},
        {"Sales grew by ten percent.", "销售额增长了百分之十。", 600ms},
    };
    auto server = testing::OpenAiRealtimeServer::start().value();
    // Set before the app exists, so the client cannot connect ahead of the script, and a reconnect
    // would get it too.
    server->play_on_every_connection(testing::openai_script::timeline(sentences));
    make_openai_app(server->base_url());

    ASSERT_TRUE(app->start_channel({.kind = ChannelKind::System,
                                    .target_lang = "zh-CN",
                                    .diarizer_engine = "cluster",
                                    .direct_provider = ProviderKind::OpenAIRealtime,
                                    .source_transcript = true}));
    ChannelManager* channel = app->channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] { return channel->state().kind == ChannelState::Kind::Running; }));
    capture_speech(200);  // ten seconds: the script's time runs with the audio

    // Finals come for other segmentations as well; only the Source ones are held to the pairing
    // rule.
    const auto source_finals = [&] {
        std::vector<TranscriptPayload> out;
        for (const auto& final : all<cp::Final>()) {
            if (final.payload.segmentation == SegmentationMode::Source) {
                out.push_back(final.payload);
            }
        }
        return out;
    };
    // Looks for the sentence inside the segment, because one Source segment may hold several
    // sentences.
    const auto shown = [&](const std::string& sentence) {
        return std::ranges::any_of(
            source_finals(), [&](const TranscriptPayload& p) { return p.source.find(sentence) != std::string::npos; });
    };
    ASSERT_TRUE(pump_until([&] {
        return server->scripts_played() > 0 &&
               std::ranges::all_of(sentences, [&](const auto& sentence) { return shown(sentence.source); });
    }));
    // A missing translation is compared as an empty string, and a source that is not made of the
    // script's sentences is compared with a marker text no translation has. Either one therefore
    // shows up as a mismatch and is not skipped.
    for (const TranscriptPayload& final : source_finals()) {
        const auto translation = final.translations.find("zh-CN");
        EXPECT_EQ(translation == final.translations.end() ? std::string() : translation->second,
                  testing::openai_script::translation_of(sentences, final.source).value_or("<not the script's>"))
            << final.source;
    }

    app->stop_channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] { return seen<cp::SessionEnded>(); }));
}

}  // namespace
}  // namespace halvet
