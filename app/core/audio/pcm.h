// Sample conversions used by every audio path: 16-bit little-endian bytes <-> float in [-1, 1].
//
//   pcm::append_f32_from_pcm16(bytes, samples);    // value / 32768; an odd trailing byte is ignored
//   std::int16_t s = pcm::f32_to_i16(x);            // trunc(clamp(x, -1, 1) * 32767)
//
// Pure functions; thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::pcm {

// Joins the bytes as unsigned before the signed cast, so 00 80 reads as 0x8000, which is -32768.
inline std::int16_t read_i16le(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (static_cast<std::uint16_t>(p[1]) << 8)));
}

inline void write_i16le(std::uint8_t* p, std::int16_t value) {
    auto u = static_cast<std::uint16_t>(value);
    p[0] = static_cast<std::uint8_t>(u & 0xff);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

// Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, so -32768 is not produced.
inline std::int16_t f32_to_i16(float x) {
    float clamped = std::clamp(x, -1.0f, 1.0f);
    // Clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes
    // silence.
    if (clamped != clamped) {  // NaN
        clamped = 0.0f;
    }
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

// Divides by 32768 while f32_to_i16 multiplies by 32767, so a round trip can lose a step: 16384
// becomes 0.5, then 16383.
inline float i16_to_f32(std::int16_t v) {
    return static_cast<float>(v) / 32768.0f;
}

// Appends bytes.size() / 2 samples; an odd trailing byte is ignored.
inline void append_i16_from_pcm16(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out) {
    std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(read_i16le(bytes.data() + 2 * i));
    }
}

inline void append_f32_from_pcm16(std::span<const std::uint8_t> bytes, std::vector<float>& out) {
    // Integer division drops the unpaired byte: 5 bytes give 2 samples.
    std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(i16_to_f32(read_i16le(bytes.data() + 2 * i)));
    }
}

inline void append_pcm16_from_i16(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) {
    // The old size is where the new bytes begin; existing content stays in front of them.
    std::size_t at = out.size();
    out.resize(at + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        write_i16le(out.data() + at + 2 * i, samples[i]);
    }
}

// Each sample goes through f32_to_i16, so out-of-range values saturate instead of wrapping.
inline void append_pcm16_from_f32(std::span<const float> samples, std::vector<std::uint8_t>& out) {
    std::size_t at = out.size();
    out.resize(at + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        write_i16le(out.data() + at + 2 * i, f32_to_i16(samples[i]));
    }
}

}  // namespace halvet::pcm
