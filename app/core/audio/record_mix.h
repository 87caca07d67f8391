// The recording mix slot. It starts absent and nothing fills it, so every operation passes the audio through
// untouched; live start, resume, microphone re-arm and session end clear it.
//
//   record_mix::mix(bytes);       // the caller keeps its own frame unchanged
//   record_mix::publish(bytes);
//   record_mix::clear();
//
// Thread-safe: every operation takes the slot's mutex.
#pragma once

#include <cstdint>
#include <span>

namespace halvet::record_mix {

void mix(std::span<const std::uint8_t> bytes);
void publish(std::span<const std::uint8_t> bytes);
void clear();
bool present();

}  // namespace halvet::record_mix
