// Audio conversions of the AST session: 24 kHz capture -> 16 kHz packets of 80 ms, and f32 speech -> 16-bit.
//
//   Resampler resampler;  Packetizer packets;
//   for (auto& packet : packets.push(resampler.push(samples_from_le16(frame.data.span())))) send(packet);
//   PcmFrame speech = pcm16_from_f32le(message.data(), timestamp_ms);
//
// One owner at a time (the writer task).
#pragma once

#include "types/pcm_frame.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvet::doubao_ast {

inline constexpr std::size_t kPacketSamples = 1280;  // 80 ms at 16 kHz
inline constexpr std::uint64_t kPacketMs = 80;

// Little-endian signed 16-bit samples; a trailing odd byte is ignored.
std::vector<std::int16_t> samples_from_le16(std::span<const std::uint8_t> bytes);

// 24000 Hz -> 16000 Hz by linear interpolation, with no lookahead beyond one sample.
class Resampler {
public:
    std::vector<std::int16_t> push(std::span<const std::int16_t> samples);

    double position() const { return m_pos; }
    std::size_t pending() const { return m_pending.size(); }

private:
    std::vector<std::int16_t> m_pending;
    double m_pos = 0.0;
};

// Cuts the 16 kHz stream into packets of `packet_samples` (1280 for AST: 2560 little-endian bytes).
class Packetizer {
public:
    explicit Packetizer(std::size_t packet_samples = kPacketSamples) : m_packet_samples(packet_samples) {}

    std::vector<std::vector<std::uint8_t>> push(std::span<const std::int16_t> samples);

    std::size_t pending() const { return m_pending.size(); }

private:
    std::size_t m_packet_samples;
    std::vector<std::int16_t> m_pending;
};

// 32-bit little-endian floats (a trailing partial sample ignored), clamped to -1..1, scaled by 32767, rounded.
PcmFrame pcm16_from_f32le(std::string_view bytes, std::uint64_t timestamp_ms);

}  // namespace halvet::doubao_ast
