// Live captions carry the voices' speakers: a system channel started through AppState with the shipped diarizer
// program as its child, a conversation of two flite voices captured, and a loopback transcription service whose
// segments fall on each turn. The channel's wall clock is a manual one, set to where each turn lies on the
// diarizer's timeline, so no part of the test waits for real time to pass.
#include "app/core/channel/session_task.h"
#include "app/core/shell/app_state.h"
#include "app/core/testing/channel_rig.h"
#include "diarization/sidecar/testing/conversation.h"
#include "model-sdk/providers/openai_realtime/realtime_provider.h"
#include "testing/openai_realtime_peer.h"
#include "testing/test_paths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
namespace cp = channel_payload;
namespace fs = std::filesystem;

class ChannelLiveSpeakersTest : public ::testing::Test {
protected:
    ChannelLiveSpeakersTest() : runtime(rt::Runtime::start({.name = "speakers", .worker_threads = 2}).value()) {
        char name[] = "/tmp/halvet-live-speakers-XXXXXX";
        voices = ::mkdtemp(name);
    }
    ~ChannelLiveSpeakersTest() override {
        app.reset();
        runtime->shutdown();
        std::error_code ec;
        fs::remove_all(voices, ec);
    }

    bool pump_until(const std::function<bool()>& done) { return test::pump_until(done, 60s); }

    std::optional<std::uint64_t> timeline_origin() const {
        constexpr std::string_view kPrefix = "timeline origin confirmed: ";
        for (const auto& entry : log.entries()) {
            if (entry.message.starts_with(kPrefix)) {
                return std::stoull(entry.message.substr(kPrefix.size()));
            }
        }
        return std::nullopt;
    }

    // The source transcript's finals in order (transcription reports each segment in both text streams).
    std::vector<std::string> final_segments() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            const auto* final = std::get_if<cp::Final>(&event.value);
            if (final != nullptr && final->payload.segmentation == SegmentationMode::Source) {
                out.push_back(final->payload.segment_id);
            }
        }
        return out;
    }

    // The speaker the window was last told for the segment, on its final or through a relabel.
    std::optional<std::string> speaker_of(const std::string& segment_key) const {
        std::optional<std::string> speaker;
        for (const auto& event : events) {
            if (const auto* final = std::get_if<cp::Final>(&event.value)) {
                const auto& p = final->payload;
                if (p.segmentation == SegmentationMode::Source && p.segment_id == segment_key && p.speaker) {
                    speaker = p.speaker;
                }
            } else if (const auto* relabel = std::get_if<cp::SpeakerRelabel>(&event.value)) {
                if (relabel->segmentation == SegmentationMode::Source && relabel->segment_id == segment_key &&
                    relabel->speaker) {
                    speaker = relabel->speaker;
                }
            }
        }
        return speaker;
    }

    fs::path voices;
    testing::RecordingLogSink log;
    test::ChannelRig rig;
    std::unique_ptr<rt::Runtime> runtime;
    std::unique_ptr<AppState> app;
    QObject window;
    std::vector<ChannelEvent> events;
};

TEST_F(ChannelLiveSpeakersTest, TwoVoicesReachTheCaptionsAsTwoSpeakers) {
    auto captured = log.capture_process_log();
    const auto sentences = sidecar::testing::meeting_sentences();
    // Each voice's first turn is long enough for the diarizer to know it before its second.
    auto made =
        sidecar::testing::make_conversation({{"awb", std::string(sentences[0]) + " " + std::string(sentences[4])},
                                             {"slt", std::string(sentences[1]) + " " + std::string(sentences[5])},
                                             {"awb", std::string(sentences[2])},
                                             {"slt", std::string(sentences[3])}},
                                            voices);
    ASSERT_TRUE(made) << made.error();
    const sidecar::testing::Conversation& talk = *made;

    auto server = testing::OpenAiRealtimeServer::start().value();
    ChannelSeams seams = rig.seams();
    seams.providers.openai = [base = server->base_url()](std::string key) -> Result<std::unique_ptr<Provider>> {
        return std::make_unique<openai_realtime::OpenAiRealtimeProvider>(std::move(key), base);
    };
    test::JournalSystemCapture* capture = nullptr;
    map::SharedLiveSpeakerMap intervals;
    std::shared_ptr<QueueCounters> queue;
    seams.open_system_audio = [&](rt::Sender<PcmFrame> frames,
                                  DiarizerParams params) -> Result<system_audio_capture::SystemAudio> {
        auto opened = std::make_unique<test::JournalSystemCapture>(rig.journal, std::move(frames));
        capture = opened.get();
        // The shipped program, under whichever name the engine choice asks for.
        DiarizerWiring wiring = system_audio_capture::spawn_diarizer_wiring(
            std::move(params),
            {.executable_dir = testing::diarizer_path().parent_path(), .development_dir = std::nullopt});
        intervals = wiring.intervals;
        if (wiring.pcm_sender) {
            queue = wiring.pcm_sender->counters();
        }
        return system_audio_capture::SystemAudio{std::move(opened), std::move(wiring)};
    };
    seams.start_session_task = run_session_task;
    seams.runtime = runtime.get();
    app = std::make_unique<AppState>(make_channel_manager_factory(std::move(seams)));
    subscribe_channel(app->ensure_channel(ChannelKind::System), &window,
                      [this](ChannelKind, const ChannelEvent& event) { events.push_back(event); });

    clock::ManualClock wall(clock::system_clock().unix_ms());
    clock::ScopedClock scoped(wall);
    ASSERT_TRUE(app->start_channel({.kind = ChannelKind::System,
                                    .target_lang = "zh-CN",
                                    .diarizer_engine = "cluster",
                                    .speaker_threshold = 0.6f,
                                    .direct_provider = ProviderKind::OpenAIRealtime,
                                    .source_transcript = true,
                                    .transcribe_only = true,
                                    .listen_only = true}));
    ChannelManager* channel = app->channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] { return channel->state().kind == ChannelState::Kind::Running; }));
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(queue) << "the diarizer did not start";
    auto conn = server->next_connection();
    conn->read();  // the session update

    // The conversation in 50 ms frames, a few at a time, each batch taken by the diarizer before the next: its
    // queue drops what does not fit, and every sample must reach it for its times to hold.
    const std::size_t frame = kCaptureFrameSamples;
    std::uint64_t sent = 0;
    auto all_taken = [&] {
        return queue->send_attempts.load() == sent && queue->dequeued_frames() == queue->accepted_frames.load();
    };
    for (std::size_t at = 0; at < talk.samples.size(); at += frame) {
        std::vector<std::uint8_t> bytes(frame * 2, 0);
        const std::size_t count = std::min(frame, talk.samples.size() - at);
        std::memcpy(bytes.data(), talk.samples.data() + at, count * 2);
        ASSERT_TRUE(capture->frames.send(
            PcmFrame{SharedBytes::from(std::move(bytes)), kPcmSampleRate, 1, 16, at * 1000 / kPcmSampleRate}));
        if (++sent % 16 == 0) {
            ASSERT_TRUE(pump_until(all_taken));
        }
    }
    ASSERT_TRUE(pump_until(all_taken));
    EXPECT_EQ(queue->dropped_full.load(), 0u);
    ASSERT_TRUE(pump_until([&] { return timeline_origin().has_value(); }));
    const std::uint64_t origin = *timeline_origin();
    const std::uint64_t last_end = origin + talk.turns.back().end_ms;
    ASSERT_TRUE(pump_until([&] { return map::latest_interval_end(*intervals).value_or(0) + 200 >= last_end; }));

    // Each turn becomes one transcribed segment, its partials and its final stamped inside the turn; the speaker
    // comes with the final or in a relabel once the diarizer has covered the segment.
    std::vector<std::string> speakers;
    for (std::size_t i = 0; i < talk.turns.size(); ++i) {
        const auto& turn = talk.turns[i];
        const std::string item = "item_" + std::to_string(i);
        wall.set_unix_ms(static_cast<std::int64_t>(origin + turn.start_ms + 300));
        conn->send(testing::openai_events::transcription_delta(item, "Turn "));
        wall.set_unix_ms(static_cast<std::int64_t>(origin + turn.end_ms - 300));
        conn->send(testing::openai_events::transcription_delta(item, std::to_string(i)));
        conn->send(testing::openai_events::transcription_completed(item, "Turn " + std::to_string(i) + "."));
        ASSERT_TRUE(pump_until([&] { return final_segments().size() == i + 1; })) << item;
        const std::string segment = final_segments().back();
        ASSERT_TRUE(pump_until([&] { return speaker_of(segment).has_value(); })) << item;
        speakers.push_back(*speaker_of(segment));
    }
    EXPECT_EQ(speakers[0], speakers[2]) << ::testing::PrintToString(speakers);
    EXPECT_EQ(speakers[1], speakers[3]) << ::testing::PrintToString(speakers);
    EXPECT_NE(speakers[0], speakers[1]) << ::testing::PrintToString(speakers);

    app->stop_channel(ChannelKind::System);
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::any_of(
            events, [](const ChannelEvent& e) { return std::holds_alternative<cp::SessionEnded>(e.value); });
    }));
}

}  // namespace
}  // namespace halvet
