// A meeting's other side as speech and as the loopback realtime service's script for it: the sentences spoken in
// their voices one after another, and the script that transcribes each sentence while its own speech is heard. One
// source of times for both, so that a client timing its turns by the audio finds each turn over its own voice.
//
//   auto meeting = testing::speak_meeting(numbers_meeting::sentences(), numbers_meeting::kVoices, dir / "voices");
//   testing::write_wav(dir / "conversation.wav", meeting->talk.samples);
//   server->play_on_every_connection(meeting->script);
//
// Thread rule: a function of its arguments; flite runs as a child of the calling thread.
#pragma once

#include "base/result.h"
#include "diarization/sidecar/testing/conversation.h"
#include "testing/openai_realtime_peer.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::testing {

struct SpokenMeeting {
    sidecar::testing::Conversation talk;
    std::vector<openai_script::TimedEvent> script;
};

// Sentence i in voice i; utterances are kept in `cache_dir`.
inline Result<SpokenMeeting> speak_meeting(std::span<const openai_script::Sentence> sentences,
                                           std::span<const std::string_view> voices,
                                           const std::filesystem::path& cache_dir,
                                           const openai_script::Pacing& pacing = {}) {
    std::vector<sidecar::testing::TurnSpec> turns;
    for (std::size_t i = 0; i < sentences.size() && i < voices.size(); ++i) {
        turns.push_back({.voice = std::string(voices[i]), .text = sentences[i].source});
    }
    auto talk = sidecar::testing::make_conversation(turns, cache_dir);
    if (!talk) {
        return err(talk.error());
    }
    constexpr std::size_t kSamplesPerMs = sidecar::testing::kSampleRate / 1000;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const sidecar::testing::ReferenceTurn& turn : talk->turns) {
        ranges.emplace_back(turn.start_ms * kSamplesPerMs, turn.end_ms * kSamplesPerMs);
    }
    const auto heard = openai_script::heard_spans(talk->samples, ranges);
    auto script = openai_script::timeline(sentences.first(turns.size()), heard, pacing);
    return SpokenMeeting{std::move(*talk), std::move(script)};
}

}  // namespace halvet::testing
