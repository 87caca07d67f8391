/*
 * Converts audio in both directions of a session. Captured bytes become samples, pass through
 * Resampler and are cut by Packetizer, while received float speech is turned into 16-bit PCM by
 * pcm16_from_f32le. Resampler and Packetizer keep leftover samples between pushes, so chunk
 * boundaries in the input leave no gaps, and a separate stream needs its own instances.
 */
#include "model-sdk/providers/doubao_ast/audio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace halvet::doubao_ast {

namespace {

// 1.5 input samples are passed for each output sample.
constexpr double kStep = 24000.0 / 16000.0;

std::int16_t saturate(double value) {
    // The clamp precedes the cast because converting an out-of-range double to int16_t is
    // undefined.
    return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

void append_le16(std::vector<std::uint8_t>& out, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    out.push_back(static_cast<std::uint8_t>(bits & 0xff));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

}  // namespace

std::vector<std::int16_t> samples_from_le16(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return out;
}

std::vector<std::int16_t> Resampler::push(std::span<const std::int16_t> samples) {
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(m_pending.size()) / kStep) + 1);
    while (true) {
        const auto i = static_cast<std::size_t>(m_pos);
        // Interpolation needs a right-hand neighbour, so the last sample waits for the next push.
        // The size test comes first because size() - 1 would wrap around on an empty buffer.
        if (m_pending.size() < 2 || i >= m_pending.size() - 1) {
            break;
        }
        const double frac = m_pos - static_cast<double>(i);
        const double a = m_pending[i];
        const double b = m_pending[i + 1];
        out.push_back(saturate(a + frac * (b - a)));
        m_pos += kStep;
    }
    // Drops whole samples and leaves the fraction in m_pos. From position 0, four samples yield
    // outputs at 0 and 1.5; m_pos reaches 3, three samples go, and the fourth stays at position 0.
    const auto consumed = std::min(static_cast<std::size_t>(m_pos), m_pending.size());
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    m_pos -= static_cast<double>(consumed);
    return out;
}

std::vector<std::vector<std::uint8_t>> Packetizer::push(std::span<const std::int16_t> samples) {
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t start = 0;
    // With 3000 pending samples and packets of 1280, two packets are cut and 440 samples wait. The
    // packet size must be above zero, or this loop would not end.
    while (m_pending.size() - start >= m_packet_samples) {
        std::vector<std::uint8_t> packet;
        packet.reserve(m_packet_samples * 2);
        for (std::size_t i = 0; i < m_packet_samples; ++i) {
            append_le16(packet, m_pending[start + i]);
        }
        packets.push_back(std::move(packet));
        start += m_packet_samples;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(start));
    return packets;
}

PcmFrame pcm16_from_f32le(std::string_view bytes, std::uint64_t timestamp_ms) {
    const std::size_t count = bytes.size() / 4;
    std::vector<std::uint8_t> out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        // Assembles the value from the highest byte down, so the result does not depend on the
        // host's byte order.
        for (int b = 3; b >= 0; --b) {
            bits = (bits << 8) | static_cast<std::uint8_t>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        }
        float value = std::bit_cast<float>(bits);
        // NaN passes through std::clamp unchanged and has no valid integer conversion, so it
        // becomes silence. Infinities are handled by the clamp.
        if (std::isnan(value)) {
            value = 0.0f;
        }
        // The symmetric scale maps -1.0 to -32767, not -32768; 0.5 gives 16383.5, which rounds to
        // 16384.
        append_le16(out, saturate(std::clamp(static_cast<double>(value), -1.0, 1.0) * 32767.0));
    }
    return PcmFrame{SharedBytes::from(std::move(out)), kPcmSampleRate, 1, 16, timestamp_ms};
}

}  // namespace halvet::doubao_ast
