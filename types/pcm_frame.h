// One block of audio as it travels between capture, echo cancellation, providers, recorder taps and the diarizer.
//
//   PcmFrame frame{SharedBytes::copy_of(bytes), kPcmSampleRate, 1, 16, timestamp_ms};
//   auto copy = frame;                       // clones the handle, not the samples
//   auto half = frame.data.slice(0, 1200);   // shares the same buffer
//
// Plain values; safe to move and copy between threads (the buffer is never mutated after it is built).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace halvet {

// Reference-counted immutable byte buffer; cheap to clone and to slice.
class SharedBytes {
public:
    SharedBytes() = default;

    static SharedBytes from(std::vector<std::uint8_t> bytes) {
        SharedBytes out;
        out.m_size = bytes.size();
        out.m_buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        return out;
    }

    static SharedBytes copy_of(std::span<const std::uint8_t> bytes) {
        return from(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }

    const std::uint8_t* data() const { return m_buffer ? m_buffer->data() + m_offset : nullptr; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<const std::uint8_t> span() const { return {data(), m_size}; }

    // A view of [offset, offset + length) clamped to this slice, sharing the buffer.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        SharedBytes out;
        out.m_buffer = m_buffer;
        out.m_offset = m_offset + std::min(offset, m_size);
        out.m_size = std::min(length, m_size - std::min(offset, m_size));
        return out;
    }

    // Whether both views share one underlying buffer (a clone, not a copy).
    bool shares_buffer_with(const SharedBytes& other) const { return m_buffer && m_buffer == other.m_buffer; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_buffer;
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

inline constexpr std::uint32_t kPcmSampleRate = 24000;
// Captured frames are 50 ms: 1200 samples, 2400 bytes.
inline constexpr std::size_t kCaptureFrameSamples = 1200;

struct PcmFrame {
    SharedBytes data;  // signed 16-bit little-endian samples, interleaved by channel
    std::uint32_t sample_rate = kPcmSampleRate;
    std::uint8_t channels = 1;
    std::uint8_t bits_per_sample = 16;
    std::uint64_t timestamp_ms = 0;

    std::size_t sample_count() const { return data.size() / 2; }
};

}  // namespace halvet
