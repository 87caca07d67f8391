// Where two voices sound at once. Where a change of voice means it: inside one stretch of speech, between chunks that
// hold no pause long enough for a turn to end, the second voice began before the first ended. And where no change
// shows, because one voice is heard throughout and the other only under it: a window with many more frames that hold a
// second voice (second_voice.h) than its speaker's windows usually have. Pure functions.
//
//   const auto changes = overlapping_changes(places, voices, true);   // i: between chunk i and i + 1
//   if (holds_second_voice(share, typical_share_of_its_speaker)) { ... }
//
// Thread rule: no shared state; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A window holds a second voice when its share of loud frames with one is this many times its speaker's typical
// share, and at least this much above it: voices differ in how much of a remainder their own changes leave.
inline constexpr double kSecondVoiceRatio = 1.8;
inline constexpr double kSecondVoiceExcess = 0.05;

bool holds_second_voice(double share, double typical_share);

// Of `changes` (overlapping_changes), those where the window on either side holds at least its voice's usual share of
// second-voice frames (`usual`, per chunk as `shares`): where both hold less, one voice moved, its pitch falling at the
// end of a sentence, say. A chunk whose voice has no usual share yet keeps the change.
std::vector<std::size_t> changes_heard_over(std::vector<std::size_t> changes, std::span<const double> shares,
                                            std::span<const std::optional<double>> usual);

// A voice's usual share is settled once this many of its windows stand behind it.
inline constexpr std::size_t kSettledShareWindows = 8;
// The usual share of a voice's windows at the end: the mean of `settled` (its windows judged against a settled share,
// which mixtures among its first windows did not shape) when there are kFewestUsualShareWindows of them, else of
// `all`; none when `all` is shorter still.
inline constexpr std::size_t kFewestUsualShareWindows = 4;
std::optional<double> usual_second_voice_share(std::span<const double> settled, std::span<const double> all);

// The changes of voice that are two voices at once, as the index of the chunk before each, in order.
std::vector<std::size_t> overlapping_changes(std::span<const ChunkPlace> chunks, std::span<const std::uint32_t> voices,
                                             bool settled_only);

}  // namespace halvet::sidecar
