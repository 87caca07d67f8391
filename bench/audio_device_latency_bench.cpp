// End-to-end latency through the sound server: speech pushed into a default-output lane, played, captured back from
// the output's monitor by the microphone path, and delivered as a 50 ms frame. Needs a sound server: run it under
// scripts/with-test-services.sh (it reports an error and measures nothing without one).
#include "app/core/audio/audio_capture.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/pcm.h"
#include "app/core/platform/audio_system.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

double frame_dbfs(const halvet::PcmFrame& frame) {
    std::vector<std::int16_t> samples;
    halvet::pcm::append_i16_from_pcm16(frame.data.span(), samples);
    double sum = 0.0;
    for (auto s : samples) {
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return 20.0 * std::log10(std::max(std::sqrt(sum / std::max<std::size_t>(samples.size(), 1)), 1e-9));
}

void BM_PlayCaptureFrameLatency(benchmark::State& state) {
    auto pulse = halvet::platform::make_audio_system();
    auto sinks = pulse->sinks();
    std::string monitor;
    if (sinks) {
        for (const auto& sink : *sinks) {
            if (sink.is_default && sink.monitor_source) {
                monitor = *sink.monitor_source;
            }
        }
    }
    if (monitor.empty()) {
        state.SkipWithError("no sound server with a default output");
        return;
    }
    halvet::audio::MIC_LIVE.store(true);
    halvet::audio_capture::set_input_device(monitor);
    auto [tx, rx] = halvet::rt::channel<halvet::PcmFrame>();
    auto mic = halvet::audio_capture::open_microphone(*pulse, tx);
    auto out = halvet::DefaultDeviceSink::open(*pulse, false, false);
    if (!mic || !out) {
        state.SkipWithError("cannot open the streams");
        return;
    }
    std::vector<std::uint8_t> burst;
    std::vector<float> tone(7200);  // 300 ms: more than the lane's first prebuffer
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f * static_cast<float>(i) / 24000.0f);
    }
    halvet::pcm::append_pcm16_from_f32(tone, burst);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Wait for two quiet frames in a row so the previous burst is gone.
        int quiet_frames = 0;
        const auto settle_deadline = Clock::now() + std::chrono::seconds(5);
        while (quiet_frames < 2 && Clock::now() < settle_deadline) {
            if (auto frame = rx.try_recv()) {
                quiet_frames = frame_dbfs(*frame) < -50.0 ? quiet_frames + 1 : 0;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const auto pushed = Clock::now();
        (void)(*out)->push(halvet::SharedBytes::copy_of(burst));
        double seconds = 5.0;
        const auto deadline = pushed + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (auto frame = rx.try_recv()) {
                if (frame_dbfs(*frame) > -30.0) {
                    seconds = std::chrono::duration<double>(Clock::now() - pushed).count();
                    break;
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        state.SetIterationTime(seconds);
    }
    halvet::audio::MIC_LIVE.store(false);
    halvet::audio_capture::set_input_device(std::nullopt);
}
BENCHMARK(BM_PlayCaptureFrameLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
