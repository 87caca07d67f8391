// Pairs of meetings for the diarizer's voiceprints: the enrolled voices speak in a first meeting, then with other
// sentences in a second one that strangers join. The first meeting's exported voices become stored voiceprints (the
// ids the store gives them, "vp-{person}-{voiceprint}"), which seed the second; the outcome says which voices the
// second meeting named after a voiceprint.
//
//   auto pair = testing::make_voice_pair(7, cache);                 // seed 7: its voices, sentences and levels
//   auto outcome = testing::run_voice_pair(halvet::testing::diarizer_onnx_path(), *pair, work_dir);
//   outcome->recognised / outcome->enrolled; outcome->strangers_named / outcome->strangers;
//
// Thread rule: functions of their arguments; flite and the program run as children of the calling thread.
#pragma once

#include "base/result.h"
#include "diarization/sidecar/testing/conversation.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace halvet::sidecar::testing {

struct VoicePair {
    std::vector<std::string> enrolled;   // speak in both meetings
    std::vector<std::string> absent;     // enrolled, but not in the second meeting
    std::vector<std::string> strangers;  // only in the second meeting
    Conversation first;
    Conversation second;
};

// From flite's four voices, two or three enrolled and one or two strangers; each meeting has its own sentences. With
// `crosstalk`, that share of the first meeting's turns is followed by the next turn starting 1-2 s before it ends.
Result<VoicePair> make_voice_pair(std::uint32_t seed, const std::filesystem::path& cache_dir, double crosstalk = 0.0);

// The label most of each voice's speech ended with.
std::map<std::string, std::string> label_of_voices(const Conversation& conversation,
                                                   const std::vector<DiarizerLine>& lines);
// The voice that most of each label's speech was: whose voiceprint a person would link that speaker to.
std::map<std::string, std::string> voice_of_labels(const Conversation& conversation,
                                                   const std::vector<DiarizerLine>& lines);

struct PairOutcome {
    std::size_t enrolled = 0;    // enrolled voices heard in the second meeting
    std::size_t recognised = 0;  // of them, named after their own voiceprint
    std::size_t strangers = 0;
    std::size_t strangers_named = 0;  // given any voiceprint's id
    std::string second_stderr;
};

// Runs the first meeting with "--profiles-out", stores each exported voice as the voiceprint of the person whose
// voice most of that speaker's speech was, and runs the second meeting with them as "--known-speakers".
Result<PairOutcome> run_voice_pair(const std::filesystem::path& program, const VoicePair& pair,
                                   const std::filesystem::path& work_dir);

// Person ids of the voices in the seeds run_voice_pair writes: 1 for awb, 2 rms, 3 slt, 4 kal16.
std::int64_t person_of_voice(const std::string& voice);

}  // namespace halvet::sidecar::testing
