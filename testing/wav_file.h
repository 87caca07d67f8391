// A WAV file of 24 kHz mono 16-bit samples, for speech that tests and tools play into the sound server.
//
//   testing::write_wav(dir / "speech.wav", samples);
//
// Thread rule: a function of its arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace halvet::testing {

// False when the file could not be written.
inline bool write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    constexpr std::uint32_t kRate = 24000;
    std::ofstream out(path, std::ios::binary);
    const auto le = [&out](std::uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) {
            out.put(static_cast<char>((value >> (8 * b)) & 0xff));
        }
    };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out << "RIFF";
    le(36 + data_bytes, 4);
    out << "WAVEfmt ";
    le(16, 4);
    le(1, 2);  // PCM
    le(1, 2);  // mono
    le(kRate, 4);
    le(kRate * 2, 4);
    le(2, 2);
    le(16, 2);
    out << "data";
    le(data_bytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
    return static_cast<bool>(out);
}

}  // namespace halvet::testing
