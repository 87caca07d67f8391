// A known person for the developer tool's meeting: the store an older version of the app left behind, holding one
// voice profile made by the diarizer from a voice of the meeting. The app moves it to a person with a voiceprint when
// it first opens the store, so the meeting's diarizer is seeded with that voice and names its speaker after the
// person: the speaker arrives linked, as a returning voice does.
//
//   auto written = known_voice::write_older_store(store, {.name = "Ann", .voice = "slt"}, diarizer, cache_dir);
//
// Thread rule: a function of its arguments; flite and the diarizer run as children of the calling thread.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace halvet::loopback_peers::known_voice {

struct Person {
    std::string name;
    std::string voice;  // a flite voice of the meeting
};

// "Ann=slt" as a person; none without a name or a voice.
Result<Person> parse(std::string_view argument);

// The model space the diarizer program files its voiceprints under: the app's default engine and embedding model.
inline constexpr std::string_view kModelSpace = "campplus-zh-192";
inline constexpr int kDims = 192;

// Writes the older store at `store`; refuses a store that already exists, since the app moves profiles only once.
Result<std::filesystem::path> write_older_store(const std::filesystem::path& store, const Person& person,
                                                const std::filesystem::path& diarizer,
                                                const std::filesystem::path& cache_dir);

}  // namespace halvet::loopback_peers::known_voice
