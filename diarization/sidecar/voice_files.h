// The files the diarizer reads and writes beside its lines: the voiceprints of known persons ("--known-speakers"),
// the speakers proven distinct ("--cannot-links"), the voices it heard ("--profiles-out") and the state a resumed
// meeting starts from ("--session-clusters", "--session-clusters-out").
//
// A voice is kept as the moments of its embeddings (count, mean, mean square per dimension): "currentEmbedding" is
// the mean the application checks; "halvetEmbeddingChunks" and "halvetEmbeddingSquares" are ours, and come back
// unchanged in the seed of a later meeting.
//
// Thread rule: plain values and pure functions.
#pragma once

#include "base/result.h"
#include "diarization/sidecar/identity_lines.h"
#include "diarization/sidecar/speaker_clusters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::sidecar {

struct KnownVoice {
    std::string own_id;                  // "vp-{person}-{voiceprint}"
    std::optional<std::int64_t> person;  // from the id
    EmbeddingMoments moments;
};

// The seed's voices of `model_space` whose embeddings have `dims` values; others are skipped, each with a note
// for the log. Fails only when the text is not a JSON array.
struct KnownVoices {
    std::vector<KnownVoice> voices;
    std::vector<std::string> skipped;
};
Result<KnownVoices> read_known_voices(std::string_view text, std::string_view model_space, std::size_t dims);

// The pairs of speaker ids ("speaker-1", "speaker-2") that a cannot-link snapshot establishes: its evidence and its
// established decisions.
Result<std::vector<std::pair<std::string, std::string>>> read_cannot_links(std::string_view text);

struct SavedSpeaker {
    std::uint32_t number = 0;
    std::string own_id;  // the id it was reported under after "speaker-": its number, or a known voice's id
    EmbeddingMoments moments;
};

// What a resumed meeting starts from: the speakers so far and the recording's scales.
struct SavedSession {
    std::string model_space;
    std::uint32_t next_speaker = 1;
    std::vector<double> spread_sum;
    std::vector<double> spread_count;
    std::vector<double> stats_sum;
    std::vector<double> stats_count;
    std::vector<SavedSpeaker> speakers;
};

std::string write_session(const SavedSession& session);
// Fails on anything but what write_session wrote for `dims`-value embeddings.
Result<SavedSession> read_session(std::string_view text, std::size_t dims);

struct VoiceProfile {
    std::string own_id;
    EmbeddingMoments moments;
    std::vector<Observation> evidence;
};

// The "--profiles-out" array, one element per voice.
std::string write_profiles(const std::vector<VoiceProfile>& profiles, std::string_view model_space,
                           std::uint64_t origin_ms);

}  // namespace halvet::sidecar
