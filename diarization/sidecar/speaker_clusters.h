// The arithmetic of telling voices apart: how far one set of speaker embeddings lies from another, and the
// grouping of a recording's embeddings into speakers. Pure functions and plain values.
//
// Distances are average-linkage distances: the mean over every pair (one embedding from each set) of the squared
// difference per dimension, each dimension divided by the recording's scale for it. The moments of a set (count,
// sum, sum of squares) give that mean exactly, so a speaker is compared without keeping its embeddings.
//
// Thread rule: no shared state; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace halvet::sidecar {

// Count, sum and sum of squares per dimension of a set of embeddings.
struct EmbeddingMoments {
    double count = 0.0;
    std::vector<double> sum;
    std::vector<double> squares;

    void add(std::span<const float> embedding);
    void add(const EmbeddingMoments& other);
    void remove(std::span<const float> embedding);
    bool empty() const { return count <= 0.0; }
};

// Per dimension, the weight of a squared difference: one over the square of the recording's spread.
using DimensionWeights = std::vector<double>;

// The average-linkage distance between two non-empty sets.
double linkage_distance(const EmbeddingMoments& a, const EmbeddingMoments& b, const DimensionWeights& weights);

// Similarity in (0, 1] of two sets at `distance`, measured against the distance between two stretches of one
// voice in the same recording: 1 up to that distance, falling as the distance exceeds it. Thresholds compare
// against this, so they hold in a quiet recording and a noisy one alike.
double similarity(double distance, double same_voice_distance);
double distance_at_similarity(double similarity, double same_voice_distance);

// The typical distance between two stretches of one voice: the median of `distances` (each between neighbouring
// stretches of one stretch of speech), with `prior` standing in for a few of them so that the first seconds of a
// recording have a value.
double typical_same_voice_distance(std::vector<double> distances, double prior);

// Groups the sets by average linkage, joining while the closest two lie within `max_distance`. Two sets that
// `apart` names (when given) never end up in one group. Returns the group of each set, numbered 0.. in order of
// each group's first set. Deterministic.
std::vector<std::size_t> group_by_average_linkage(const std::vector<EmbeddingMoments>& sets,
                                                  const DimensionWeights& weights, double max_distance,
                                                  const std::function<bool(std::size_t, std::size_t)>& apart = {});

}  // namespace halvet::sidecar
