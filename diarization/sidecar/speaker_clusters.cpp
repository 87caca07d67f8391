#include "diarization/sidecar/speaker_clusters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace halvet::sidecar {

namespace {

// How far past the same-voice distance similarity falls to 1/e, in units of the same-voice distance.
constexpr double kExcessScale = 2.6;
// The prior counts as this many observed distances.
constexpr std::size_t kPriorWeight = 5;

// A set reduced to what the distance needs: its weighted mean and its weighted mean square.
struct Reduced {
    std::vector<double> mean;  // mean * sqrt(weight) per dimension
    double square = 0.0;       // sum over dimensions of weight * squares / count
};

Reduced reduce(const EmbeddingMoments& set, const DimensionWeights& weights) {
    // Dimensions of weight zero are left out: they add nothing to a distance.
    Reduced out;
    out.mean.reserve(weights.size());
    for (std::size_t j = 0; j < weights.size(); ++j) {
        if (weights[j] <= 0.0) {
            continue;
        }
        const double mean = set.sum[j] / set.count;
        out.mean.push_back(mean * std::sqrt(weights[j]));
        out.square += weights[j] * set.squares[j] / set.count;
    }
    return out;
}

double distance(const Reduced& a, const Reduced& b) {
    double dot = 0.0;
    for (std::size_t j = 0; j < a.mean.size(); ++j) {
        dot += a.mean[j] * b.mean[j];
    }
    return std::max(0.0, a.square + b.square - 2.0 * dot);
}

// Index into the upper triangle of an n x n matrix, i < j.
std::size_t pair_index(std::size_t n, std::size_t i, std::size_t j) {
    return i * n - i * (i + 1) / 2 + (j - i - 1);
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

void EmbeddingMoments::add(std::span<const float> embedding) {
    if (sum.empty()) {
        sum.assign(embedding.size(), 0.0);
        squares.assign(embedding.size(), 0.0);
    }
    for (std::size_t j = 0; j < embedding.size(); ++j) {
        sum[j] += embedding[j];
        squares[j] += static_cast<double>(embedding[j]) * embedding[j];
    }
    count += 1.0;
}

void EmbeddingMoments::add(const EmbeddingMoments& other) {
    if (other.empty()) {
        return;
    }
    if (sum.empty()) {
        *this = other;
        return;
    }
    for (std::size_t j = 0; j < sum.size(); ++j) {
        sum[j] += other.sum[j];
        squares[j] += other.squares[j];
    }
    count += other.count;
}

void EmbeddingMoments::remove(std::span<const float> embedding) {
    for (std::size_t j = 0; j < embedding.size() && j < sum.size(); ++j) {
        sum[j] -= embedding[j];
        squares[j] -= static_cast<double>(embedding[j]) * embedding[j];
    }
    count -= 1.0;
}

double linkage_distance(const EmbeddingMoments& a, const EmbeddingMoments& b, const DimensionWeights& weights) {
    return distance(reduce(a, weights), reduce(b, weights));
}

double similarity(double distance, double same_voice_distance) {
    const double excess = std::max(0.0, distance / std::max(same_voice_distance, 1e-12) - 1.0) / kExcessScale;
    return std::exp(-excess * excess);
}

double distance_at_similarity(double similarity, double same_voice_distance) {
    const double excess = kExcessScale * std::sqrt(-std::log(std::clamp(similarity, 1e-9, 1.0)));
    return same_voice_distance * (1.0 + excess);
}

double typical_same_voice_distance(std::vector<double> distances, double prior) {
    distances.insert(distances.end(), kPriorWeight, prior);
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    return *middle;
}

std::vector<std::size_t> group_by_average_linkage(const std::vector<EmbeddingMoments>& sets,
                                                  const DimensionWeights& weights, double max_distance,
                                                  const std::function<bool(std::size_t, std::size_t)>& apart) {
    const std::size_t n = sets.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    if (n > 1) {
        std::vector<Reduced> reduced;
        reduced.reserve(n);
        for (const auto& set : sets) {
            reduced.push_back(reduce(set, weights));
        }
        std::vector<float> d(n * (n - 1) / 2);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                // Infinity stays infinite through every average, so a group never takes in a set kept apart from
                // one of its members.
                d[pair_index(n, i, j)] = apart && apart(i, j) ? std::numeric_limits<float>::infinity()
                                                              : static_cast<float>(distance(reduced[i], reduced[j]));
            }
        }
        reduced.clear();
        auto at = [&](std::size_t i, std::size_t j) -> float& {
            return i < j ? d[pair_index(n, i, j)] : d[pair_index(n, j, i)];
        };
        std::vector<double> size(n);
        for (std::size_t i = 0; i < n; ++i) {
            size[i] = sets[i].count;
        }
        std::vector<bool> active(n, true);
        std::size_t remaining = n;
        // Nearest-neighbour chain: average linkage is reducible, so the merges it finds are those of the greedy
        // closest-pair order, and cutting at `max_distance` gives the same groups.
        std::vector<std::size_t> chain;
        while (remaining > 1) {
            if (chain.empty()) {
                chain.push_back(
                    static_cast<std::size_t>(std::find(active.begin(), active.end(), true) - active.begin()));
            }
            const std::size_t a = chain.back();
            const std::size_t previous = chain.size() > 1 ? chain[chain.size() - 2] : n;
            std::size_t best = previous;
            float best_distance = previous < n ? at(a, previous) : std::numeric_limits<float>::infinity();
            for (std::size_t k = 0; k < n; ++k) {
                if (k == a || !active[k]) {
                    continue;
                }
                const float dk = at(a, k);
                if (dk < best_distance) {
                    best_distance = dk;
                    best = k;
                }
            }
            if (best == n) {
                // Everything left is kept apart from a: it joins nothing.
                chain.pop_back();
                active[a] = false;
                --remaining;
                continue;
            }
            if (best != previous) {
                chain.push_back(best);
                continue;
            }
            // a and previous are each other's nearest: merge previous into a.
            chain.pop_back();
            chain.pop_back();
            const std::size_t b = previous;
            if (best_distance <= max_distance) {
                parent[find_root(parent, b)] = find_root(parent, a);
            }
            for (std::size_t k = 0; k < n; ++k) {
                if (k == a || k == b || !active[k]) {
                    continue;
                }
                at(a, k) = static_cast<float>((size[a] * at(a, k) + size[b] * at(b, k)) / (size[a] + size[b]));
            }
            size[a] += size[b];
            active[b] = false;
            --remaining;
        }
    }
    std::vector<std::size_t> group(n);
    std::vector<std::size_t> number_of_root(n, n);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = find_root(parent, i);
        if (number_of_root[root] == n) {
            number_of_root[root] = next++;
        }
        group[i] = number_of_root[root];
    }
    return group;
}

}  // namespace halvet::sidecar
