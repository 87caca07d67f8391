#include "diarization/sidecar/live_diarizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace halvet::sidecar {

namespace {

constexpr std::uint32_t kStrongLoudFrames = 50;  // half a second of speech founds a speaker
// Regrouping costs the square of the chunks kept: it runs after 12 new strong chunks (about 9 s of speech), or
// after an eighth more than are kept, whichever is later, so its cost per second of audio stays flat.
constexpr std::size_t kRegroupEvery = 12;
constexpr std::size_t kRegroupShare = 8;
constexpr double kFewestGroupChunks = 4.0;  // a group of fewer strong chunks is noise, not a voice
constexpr double kSmallestSpread = 1e-3;
constexpr std::size_t kRecentChunks = 256;  // what a live decision judges the same-voice distance on
constexpr double kSameVoicePrior = 0.075;
constexpr std::size_t kFullWeightCoefficients = 12;
constexpr double kLifterDecay = 2.0;
constexpr double kPitchWeight = 1.0;

}  // namespace

LiveDiarizer::LiveDiarizer(const LiveDiarizerConfig& config)
    : m_config(config),
      m_vad(config.sample_rate),
      m_cepstra(config.sample_rate, std::max<std::size_t>(config.embedding_dims / 4, 2) - 1),
      m_windows(2 * (m_cepstra.coefficients() + 1)),
      m_vad_frame_samples(std::max<std::size_t>(config.sample_rate / VoiceActivityDetector::kFramesPerSecond, 1)) {
    const std::size_t features = 2 * (m_cepstra.coefficients() + 1);
    m_spread_sum.assign(features, 0.0);
    m_spread_count.assign(features, 0.0);
    m_stats_sum.assign(2 * features, 0.0);
    m_stats_count.assign(2 * features, 0.0);
}

void LiveDiarizer::push(std::span<const std::int16_t> samples, std::vector<DiarizerLine>& out) {
    // The detector runs first: its 20 ms decisions are always ahead of the cepstra they gate.
    m_loud_scratch.clear();
    m_vad.push(samples, m_loud_scratch);
    m_loud.insert(m_loud.end(), m_loud_scratch.begin(), m_loud_scratch.end());
    m_cepstra.push(samples, [this](std::span<const float> cepstra, float log_pitch) { on_frame(cepstra, log_pitch); });
    for (auto& chunk : m_ready) {
        on_chunk(std::move(chunk), out);
    }
    m_ready.clear();
}

void LiveDiarizer::finish(std::vector<DiarizerLine>& out) {
    m_windows.finish(m_ready);
    for (auto& chunk : m_ready) {
        on_chunk(std::move(chunk), out);
    }
    m_ready.clear();
    if (!m_chunks.empty()) {
        regroup(out);
    }
}

void LiveDiarizer::on_frame(std::span<const float> cepstra, float log_pitch) {
    const std::size_t k = cepstra.size() + 1;
    std::vector<float> values;
    if (m_recent.size() == 5) {
        values = std::move(m_recent.front());
        m_recent.pop_front();
    }
    values.assign(cepstra.begin(), cepstra.end());
    values.push_back(log_pitch);
    if (m_recent.empty()) {
        // The first frame stands in for the two before it.
        m_recent.assign(2, values);
    }
    m_recent.push_back(std::move(values));
    if (m_recent.size() < 5) {
        return;
    }
    // The frame two back, with its deltas over two frames each side (NaN where an unvoiced frame takes part).
    const auto& r = m_recent;
    m_features.resize(2 * k);
    for (std::size_t i = 0; i < k; ++i) {
        m_features[i] = r[2][i];
        m_features[k + i] = ((r[3][i] - r[1][i]) + 2.0f * (r[4][i] - r[0][i])) / 10.0f;
    }
    const std::uint64_t frame = m_frames_seen++;
    const std::uint64_t centre_sample =
        frame * m_cepstra.hop_samples() + m_config.sample_rate * CepstrumExtractor::kFrameMs / 2000;
    const std::uint64_t vad_frame = centre_sample / m_vad_frame_samples;
    while (m_loud_base < vad_frame && !m_loud.empty()) {
        m_loud.pop_front();
        ++m_loud_base;
    }
    const bool loud =
        vad_frame >= m_loud_base && vad_frame - m_loud_base < m_loud.size() && m_loud[vad_frame - m_loud_base];
    m_windows.push(m_features, loud, m_ready);
}

void LiveDiarizer::on_chunk(SpeechChunk found, std::vector<DiarizerLine>& out) {
    Chunk chunk;
    chunk.start_ms = frame_ms(found.start_frame);
    chunk.end_ms = frame_ms(found.end_frame);
    chunk.stretch = found.stretch;
    if (found.continues_previous) {
        if (m_chunks.empty()) {
            return;
        }
        chunk.speaker = m_chunks.back().speaker;
    } else {
        const bool whole = complete(found.stats);
        chunk.strong = whole && found.loud_frames >= kStrongLoudFrames;
        chunk.speaker = decide(found.stats, chunk.strong);
        Speaker& speaker = m_speakers[chunk.speaker];
        if (chunk.strong || speaker.all.empty()) {
            speaker.all.add(found.stats);
        }
        chunk.embedding = std::move(found.stats);
    }
    out.push_back(SpeakerLine{chunk.start_ms, chunk.end_ms, speaker_name(chunk.speaker)});
    const bool strong = chunk.strong;
    m_chunks.push_back(std::move(chunk));
    merge_alike(out);
    if (strong) {
        ++m_strong_kept;
    }
    if (strong && ++m_strong_since_regroup >= std::max(kRegroupEvery, m_strong_kept / kRegroupShare)) {
        regroup(out);
    }
    if (m_chunks.size() > std::max<std::size_t>(m_config.kept_chunks, 1)) {
        retire_oldest();
    }
}

bool LiveDiarizer::complete(std::vector<float>& stats) {
    const std::size_t features = m_spread_sum.size();
    bool whole = true;
    for (std::size_t j = 0; j < stats.size(); ++j) {
        if (std::isnan(stats[j])) {
            whole = false;
            stats[j] = m_stats_count[j] > 0.0 ? static_cast<float>(m_stats_sum[j] / m_stats_count[j]) : 0.0f;
            continue;
        }
        m_stats_sum[j] += stats[j];
        m_stats_count[j] += 1.0;
        if (j >= features) {
            m_spread_sum[j - features] += stats[j];
            m_spread_count[j - features] += 1.0;
        }
    }
    return whole;
}

std::uint32_t LiveDiarizer::decide(const std::vector<float>& embedding, bool strong) {
    EmbeddingMoments single;
    single.add(embedding);
    const DimensionWeights w = weights();
    std::uint32_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& [id, speaker] : m_speakers) {
        if (speaker.all.empty()) {
            continue;
        }
        const double d = linkage_distance(single, speaker.all, w);
        if (d < best_distance) {
            best_distance = d;
            best = id;
        }
    }
    const std::size_t recent = m_chunks.size() > kRecentChunks ? m_chunks.size() - kRecentChunks : 0;
    if (best != 0 && (best_distance <= max_distance(w, recent) || !strong)) {
        return best;
    }
    const std::uint32_t id = m_next_speaker++;
    m_speakers[id];
    return id;
}

void LiveDiarizer::merge_alike(std::vector<DiarizerLine>& out) {
    while (m_speakers.size() > 1) {
        const DimensionWeights w = weights();
        double best_distance = std::numeric_limits<double>::infinity();
        std::uint32_t keep = 0;
        std::uint32_t absorb = 0;
        for (auto a = m_speakers.begin(); a != m_speakers.end(); ++a) {
            for (auto b = std::next(a); b != m_speakers.end(); ++b) {
                if (a->second.all.empty() || b->second.all.empty()) {
                    continue;
                }
                const double d = linkage_distance(a->second.all, b->second.all, w);
                if (d < best_distance) {
                    best_distance = d;
                    // The speaker heard more keeps its name; on a tie the older one.
                    const bool a_keeps = a->second.all.count >= b->second.all.count;
                    keep = a_keeps ? a->first : b->first;
                    absorb = a_keeps ? b->first : a->first;
                }
            }
        }
        const std::size_t recent = m_chunks.size() > kRecentChunks ? m_chunks.size() - kRecentChunks : 0;
        if (keep == 0 || best_distance > max_distance(w, recent)) {
            return;
        }
        std::vector<std::uint32_t> before;
        before.reserve(m_chunks.size());
        for (auto& chunk : m_chunks) {
            before.push_back(chunk.speaker);
            if (chunk.speaker == absorb) {
                chunk.speaker = keep;
            }
        }
        Speaker& kept = m_speakers[keep];
        kept.all.add(m_speakers[absorb].all);
        kept.retired.add(m_speakers[absorb].retired);
        m_speakers.erase(absorb);
        relabel_changed(before, out);
    }
}

namespace {

// The groups of the regrouped sets: each set's final group, with the groups too small to be a voice folded away.
struct SetGroups {
    std::size_t count = 0;
    std::vector<std::size_t> of_set;
    std::vector<bool> real;                 // groups that keep their sets
    std::vector<EmbeddingMoments> moments;  // of each group as the linkage formed it
};

// The real group nearest `set`; `groups.count` when there is none.
std::size_t nearest_real_group(const EmbeddingMoments& set, const SetGroups& groups, const DimensionWeights& w) {
    std::size_t best = groups.count;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < groups.count; ++g) {
        if (!groups.real[g]) {
            continue;
        }
        const double d = linkage_distance(set, groups.moments[g], w);
        if (d < best_distance) {
            best_distance = d;
            best = g;
        }
    }
    return best;
}

// Groups of fewer than kFewestGroupChunks give their sets to the nearest real group; when no group is that large,
// every group is kept.
SetGroups fold_small_groups(const std::vector<EmbeddingMoments>& sets, const std::vector<std::size_t>& group,
                            const DimensionWeights& w) {
    SetGroups groups;
    for (const std::size_t g : group) {
        groups.count = std::max(groups.count, g + 1);
    }
    groups.moments.resize(groups.count);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        groups.moments[group[s]].add(sets[s]);
    }
    groups.real.assign(groups.count, true);
    std::size_t real = 0;
    for (std::size_t g = 0; g < groups.count; ++g) {
        groups.real[g] = groups.moments[g].count >= kFewestGroupChunks;
        real += groups.real[g] ? 1 : 0;
    }
    if (real == 0) {
        std::fill(groups.real.begin(), groups.real.end(), true);
    }
    groups.of_set.resize(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
        groups.of_set[s] = groups.real[group[s]] ? group[s] : nearest_real_group(sets[s], groups, w);
    }
    return groups;
}

// Each group keeps the name that most of its chunks had, the heaviest overlaps choosing first; a group whose names
// were all taken gets 0.
std::vector<std::uint32_t> inherited_names(const SetGroups& groups, const std::vector<EmbeddingMoments>& sets,
                                           const std::vector<std::uint32_t>& owner) {
    std::map<std::pair<std::size_t, std::uint32_t>, double> overlap;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        overlap[{groups.of_set[s], owner[s]}] += sets[s].count;
    }
    std::vector<std::tuple<double, std::size_t, std::uint32_t>> pairs;
    for (const auto& [key, weight] : overlap) {
        pairs.emplace_back(weight, key.first, key.second);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) {
            return std::get<0>(a) > std::get<0>(b);
        }
        return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
    });
    std::vector<std::uint32_t> name_of_group(groups.count, 0);
    std::map<std::uint32_t, bool> name_taken;
    for (const auto& [weight, g, id] : pairs) {
        if (name_of_group[g] == 0 && !name_taken[id]) {
            name_of_group[g] = id;
            name_taken[id] = true;
        }
    }
    return name_of_group;
}

}  // namespace

void LiveDiarizer::regroup(std::vector<DiarizerLine>& out) {
    m_strong_since_regroup = 0;
    // What is grouped: every kept strong chunk, and each speaker's retired chunks as one set.
    std::vector<EmbeddingMoments> sets;
    std::vector<std::size_t> set_of_chunk(m_chunks.size(), std::numeric_limits<std::size_t>::max());
    std::vector<std::uint32_t> owner;  // the speaker that held each set before
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (m_chunks[i].strong) {
            set_of_chunk[i] = sets.size();
            sets.emplace_back().add(m_chunks[i].embedding);
            owner.push_back(m_chunks[i].speaker);
        }
    }
    const std::size_t chunk_sets = sets.size();
    for (const auto& [id, speaker] : m_speakers) {
        if (!speaker.retired.empty()) {
            sets.push_back(speaker.retired);
            owner.push_back(id);
        }
    }
    if (sets.empty()) {
        return;
    }
    const DimensionWeights w = weights();
    const SetGroups groups = fold_small_groups(sets, group_by_average_linkage(sets, w, max_distance(w, 0)), w);
    std::vector<EmbeddingMoments> final_moments(groups.count);
    std::vector<EmbeddingMoments> final_retired(groups.count);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        final_moments[groups.of_set[s]].add(sets[s]);
        if (s >= chunk_sets) {
            final_retired[groups.of_set[s]].add(sets[s]);
        }
    }

    // Each group keeps the name most of its chunks had; the rest get new names.
    std::vector<std::uint32_t> name_of_group = inherited_names(groups, sets, owner);
    std::map<std::uint32_t, Speaker> speakers;
    for (std::size_t g = 0; g < groups.count; ++g) {
        if (final_moments[g].empty()) {
            continue;
        }
        if (name_of_group[g] == 0) {
            name_of_group[g] = m_next_speaker++;
        }
        speakers[name_of_group[g]] = Speaker{std::move(final_moments[g]), std::move(final_retired[g])};
    }

    std::vector<std::uint32_t> before;
    before.reserve(m_chunks.size());
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        before.push_back(chunk.speaker);
        if (set_of_chunk[i] < chunk_sets) {
            chunk.speaker = name_of_group[groups.of_set[set_of_chunk[i]]];
        } else if (!chunk.embedding.empty()) {
            EmbeddingMoments single;
            single.add(chunk.embedding);
            chunk.speaker = name_of_group[nearest_real_group(single, groups, w)];
        } else if (i > 0) {
            chunk.speaker = m_chunks[i - 1].speaker;
        }
    }
    m_speakers = std::move(speakers);
    relabel_changed(before, out);
}

void LiveDiarizer::retire_oldest() {
    Chunk& oldest = m_chunks.front();
    if (oldest.strong) {
        m_speakers[oldest.speaker].retired.add(oldest.embedding);
        --m_strong_kept;
    }
    m_chunks.pop_front();
}

void LiveDiarizer::relabel_changed(const std::vector<std::uint32_t>& before, std::vector<DiarizerLine>& out) {
    for (std::size_t i = 0; i < m_chunks.size();) {
        if (before[i] == m_chunks[i].speaker) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < m_chunks.size() && before[last + 1] != m_chunks[last + 1].speaker &&
               m_chunks[last + 1].speaker == m_chunks[i].speaker) {
            ++last;
        }
        out.push_back(RelabelLine{m_chunks[i].start_ms, m_chunks[last].end_ms, speaker_name(m_chunks[i].speaker)});
        i = last + 1;
    }
}

DimensionWeights LiveDiarizer::weights() const {
    // The embedding holds, per feature (the cepstra, then the log pitch) and per delta, a mean and a spread. Low
    // cepstra carry the shape of the vocal tract; high ones follow the harmonics and the phrasing, which vary within
    // one voice, so they count less and less past the twelfth. The mean of a delta over 1.5 s is close to zero for
    // every voice and is not compared. Each dimension is measured in units of the recording's spread of its
    // feature within a window, and the weights sum to one, so the distance does not depend on the embedding's
    // length.
    const std::size_t features = m_spread_sum.size();
    const std::size_t k = features / 2;
    // Blocks in the embedding's order: feature means, delta means, feature spreads, delta spreads.
    constexpr std::array<double, 4> kBlockWeight = {1.0, 0.0, 0.5, 0.5};
    DimensionWeights w(2 * features, 0.0);
    double total = 0.0;
    for (std::size_t block = 0; block < 4; ++block) {
        for (std::size_t i = 0; i < k; ++i) {
            const bool pitch = i + 1 == k;
            const double lifter = pitch ? kPitchWeight
                                  : i < kFullWeightCoefficients
                                      ? 1.0
                                      : std::exp(-static_cast<double>(i + 1 - kFullWeightCoefficients) / kLifterDecay);
            w[block * k + i] = kBlockWeight[block] * lifter;
            total += w[block * k + i];
        }
    }
    for (std::size_t j = 0; j < w.size(); ++j) {
        const std::size_t feature = j % features;
        const double spread = m_spread_count[feature] > 0.0
                                  ? std::max(m_spread_sum[feature] / m_spread_count[feature], kSmallestSpread)
                                  : 1.0;
        w[j] /= total * spread * spread;
    }
    return w;
}

double LiveDiarizer::max_distance(const DimensionWeights& weights, std::size_t first) const {
    // Chunks two apart in one stretch of speech have windows that touch without overlapping, and nearly always
    // one voice.
    std::vector<double> distances;
    for (std::size_t i = first; i + 2 < m_chunks.size(); ++i) {
        const Chunk& a = m_chunks[i];
        const Chunk& b = m_chunks[i + 2];
        if (a.strong && b.strong && a.stretch == b.stretch) {
            EmbeddingMoments one;
            one.add(a.embedding);
            EmbeddingMoments other;
            other.add(b.embedding);
            distances.push_back(linkage_distance(one, other, weights));
        }
    }
    const double same_voice = typical_same_voice_distance(std::move(distances), kSameVoicePrior);
    return distance_at_similarity(m_config.threshold, same_voice);
}

std::uint64_t LiveDiarizer::frame_ms(std::uint64_t frame) const {
    return frame * m_cepstra.hop_samples() * 1000 / m_config.sample_rate;
}

std::string LiveDiarizer::speaker_name(std::uint32_t speaker) {
    return fmt::format("speaker-{}", speaker);
}

}  // namespace halvet::sidecar
