// Where a change of voice means two voices at once: inside one stretch of speech, between chunks that hold no
// pause long enough for a turn to end, the second voice began before the first ended. Pure functions of the chunks'
// places and the voice each is given.
//
//   const auto changes = overlapping_changes(places, voices, true);   // i: between chunk i and i + 1
//
// Thread rule: no shared state; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::sidecar {

// A pause this long (200 ms) inside the chunks around a change is the end of a turn, not a voice over another.
inline constexpr std::uint32_t kTurnPauseFrames = 20;
// With `settled_only`, both voices hold for this many chunks on either side of the change: one voice grouped too
// strictly parts back and forth.
inline constexpr std::size_t kSettledVoiceChunks = 2;

struct ChunkPlace {
    std::uint64_t stretch = 0;  // which stretch of speech
    std::uint32_t longest_pause_frames = 0;
};

// The changes of voice that are two voices at once, as the index of the chunk before each, in order.
std::vector<std::size_t> overlapping_changes(std::span<const ChunkPlace> chunks, std::span<const std::uint32_t> voices,
                                             bool settled_only);

}  // namespace halvet::sidecar
