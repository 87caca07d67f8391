// The output side of the player: the fill function that mixes a meeting's routes into mono slices at the play
// state's position and speed, and the data callback that writes those slices to an interleaved device buffer.
//
//   auto fill = playback::make_fill_callback(audio, state, 48000);
//   auto render = playback::build_output_stream({SampleFormat::S16, 48000, 2}, std::move(fill));
//   if (!render) return render.error();          // "unsupported output sample format: i32"
//   system.open_playback({.device = sink, .format = format}, std::move(*render), on_error);
//
// Thread rule: both run on the sound server's callback thread; the fill function locks the PlayState for a slice.
// Neither allocates once the scratch buffer has grown to the largest slice seen.
#pragma once

#include "app/core/platform/audio_system.h"
#include "app/core/recording/play_state.h"
#include "app/core/recording/session_audio.h"
#include "app/core/recording/wsola.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace halvet::playback {

inline constexpr double kRecordRate = 24000.0;

// Fills a mono slice completely.
using FillFn = std::function<void(std::span<float>)>;

// The fill state of one stream; its function object is what make_fill_callback returns.
class Filler {
public:
    Filler(std::shared_ptr<const SessionAudio> audio, std::shared_ptr<SharedPlayState> state,
           std::uint32_t device_rate);

    void operator()(std::span<float> out);

private:
    void fill_linear(PlayState& state, std::span<float> out);

    std::shared_ptr<const SessionAudio> m_audio;
    std::shared_ptr<SharedPlayState> m_state;
    std::uint64_t m_total;
    double m_step;
    // Shared so that the copies std::function makes keep one stretcher.
    std::shared_ptr<time_stretch::WsolaPlayback> m_stretch;
};

// The frames of silence the output wrote since its last sound, counted by the data callback (the one writer) and read
// lock-free by the thread that closes the stream. The server asks for as many frames as it played, so this is also
// how long ago, in frames, the last sound went out of the server, less what it holds.
class TrailingSilence {
public:
    // Data callback: one slice as written.
    void wrote(std::span<const float> mono);
    // "Never" (the maximum) until a sound was written.
    std::uint64_t frames() const { return m_frames.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_frames{UINT64_MAX};
};

FillFn make_fill_callback(std::shared_ptr<const SessionAudio> audio, std::shared_ptr<SharedPlayState> state,
                          std::uint32_t device_rate);

// The data callback for f32, i16 and u16 buffers: the fill function on a mono scratch buffer, each clamped sample on
// every channel, silence after the last whole frame; each slice is counted in `silence` when given. Other formats:
// "unsupported output sample format: {}".
Result<platform::RenderFn> build_output_stream(platform::StreamFormat format, FillFn fill,
                                               std::shared_ptr<TrailingSilence> silence = nullptr);

}  // namespace halvet::playback
