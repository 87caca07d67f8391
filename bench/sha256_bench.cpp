// SHA-256 throughput on 1 MiB buffers: one-shot, and streaming in 50 ms audio frames (2400 bytes, as the capture
// path feeds the audio fingerprint) with a digest of the running state after each buffer.
#include "base/sha256.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kFrameBytes = 2400;

std::vector<std::uint8_t> make_buffer() {
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return buffer;
}

void BM_Sha256OneShot(benchmark::State& state) {
    const auto buffer = make_buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvet::sha256(buffer));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferBytes));
}
BENCHMARK(BM_Sha256OneShot);

void BM_Sha256StreamingFrames(benchmark::State& state) {
    const auto buffer = make_buffer();
    const std::span<const std::uint8_t> all(buffer);
    halvet::Sha256 hasher;
    for (auto _ : state) {
        for (std::size_t at = 0; at < all.size(); at += kFrameBytes) {
            hasher.update(all.subspan(at, std::min(kFrameBytes, all.size() - at)));
        }
        benchmark::DoNotOptimize(hasher.hex_digest());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferBytes));
}
BENCHMARK(BM_Sha256StreamingFrames);

}  // namespace
