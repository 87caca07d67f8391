#include "diarization/sidecar/speaker_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace halvet::sidecar {
namespace {

std::vector<float> point(std::mt19937& random, const std::vector<double>& centre, double spread) {
    std::normal_distribution<double> noise(0.0, spread);
    std::vector<float> out;
    for (const double c : centre) {
        out.push_back(static_cast<float>(c + noise(random)));
    }
    return out;
}

EmbeddingMoments single(const std::vector<float>& embedding) {
    EmbeddingMoments set;
    set.add(embedding);
    return set;
}

// The definition itself: the weighted squared difference, averaged over every pair across the two sets.
double pairwise_mean(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
                     const DimensionWeights& w) {
    double sum = 0.0;
    for (const auto& x : a) {
        for (const auto& y : b) {
            for (std::size_t j = 0; j < w.size(); ++j) {
                const double d = static_cast<double>(x[j]) - y[j];
                sum += w[j] * d * d;
            }
        }
    }
    return sum / static_cast<double>(a.size() * b.size());
}

// Greedy average linkage the slow way: join the closest two groups while they lie within the limit.
std::vector<std::size_t> greedy_groups(const std::vector<std::vector<float>>& points, const DimensionWeights& w,
                                       double max_distance) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < points.size(); ++i) {
        groups.push_back({i});
    }
    auto members = [&](const std::vector<std::size_t>& g) {
        std::vector<std::vector<float>> out;
        for (const std::size_t i : g) {
            out.push_back(points[i]);
        }
        return out;
    };
    while (groups.size() > 1) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t a = 0;
        std::size_t b = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            for (std::size_t j = i + 1; j < groups.size(); ++j) {
                const double d = pairwise_mean(members(groups[i]), members(groups[j]), w);
                if (d < best) {
                    best = d;
                    a = i;
                    b = j;
                }
            }
        }
        if (best > max_distance) {
            break;
        }
        groups[a].insert(groups[a].end(), groups[b].begin(), groups[b].end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(b));
    }
    std::vector<std::size_t> label(points.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::size_t i : groups[g]) {
            label[i] = g;
        }
    }
    return label;
}

// Two labelings name the same partition.
bool same_partition(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
    std::map<std::size_t, std::size_t> forward;
    std::map<std::size_t, std::size_t> backward;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (forward.emplace(a[i], b[i]).first->second != b[i] || backward.emplace(b[i], a[i]).first->second != a[i]) {
            return false;
        }
    }
    return true;
}

TEST(LinkageDistanceTest, MomentsGiveTheMeanOverEveryPairOfTheTwoSets) {
    std::mt19937 random(3);
    const DimensionWeights w = {1.0, 0.5, 0.0, 2.0};
    std::vector<std::vector<float>> a;
    std::vector<std::vector<float>> b;
    for (int i = 0; i < 5; ++i) {
        a.push_back(point(random, {0, 1, 2, 3}, 0.5));
    }
    for (int i = 0; i < 3; ++i) {
        b.push_back(point(random, {1, 1, -2, 3}, 0.8));
    }
    EmbeddingMoments ma;
    EmbeddingMoments mb;
    for (const auto& x : a) {
        ma.add(x);
    }
    for (const auto& y : b) {
        mb.add(y);
    }
    EXPECT_NEAR(linkage_distance(ma, mb, w), pairwise_mean(a, b, w), 1e-9);
    // Within one set: the mean over its own pairs, a point with itself included.
    EXPECT_NEAR(linkage_distance(ma, ma, w), pairwise_mean(a, a, w), 1e-9);
    // Adding then removing a point leaves the moments as they were.
    EmbeddingMoments grown = ma;
    grown.add(b.front());
    grown.remove(b.front());
    EXPECT_NEAR(linkage_distance(grown, mb, w), linkage_distance(ma, mb, w), 1e-9);
}

TEST(AverageLinkageTest, GroupsMatchTheGreedyClosestPairOrder) {
    // Blobs of different spread at different distances, so that the cut falls inside the dendrogram, not only
    // between obvious groups.
    const DimensionWeights w = {1.0, 1.0, 0.5};
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::vector<std::vector<float>> points;
        const std::vector<std::vector<double>> centres = {{0, 0, 0}, {3, 0, 0}, {0, 4, 1}, {1.5, 1.5, 0}};
        std::uniform_int_distribution<std::size_t> pick(0, centres.size() - 1);
        for (int i = 0; i < 40; ++i) {
            points.push_back(point(random, centres[pick(random)], 0.7));
        }
        std::vector<EmbeddingMoments> sets;
        for (const auto& p : points) {
            sets.push_back(single(p));
        }
        for (const double limit : {0.5, 2.0, 5.0, 9.0, 30.0}) {
            const auto fast = group_by_average_linkage(sets, w, limit);
            EXPECT_TRUE(same_partition(fast, greedy_groups(points, w, limit))) << "seed " << seed << " limit " << limit;
        }
    }
}

TEST(AverageLinkageTest, GroupsAreNumberedByTheirFirstMemberAndWeighByTheirCount) {
    const DimensionWeights w = {1.0};
    // A heavy set at 0 (ten points) and single points at 0.9 and 3: the point at 0.9 joins the heavy set, whose
    // spread it is measured against, while 3 stays alone.
    EmbeddingMoments heavy;
    for (int i = 0; i < 10; ++i) {
        heavy.add(std::vector<float>{i % 2 == 0 ? -0.2f : 0.2f});
    }
    const std::vector<EmbeddingMoments> sets = {single({3.0f}), heavy, single({0.9f})};
    EXPECT_EQ(group_by_average_linkage(sets, w, 1.5), (std::vector<std::size_t>{0, 1, 1}));
    EXPECT_EQ(group_by_average_linkage(sets, w, 0.0), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(group_by_average_linkage({}, w, 1.0), (std::vector<std::size_t>{}));
    EXPECT_EQ(group_by_average_linkage({single({1.0f})}, w, 1.0), (std::vector<std::size_t>{0}));
}

TEST(SimilarityTest, OneUpToTheSameVoiceDistanceThenFallingAndInvertible) {
    EXPECT_DOUBLE_EQ(similarity(0.0, 0.1), 1.0);
    EXPECT_DOUBLE_EQ(similarity(0.1, 0.1), 1.0);
    double previous = 1.0;
    for (double d = 0.12; d < 1.0; d += 0.05) {
        const double s = similarity(d, 0.1);
        EXPECT_LT(s, previous) << d;
        previous = s;
        EXPECT_NEAR(distance_at_similarity(s, 0.1), d, 1e-9) << d;
    }
    // Measured against the recording's own same-voice distance: twice the noise, twice the distance.
    EXPECT_NEAR(distance_at_similarity(0.6, 0.2), 2.0 * distance_at_similarity(0.6, 0.1), 1e-12);
    EXPECT_GT(distance_at_similarity(0.45, 0.1), distance_at_similarity(0.8, 0.1));
}

TEST(SameVoiceDistanceTest, TheMedianWithThePriorStandingInForAFew) {
    EXPECT_DOUBLE_EQ(typical_same_voice_distance({}, 0.075), 0.075);
    // Two observations cannot outvote the prior; many can, and one wild value moves nothing.
    EXPECT_DOUBLE_EQ(typical_same_voice_distance({0.2, 0.2}, 0.075), 0.075);
    std::vector<double> many(20, 0.05);
    many.push_back(9.0);
    EXPECT_DOUBLE_EQ(typical_same_voice_distance(many, 0.075), 0.05);
}

}  // namespace
}  // namespace halvet::sidecar
