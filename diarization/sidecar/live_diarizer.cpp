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
// A speaker is held against the known voices once this many strong chunks (about 3 s) shaped it.
constexpr double kFewestIdentityChunks = 4.0;
// A window whose log pitch spreads this many times the recording's typical spread holds two voices at once.
constexpr double kOverlapPitchSpread = 2.5;
// The chunks this far from a change of voice that is two voices at once (voice_overlaps.h) hold both voices and are
// not learned from; the two next to it are the most mixed, and shape no speaker either.
constexpr std::size_t kOverlapReachChunks = 2;
// The regrouping joins at this much more similarity than a live decision: it judges the same-voice distance on
// every window kept, where a live decision in a meeting's first seconds has few and must not split one voice. At
// the live similarity, near voices of one gender merged, and crosstalk joined them in the meeting that enrols them.
constexpr double kStricterRegroup = 0.1;
constexpr double kMostJoinSimilarity = 0.95;
// The share of the regrouping's distance at which voices are told apart to look for overlaps.
constexpr double kStricterGrouping = 0.7;
// A speaker's typical share of second-voice frames is judged on at least this many of its clean windows.
constexpr std::size_t kFewestTypicalChunks = 4;
// Observations behind a suggestion: the longest few.
constexpr std::size_t kSuggestionEvidence = 4;

}  // namespace

LiveDiarizer::LiveDiarizer(const LiveDiarizerConfig& config)
    : m_config(config),
      m_vad(config.sample_rate),
      m_cepstra(config.sample_rate, std::max<std::size_t>(config.embedding_dims / 4, 2) - 1),
      m_windows(2 * (m_cepstra.coefficients() + 1)),
      m_vad_frame_samples(std::max<std::size_t>(config.sample_rate / VoiceActivityDetector::kFramesPerSecond, 1)),
      m_second_voice(config.sample_rate) {
    const std::size_t features = 2 * (m_cepstra.coefficients() + 1);
    m_spread_sum.assign(features, 0.0);
    m_spread_count.assign(features, 0.0);
    m_stats_sum.assign(2 * features, 0.0);
    m_stats_count.assign(2 * features, 0.0);
    for (const auto& [a, b] : config.cannot_links) {
        m_apart.emplace(a, b);
        m_apart.emplace(b, a);
    }
    if (config.resumed) {
        restore(*config.resumed);
    }
}

void LiveDiarizer::restore(const SavedSession& session) {
    if (session.spread_sum.size() != m_spread_sum.size() || session.stats_sum.size() != m_stats_sum.size()) {
        return;
    }
    m_spread_sum = session.spread_sum;
    m_spread_count = session.spread_count;
    m_stats_sum = session.stats_sum;
    m_stats_count = session.stats_count;
    m_next_speaker = session.next_speaker;
    for (const auto& saved : session.speakers) {
        // Restored voices regroup as one heavy set each, like speech no longer kept.
        m_speakers[saved.number] = Speaker{saved.moments, saved.moments};
        if (saved.own_id != std::to_string(saved.number)) {
            m_own_ids[saved.number] = saved.own_id;
        }
    }
}

void LiveDiarizer::push(std::span<const std::int16_t> samples, std::vector<DiarizerLine>& out) {
    m_samples_seen += samples.size();
    // The detector runs first: its 20 ms decisions are always ahead of the cepstra they gate.
    m_loud_scratch.clear();
    m_vad.push(samples, m_loud_scratch);
    m_loud.insert(m_loud.end(), m_loud_scratch.begin(), m_loud_scratch.end());
    m_second_scratch.clear();
    m_second_voice.push(samples, m_second_scratch);
    m_second.insert(m_second.end(), m_second_scratch.begin(), m_second_scratch.end());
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
        // The final grouping can show changes of voice the last one did not, and holds each voice's usual share.
        const bool changes = mark_overlaps(out);
        if (judge_early_windows(out) || changes) {
            regroup(out);
        }
    }
    identify(out);
    suggest(out);
    account(out);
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
    // The second voice's frames are on the cepstra's grid and come out with them.
    while (m_second_base < frame && !m_second.empty()) {
        m_second.pop_front();
        ++m_second_base;
    }
    const bool second_voice =
        m_second_base == frame && !m_second.empty() && m_second.front() >= kSecondVoicePeriodicity;
    m_windows.push(m_features, loud, second_voice, m_ready);
}

void LiveDiarizer::on_chunk(SpeechChunk found, std::vector<DiarizerLine>& out) {
    Chunk chunk;
    chunk.start_ms = frame_ms(found.start_frame);
    chunk.end_ms = frame_ms(found.end_frame);
    chunk.stretch = found.stretch;
    chunk.longest_pause_frames = found.longest_pause_frames;
    if (found.continues_previous) {
        if (m_chunks.empty()) {
            return;
        }
        chunk.speaker = m_chunks.back().speaker;
    } else {
        const bool whole = complete(found.stats);
        chunk.overlapped = whole && overlapped(found.stats);
        chunk.strong = whole && !chunk.overlapped && found.loud_frames >= kStrongLoudFrames;
        chunk.second_voice_share =
            found.loud_frames > 0 ? static_cast<float>(found.second_voice_frames) / found.loud_frames : 0.0f;
        // One voice heard throughout with another under it changes speaker nowhere: its windows hold a second voice.
        // A voice's first windows set its usual share: those judged before it rested on enough windows are judged
        // again at the end (judge_early_windows).
        if (chunk.strong) {
            if (const auto typical = typical_second_voice_share(heard_before(found))) {
                chunk.share_support = typical->windows;
                if (holds_second_voice(chunk.second_voice_share, typical->share)) {
                    chunk.overlapped = true;
                    chunk.strong = false;
                }
            }
        }
        chunk.speaker = decide(found.stats, chunk.strong);
        Speaker& speaker = m_speakers[chunk.speaker];
        if (chunk.strong || speaker.all.empty()) {
            speaker.all.add(found.stats);
        }
        chunk.embedding = std::move(found.stats);
    }
    out.push_back(SpeakerLine{chunk.start_ms, chunk.end_ms, speaker_name(chunk.speaker), chunk.overlapped});
    const bool strong = chunk.strong;
    m_chunks.push_back(std::move(chunk));
    merge_alike(out);
    if (strong) {
        ++m_strong_kept;
    }
    if (strong && ++m_strong_since_regroup >= std::max(kRegroupEvery, m_strong_kept / kRegroupShare)) {
        regroup(out);
        suggest(out);
    }
    if (strong) {
        identify(out);
    }
    if (m_chunks.size() > std::max<std::size_t>(m_config.kept_chunks, 1)) {
        retire_oldest(out);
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

std::pair<std::uint32_t, double> LiveDiarizer::nearest_speaker(const std::vector<float>& embedding) const {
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
    return {best, best_distance};
}

std::uint32_t LiveDiarizer::heard_before(const SpeechChunk& chunk) const {
    // Within a stretch of speech, the voice still speaking: a mixture judged against it founds no speaker of its own.
    if (!m_chunks.empty() && m_chunks.back().stretch == chunk.stretch) {
        return m_chunks.back().speaker;
    }
    // After a pause, the voice it would join; one far from every voice is a new voice, whose share may be its own.
    const auto [best, best_distance] = nearest_speaker(chunk.stats);
    return best != 0 && best_distance <= live_max_distance() ? best : 0;
}

double LiveDiarizer::live_max_distance() const {
    const std::size_t recent = m_chunks.size() > kRecentChunks ? m_chunks.size() - kRecentChunks : 0;
    return max_distance(weights(), recent);
}

std::uint32_t LiveDiarizer::decide(const std::vector<float>& embedding, bool strong) {
    const auto [best, best_distance] = nearest_speaker(embedding);
    if (best != 0 && (best_distance <= live_max_distance() || !strong)) {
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
                if (a->second.all.empty() || b->second.all.empty() || kept_apart(a->first, b->first)) {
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
        std::vector<std::string> before;
        before.reserve(m_chunks.size());
        for (auto& chunk : m_chunks) {
            before.push_back(speaker_name(chunk.speaker));
            if (chunk.speaker == absorb) {
                chunk.speaker = keep;
            }
        }
        const std::vector<std::string> retired_before = retired_names();
        Speaker& kept = m_speakers[keep];
        kept.all.add(m_speakers[absorb].all);
        kept.retired.add(m_speakers[absorb].retired);
        m_speakers.erase(absorb);
        for (auto& run : m_retired_runs) {
            run.speaker = run.speaker == absorb ? keep : run.speaker;
            run.heard_with = run.heard_with == absorb ? keep : run.heard_with;
        }
        if (!m_own_ids.contains(keep) && m_own_ids.contains(absorb)) {
            // A known voice keeps its id whichever side was heard more.
            m_own_ids[keep] = m_own_ids[absorb];
        }
        m_own_ids.erase(absorb);
        relabel_changed(before, out);
        relabel_retired(retired_before, out);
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

// Every (group, former speaker) pair with the weight of the sets it shares, heaviest first.
using GroupOverlaps = std::vector<std::tuple<double, std::size_t, std::uint32_t>>;
GroupOverlaps heaviest_overlaps(const SetGroups& groups, const std::vector<EmbeddingMoments>& sets,
                                const std::vector<std::uint32_t>& owner) {
    std::map<std::pair<std::size_t, std::uint32_t>, double> overlap;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        overlap[{groups.of_set[s], owner[s]}] += sets[s].count;
    }
    GroupOverlaps pairs;
    for (const auto& [key, weight] : overlap) {
        pairs.emplace_back(weight, key.first, key.second);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) {
            return std::get<0>(a) > std::get<0>(b);
        }
        return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
    });
    return pairs;
}

// Each group keeps the name that most of its chunks had, the heaviest overlaps choosing first; a group whose names
// were all taken gets 0.
std::vector<std::uint32_t> inherited_names(std::size_t group_count, const GroupOverlaps& pairs) {
    std::vector<std::uint32_t> name_of_group(group_count, 0);
    std::map<std::uint32_t, bool> name_taken;
    for (const auto& [weight, g, id] : pairs) {
        if (name_of_group[g] == 0 && !name_taken[id]) {
            name_of_group[g] = id;
            name_taken[id] = true;
        }
    }
    return name_of_group;
}

// A known voice's id goes with the group that took most of the speaker it named, each id once.
std::map<std::uint32_t, std::string> carried_own_ids(const GroupOverlaps& pairs,
                                                     const std::vector<std::uint32_t>& name_of_group,
                                                     const std::map<std::uint32_t, std::string>& before) {
    std::map<std::uint32_t, std::string> own_ids;
    for (const auto& [weight, g, id] : pairs) {
        const std::uint32_t name = name_of_group[g];
        if (auto it = before.find(id); it != before.end() && !own_ids.contains(name)) {
            bool taken = false;
            for (const auto& [other, own] : own_ids) {
                taken = taken || own == it->second;
            }
            if (!taken) {
                own_ids[name] = it->second;
            }
        }
    }
    return own_ids;
}

}  // namespace

std::vector<ChunkPlace> LiveDiarizer::places() const {
    std::vector<ChunkPlace> out;
    out.reserve(m_chunks.size());
    for (const Chunk& chunk : m_chunks) {
        out.push_back({chunk.stretch, chunk.longest_pause_frames});
    }
    return out;
}

bool LiveDiarizer::mark_overlaps(std::vector<DiarizerLine>& out) {
    std::vector<std::uint32_t> voices;
    voices.reserve(m_chunks.size());
    for (const Chunk& chunk : m_chunks) {
        voices.push_back(chunk.speaker);
    }
    return mark_overlaps(overlapping_changes(places(), voices, false), out);
}

bool LiveDiarizer::mark_overlaps(const std::vector<std::size_t>& changes, std::vector<DiarizerLine>& out) {
    std::vector<std::size_t> marked;
    bool any_new = false;
    for (const std::size_t i : changes) {
        const std::uint64_t stretch = m_chunks[i].stretch;
        const std::size_t first = i + 1 > kOverlapReachChunks ? i + 1 - kOverlapReachChunks : 0;
        const std::size_t last = std::min(i + kOverlapReachChunks, m_chunks.size() - 1);
        for (std::size_t j = first; j <= last; ++j) {
            Chunk& chunk = m_chunks[j];
            if (chunk.stretch != stretch) {
                continue;
            }
            // One heard mixed before the change showed is told again, now with the other voice.
            if (!chunk.overlapped) {
                chunk.overlapped = true;
                any_new = true;
                marked.push_back(j);
            } else if (!chunk.other_told && heard_with(j) != 0) {
                marked.push_back(j);
            }
            if ((j == i || j == i + 1) && chunk.strong) {
                chunk.strong = false;
                --m_strong_kept;
            }
        }
    }
    tell_overlaps(std::move(marked), out);
    return any_new;
}

std::vector<std::size_t> LiveDiarizer::with_second_voice(std::vector<std::size_t> changes) const {
    std::map<std::uint32_t, std::optional<double>> usual_of;
    std::vector<double> shares;
    std::vector<std::optional<double>> usual;
    shares.reserve(m_chunks.size());
    usual.reserve(m_chunks.size());
    for (const Chunk& chunk : m_chunks) {
        auto it = usual_of.find(chunk.speaker);
        if (it == usual_of.end()) {
            const auto typical = typical_second_voice_share(chunk.speaker);
            it = usual_of.emplace(chunk.speaker, typical ? std::optional(typical->share) : std::nullopt).first;
        }
        shares.push_back(chunk.second_voice_share);
        usual.push_back(it->second);
    }
    return changes_heard_over(std::move(changes), shares, usual);
}

bool LiveDiarizer::judge_early_windows(std::vector<DiarizerLine>& out) {
    // Per speaker, the shares of its clean windows: those judged against a settled usual share, and all.
    std::map<std::uint32_t, std::pair<std::vector<double>, std::vector<double>>> shares;
    for (const Chunk& chunk : m_chunks) {
        if (chunk.strong && !chunk.overlapped) {
            auto& [settled, all] = shares[chunk.speaker];
            all.push_back(chunk.second_voice_share);
            if (chunk.share_support >= kSettledShareWindows) {
                settled.push_back(chunk.second_voice_share);
            }
        }
    }
    std::map<std::uint32_t, std::optional<double>> usual;
    for (const auto& [speaker, lists] : shares) {
        usual[speaker] = usual_second_voice_share(lists.first, lists.second);
    }
    // Only where two voices were heard at once: elsewhere a voice's first windows vary as its later ones do.
    std::set<std::uint64_t> mixed_stretches;
    for (const Chunk& chunk : m_chunks) {
        if (chunk.overlapped) {
            mixed_stretches.insert(chunk.stretch);
        }
    }
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        if (!chunk.strong || chunk.share_support >= kSettledShareWindows || !mixed_stretches.contains(chunk.stretch)) {
            continue;
        }
        if (const auto typical = usual[chunk.speaker];
            typical && holds_second_voice(chunk.second_voice_share, *typical)) {
            chunk.overlapped = true;
            chunk.strong = false;
            --m_strong_kept;
            marked.push_back(i);
        }
    }
    const bool any = !marked.empty();
    tell_overlaps(std::move(marked), out);
    return any;
}

void LiveDiarizer::tell_overlaps(std::vector<std::size_t> marked, std::vector<DiarizerLine>& out) {
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    for (const std::size_t i : marked) {
        const std::uint32_t other = heard_with(i);
        m_chunks[i].other_told = other != 0;
        out.push_back(OverlapLine{m_chunks[i].start_ms, m_chunks[i].end_ms, speaker_name(m_chunks[i].speaker),
                                  other != 0 ? speaker_name(other) : std::string()});
    }
}

std::uint32_t LiveDiarizer::heard_with(std::size_t index) const {
    // The nearest other voice of the same stretch, reached through chunks of this overlap only.
    const Chunk& chunk = m_chunks[index];
    std::uint32_t voice = 0;
    std::size_t nearest = m_chunks.size();
    for (std::size_t j = index + 1; j < m_chunks.size() && m_chunks[j].stretch == chunk.stretch; ++j) {
        if (m_chunks[j].speaker != chunk.speaker) {
            voice = m_chunks[j].speaker;
            nearest = j - index;
            break;
        }
        if (!m_chunks[j].overlapped) {
            break;
        }
    }
    for (std::size_t j = index; j-- > 0 && m_chunks[j].stretch == chunk.stretch;) {
        if (m_chunks[j].speaker != chunk.speaker) {
            return index - j < nearest ? m_chunks[j].speaker : voice;
        }
        if (!m_chunks[j].overlapped) {
            break;
        }
    }
    return voice;
}

std::vector<std::uint32_t> LiveDiarizer::strict_voices(const std::vector<EmbeddingMoments>& sets,
                                                       const std::vector<std::size_t>& set_of_chunk,
                                                       std::size_t chunk_sets, const DimensionWeights& w) const {
    const SetGroups strict =
        fold_small_groups(sets, group_by_average_linkage(sets, w, kStricterGrouping * grouping_distance(w)), w);
    std::vector<std::uint32_t> voices(m_chunks.size(), 0);
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (set_of_chunk[i] < chunk_sets) {
            voices[i] = static_cast<std::uint32_t>(strict.of_set[set_of_chunk[i]]) + 1;
        } else if (!m_chunks[i].embedding.empty()) {
            EmbeddingMoments single;
            single.add(m_chunks[i].embedding);
            voices[i] = static_cast<std::uint32_t>(nearest_real_group(single, strict, w)) + 1;
        } else if (i > 0) {
            voices[i] = voices[i - 1];
        }
    }
    return voices;
}

void LiveDiarizer::regroup(std::vector<DiarizerLine>& out) {
    m_strong_since_regroup = 0;
    mark_overlaps(out);
    // What is grouped: every kept strong chunk, and each speaker's retired chunks as one set.
    std::vector<EmbeddingMoments> sets;
    std::vector<std::size_t> set_of_chunk;
    std::vector<std::uint32_t> owner;  // the speaker that held each set before
    std::size_t chunk_sets = 0;
    auto collect = [&] {
        sets.clear();
        owner.clear();
        set_of_chunk.assign(m_chunks.size(), std::numeric_limits<std::size_t>::max());
        for (std::size_t i = 0; i < m_chunks.size(); ++i) {
            if (m_chunks[i].strong) {
                set_of_chunk[i] = sets.size();
                sets.emplace_back().add(m_chunks[i].embedding);
                owner.push_back(m_chunks[i].speaker);
            }
        }
        chunk_sets = sets.size();
        for (const auto& [id, speaker] : m_speakers) {
            if (!speaker.retired.empty()) {
                sets.push_back(speaker.retired);
                owner.push_back(id);
            }
        }
    };
    collect();
    if (sets.empty()) {
        return;
    }
    const DimensionWeights w = weights();
    // A voice that took a second one in from the start changes speaker nowhere; grouped more strictly, the two part,
    // and where they part without a pause and a second voice is heard there, both were heard at once. Those chunks
    // leave the grouping, so that the mixture of the two no longer bridges them. Where no second voice is heard, one
    // voice moved (its pitch falling at the end of a sentence, say) and stays whole.
    if (mark_overlaps(
            with_second_voice(overlapping_changes(places(), strict_voices(sets, set_of_chunk, chunk_sets, w), true)),
            out)) {
        collect();
        if (sets.empty()) {
            return;
        }
    }
    // Speakers proven distinct keep what they said before apart: their retired sets never share a group.
    auto apart = [&](std::size_t a, std::size_t b) {
        return a >= chunk_sets && b >= chunk_sets && kept_apart(owner[a], owner[b]);
    };
    const SetGroups groups =
        fold_small_groups(sets,
                          m_apart.empty() ? group_by_average_linkage(sets, w, grouping_distance(w))
                                          : group_by_average_linkage(sets, w, grouping_distance(w), apart),
                          w);
    std::vector<EmbeddingMoments> final_moments(groups.count);
    std::vector<EmbeddingMoments> final_retired(groups.count);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        final_moments[groups.of_set[s]].add(sets[s]);
        if (s >= chunk_sets) {
            final_retired[groups.of_set[s]].add(sets[s]);
        }
    }

    // Each group keeps the name most of its chunks had; the rest get new names.
    const GroupOverlaps pairs = heaviest_overlaps(groups, sets, owner);
    std::vector<std::uint32_t> name_of_group = inherited_names(groups.count, pairs);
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
    // What was said before goes where its speaker's retired set went; a known voice's id goes with the group that
    // took most of it.
    std::map<std::uint32_t, std::uint32_t> retired_to;
    for (std::size_t s = chunk_sets; s < sets.size(); ++s) {
        retired_to[owner[s]] = name_of_group[groups.of_set[s]];
    }
    const std::vector<std::string> retired_before = retired_names();
    for (auto& run : m_retired_runs) {
        if (auto it = retired_to.find(run.speaker); it != retired_to.end()) {
            run.speaker = it->second;
        }
        if (auto it = retired_to.find(run.heard_with); it != retired_to.end()) {
            run.heard_with = it->second;
        }
    }
    std::map<std::uint32_t, std::string> own_ids = carried_own_ids(pairs, name_of_group, m_own_ids);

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
    // A name that moved to another group shows as a change of the chunks' speaker too.
    std::vector<std::string> names_before;
    names_before.reserve(before.size());
    for (const std::uint32_t id : before) {
        names_before.push_back(speaker_name(id));
    }
    m_own_ids = std::move(own_ids);
    relabel_changed(names_before, out);
    relabel_retired(retired_before, out);
}

std::vector<std::string> LiveDiarizer::retired_names() const {
    std::vector<std::string> names;
    names.reserve(m_retired_runs.size());
    for (const Run& run : m_retired_runs) {
        names.push_back(speaker_name(run.speaker));
    }
    return names;
}

void LiveDiarizer::relabel_retired(const std::vector<std::string>& before, std::vector<DiarizerLine>& out) const {
    // Speech no longer kept was reported under its speaker's name then: one that moved is relabelled as kept speech is.
    for (std::size_t i = 0; i < m_retired_runs.size() && i < before.size(); ++i) {
        const Run& run = m_retired_runs[i];
        if (std::string now = speaker_name(run.speaker); now != before[i]) {
            out.push_back(RelabelLine{run.start_ms, run.end_ms, std::move(now)});
        }
    }
}

void LiveDiarizer::retire_oldest(std::vector<DiarizerLine>& out) {
    Chunk& oldest = m_chunks.front();
    if (oldest.strong) {
        m_speakers[oldest.speaker].retired.add(oldest.embedding);
        --m_strong_kept;
    }
    // Its speaker is settled: what it was evidence of is too.
    std::optional<Neighbour> after;
    if (m_chunks.size() > 1) {
        after = Neighbour{m_chunks[1].speaker, m_chunks[1].stretch, Evidence::clean_single};
    }
    const Evidence evidence = evidence_of(m_last_retired, oldest, after);
    m_last_retired = Neighbour{oldest.speaker, oldest.stretch, evidence};
    const std::size_t settled = m_retired_runs.size();
    extend(m_retired_runs, Run{oldest.start_ms, oldest.end_ms, oldest.stretch, oldest.speaker, evidence,
                               evidence == Evidence::two_speaker_overlap ? heard_with(0) : 0});
    if (m_retired_runs.size() > settled && settled > 0) {
        const Run& run = m_retired_runs[settled - 1];
        out.push_back(learning_of(run));
    }
    m_chunks.pop_front();
}

void LiveDiarizer::relabel_changed(const std::vector<std::uint32_t>& before, std::vector<DiarizerLine>& out) {
    std::vector<std::string> names;
    names.reserve(before.size());
    for (const std::uint32_t id : before) {
        names.push_back(speaker_name(id));
    }
    relabel_changed(names, out);
}

void LiveDiarizer::relabel_changed(const std::vector<std::string>& before, std::vector<DiarizerLine>& out) {
    std::vector<std::string> now;
    now.reserve(m_chunks.size());
    for (const auto& chunk : m_chunks) {
        now.push_back(speaker_name(chunk.speaker));
    }
    for (std::size_t i = 0; i < m_chunks.size();) {
        if (before[i] == now[i]) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < m_chunks.size() && before[last + 1] != now[last + 1] && now[last + 1] == now[i]) {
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

double LiveDiarizer::same_voice_distance(const DimensionWeights& weights, std::size_t first) const {
    // Chunks two apart in one stretch of speech have windows that touch without overlapping, and nearly always
    // one voice; not across a change of speaker, where a second voice may have started over the first.
    std::vector<double> distances;
    for (std::size_t i = first; i + 2 < m_chunks.size(); ++i) {
        const Chunk& a = m_chunks[i];
        const Chunk& b = m_chunks[i + 2];
        if (a.strong && b.strong && a.stretch == b.stretch && a.speaker == b.speaker) {
            EmbeddingMoments one;
            one.add(a.embedding);
            EmbeddingMoments other;
            other.add(b.embedding);
            distances.push_back(linkage_distance(one, other, weights));
        }
    }
    return typical_same_voice_distance(std::move(distances), kSameVoicePrior);
}

double LiveDiarizer::max_distance(const DimensionWeights& weights, std::size_t first) const {
    return distance_at_similarity(m_config.threshold, same_voice_distance(weights, first));
}

double LiveDiarizer::grouping_distance(const DimensionWeights& weights) const {
    return distance_at_similarity(std::min(m_config.threshold + kStricterRegroup, kMostJoinSimilarity),
                                  same_voice_distance(weights, 0));
}

std::uint64_t LiveDiarizer::frame_ms(std::uint64_t frame) const {
    return frame * m_cepstra.hop_samples() * 1000 / m_config.sample_rate;
}

std::string LiveDiarizer::own_id(std::uint32_t speaker) const {
    const auto it = m_own_ids.find(speaker);
    return it != m_own_ids.end() ? it->second : std::to_string(speaker);
}

std::string LiveDiarizer::speaker_name(std::uint32_t speaker) const {
    return "speaker-" + own_id(speaker);
}

bool LiveDiarizer::kept_apart(std::uint32_t a, std::uint32_t b) const {
    return !m_apart.empty() && m_apart.contains({speaker_name(a), speaker_name(b)});
}

bool LiveDiarizer::overlapped(const std::vector<float>& stats) const {
    // Layout: the means of the features, then their spreads; the log pitch is the last of the first half of the
    // features.
    const std::size_t features = m_spread_sum.size();
    const std::size_t pitch = features / 2 - 1;
    if (m_spread_count[pitch] < 2.0) {
        return false;
    }
    const double typical = m_spread_sum[pitch] / m_spread_count[pitch];
    return stats[features + pitch] > kOverlapPitchSpread * typical;
}

std::optional<LiveDiarizer::UsualShare> LiveDiarizer::typical_second_voice_share(std::uint32_t speaker) const {
    double sum = 0.0;
    std::size_t count = 0;
    for (const Chunk& chunk : m_chunks) {
        if (chunk.speaker == speaker && chunk.strong) {
            sum += chunk.second_voice_share;
            ++count;
        }
    }
    if (speaker == 0 || count < kFewestTypicalChunks) {
        return std::nullopt;
    }
    return UsualShare{sum / static_cast<double>(count), count};
}

Evidence LiveDiarizer::evidence_of(const std::optional<Neighbour>& before, const Chunk& chunk,
                                   const std::optional<Neighbour>& after) {
    const bool follows = before && before->stretch == chunk.stretch;
    if (chunk.embedding.empty()) {
        // A tail too short to judge is what the chunk before it was.
        return follows ? before->evidence : Evidence::boundary_uncertain;
    }
    if (chunk.overlapped) {
        return Evidence::two_speaker_overlap;
    }
    if (!chunk.strong) {
        return Evidence::boundary_uncertain;
    }
    // The window of a chunk next to another speaker's reaches into that voice.
    const bool change_before = follows && before->speaker != chunk.speaker;
    const bool change_after = after && after->stretch == chunk.stretch && after->speaker != chunk.speaker;
    return change_before || change_after ? Evidence::speaker_change : Evidence::clean_single;
}

void LiveDiarizer::extend(std::vector<Run>& runs, const Run& piece) {
    if (!runs.empty()) {
        Run& last = runs.back();
        if (last.speaker == piece.speaker && last.stretch == piece.stretch && last.evidence == piece.evidence &&
            last.heard_with == piece.heard_with && last.end_ms >= piece.start_ms) {
            last.end_ms = std::max(last.end_ms, piece.end_ms);
            return;
        }
    }
    runs.push_back(piece);
}

std::vector<LiveDiarizer::Run> LiveDiarizer::kept_runs() const {
    std::vector<Run> runs;
    std::optional<Neighbour> before = m_last_retired;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        const Chunk& chunk = m_chunks[i];
        std::optional<Neighbour> after;
        if (i + 1 < m_chunks.size()) {
            after = Neighbour{m_chunks[i + 1].speaker, m_chunks[i + 1].stretch, Evidence::clean_single};
        }
        const Evidence evidence = evidence_of(before, chunk, after);
        before = Neighbour{chunk.speaker, chunk.stretch, evidence};
        extend(runs, Run{chunk.start_ms, chunk.end_ms, chunk.stretch, chunk.speaker, evidence,
                         evidence == Evidence::two_speaker_overlap ? heard_with(i) : 0});
    }
    return runs;
}

std::vector<Observation> LiveDiarizer::clean_observations(std::uint32_t speaker, const std::vector<Run>& kept) const {
    std::vector<Observation> out;
    const std::string id = speaker_name(speaker);
    for (const auto* runs : {&m_retired_runs, &kept}) {
        for (const Run& run : *runs) {
            if (run.speaker == speaker && run.evidence == Evidence::clean_single) {
                out.push_back({fmt::format("{}-{}", run.start_ms, run.end_ms), id, run.start_ms, run.end_ms});
            }
        }
    }
    return out;
}

void LiveDiarizer::identify(std::vector<DiarizerLine>& out) {
    if (m_config.known_voices.empty()) {
        return;
    }
    auto voice_named = [&](const std::string& own) -> std::optional<std::size_t> {
        for (std::size_t v = 0; v < m_config.known_voices.size(); ++v) {
            if (m_config.known_voices[v].own_id == own) {
                return v;
            }
        }
        return std::nullopt;
    };
    // Each known voice, and each person, names at most one speaker. A speaker that cannot-links name keeps the id
    // they name it by, and so does one not yet heard enough to be judged again.
    std::set<std::size_t> voices_taken;
    std::set<std::int64_t> persons_taken;
    auto take = [&](std::size_t v) {
        voices_taken.insert(v);
        if (m_config.known_voices[v].person) {
            persons_taken.insert(*m_config.known_voices[v].person);
        }
    };
    auto judged = [&](std::uint32_t id, const Speaker& speaker) {
        return speaker.all.count >= kFewestIdentityChunks && !named_apart(id);
    };
    std::map<std::uint32_t, std::size_t> holders;  // judged speakers that hold a known voice now
    for (const auto& [id, own] : m_own_ids) {
        const auto v = voice_named(own);
        const auto speaker = m_speakers.find(id);
        if (v && speaker != m_speakers.end() && judged(id, speaker->second)) {
            holders[id] = *v;
        } else if (v) {
            take(*v);
        }
    }
    const DimensionWeights w = weights();
    const std::size_t recent = m_chunks.size() > kRecentChunks ? m_chunks.size() - kRecentChunks : 0;
    const double same_voice = same_voice_distance(w, recent);
    std::vector<std::tuple<double, std::uint32_t, std::size_t>> matches;
    for (const auto& [id, speaker] : m_speakers) {
        if (!judged(id, speaker) || (m_own_ids.contains(id) && !holders.contains(id))) {
            continue;
        }
        for (std::size_t v = 0; v < m_config.known_voices.size(); ++v) {
            const double likeness =
                similarity(linkage_distance(speaker.all, m_config.known_voices[v].moments, w), same_voice);
            // A speaker that drifts from its voice (two voices taken for one) loses it too.
            if (likeness >= kKnownVoiceSimilarity) {
                matches.emplace_back(likeness, id, v);
            }
        }
    }
    // The most similar pairs first, so that each voice goes to the speaker most like it.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::map<std::uint32_t, std::size_t> given;
    for (const auto& [likeness, id, v] : matches) {
        const KnownVoice& voice = m_config.known_voices[v];
        if (given.contains(id) || voices_taken.contains(v) || (voice.person && persons_taken.contains(*voice.person))) {
            continue;
        }
        given[id] = v;
        take(v);
    }
    // A speaker that lost its voice goes back to its number; then the voices go to their speakers.
    for (const auto& [id, v] : holders) {
        const auto now = given.find(id);
        if (now == given.end() || now->second != v) {
            m_own_ids.erase(id);
            if (now == given.end()) {
                relabel_speaker(id, out);
            }
        }
    }
    for (const auto& [id, v] : given) {
        const auto held = holders.find(id);
        if (held == holders.end() || held->second != v) {
            m_own_ids[id] = m_config.known_voices[v].own_id;
            relabel_speaker(id, out);
        }
    }
}

bool LiveDiarizer::named_apart(std::uint32_t speaker) const {
    const std::string name = speaker_name(speaker);
    const auto it = m_apart.lower_bound({name, std::string()});
    return it != m_apart.end() && it->first == name;
}

void LiveDiarizer::relabel_speaker(std::uint32_t speaker, std::vector<DiarizerLine>& out) {
    const std::string name = speaker_name(speaker);
    for (std::size_t i = 0; i < m_chunks.size();) {
        if (m_chunks[i].speaker != speaker) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < m_chunks.size() && m_chunks[last + 1].speaker == speaker) {
            ++last;
        }
        out.push_back(RelabelLine{m_chunks[i].start_ms, m_chunks[last].end_ms, name});
        i = last + 1;
    }
}

void LiveDiarizer::suggest(std::vector<DiarizerLine>& out) {
    if (m_config.known_voices.empty()) {
        return;
    }
    const DimensionWeights w = weights();
    const std::size_t recent = m_chunks.size() > kRecentChunks ? m_chunks.size() - kRecentChunks : 0;
    const double same_voice = same_voice_distance(w, recent);
    std::set<std::int64_t> persons_named;
    for (const auto& [id, own] : m_own_ids) {
        for (const auto& voice : m_config.known_voices) {
            if (voice.own_id == own && voice.person) {
                persons_named.insert(*voice.person);
            }
        }
    }
    std::optional<std::vector<Run>> kept;
    std::vector<IdentitySuggestion> suggestions;
    for (const auto& [id, speaker] : m_speakers) {
        if (m_own_ids.contains(id) || speaker.all.count < kFewestIdentityChunks) {
            continue;
        }
        // Per person, its voice most like the speaker.
        std::map<std::int64_t, double> best;
        for (const auto& voice : m_config.known_voices) {
            if (!voice.person || persons_named.contains(*voice.person)) {
                continue;
            }
            const double likeness = similarity(linkage_distance(speaker.all, voice.moments, w), same_voice);
            if (likeness >= kSuggestedVoiceSimilarity && likeness < kKnownVoiceSimilarity) {
                best[*voice.person] = std::max(best[*voice.person], likeness);
            }
        }
        if (best.empty()) {
            continue;
        }
        if (!kept) {
            kept = kept_runs();
        }
        // The longest clean stretches back the suggestion; two are the least that may.
        std::vector<Observation> evidence = clean_observations(id, *kept);
        std::stable_sort(evidence.begin(), evidence.end(), [](const Observation& a, const Observation& b) {
            return a.end_ms - a.start_ms > b.end_ms - b.start_ms;
        });
        evidence.resize(std::min(evidence.size(), kSuggestionEvidence));
        std::sort(evidence.begin(), evidence.end(),
                  [](const Observation& a, const Observation& b) { return a.start_ms < b.start_ms; });
        if (evidence.size() < 2) {
            continue;
        }
        for (const auto& [person, likeness] : best) {
            suggestions.push_back({person, speaker_name(id), static_cast<float>(likeness), evidence});
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> suggested;
    for (const auto& s : suggestions) {
        suggested.emplace_back(s.speaker_id, s.person_id);
    }
    if (suggested == m_suggested) {
        return;
    }
    m_suggested = std::move(suggested);
    out.emplace_back(std::in_place_type<IdentitySuggestionsLine>, ++m_suggestion_revision, std::move(suggestions));
}

LearningLine LiveDiarizer::learning_of(const Run& run) const {
    return LearningLine{run.start_ms, run.end_ms, run.evidence, speaker_name(run.speaker),
                        run.heard_with != 0 ? speaker_name(run.heard_with) : std::string()};
}

void LiveDiarizer::account(std::vector<DiarizerLine>& out) {
    // The retired run still open is settled now too; then every kept run.
    if (!m_retired_runs.empty()) {
        out.push_back(learning_of(m_retired_runs.back()));
    }
    const std::vector<Run> kept = kept_runs();
    for (const Run& run : kept) {
        out.push_back(learning_of(run));
    }
    // Each two speakers the engine told apart, once, where one first followed the other.
    std::set<std::pair<std::uint32_t, std::uint32_t>> judged;
    std::vector<Run> all = m_retired_runs;
    all.insert(all.end(), kept.begin(), kept.end());
    const Run* last_clean = nullptr;
    for (const Run& run : all) {
        if (run.evidence != Evidence::clean_single) {
            continue;
        }
        if (last_clean != nullptr && last_clean->speaker != run.speaker) {
            const auto pair = std::minmax(last_clean->speaker, run.speaker);
            if (const auto apart = voice_difference(pair.first, pair.second); apart && judged.insert(pair).second) {
                out.push_back(CannotLinkLine{last_clean->start_ms, run.end_ms, speaker_name(last_clean->speaker),
                                             speaker_name(run.speaker), *apart});
            }
        }
        last_clean = &run;
    }
    judge_overlaps(all, out);
    CheckpointLine checkpoint;
    checkpoint.observed_samples = m_samples_seen;
    checkpoint.end_ms = m_samples_seen * 1000 / m_config.sample_rate;
    for (const Run& run : all) {
        // Padding can reach past the last sample.
        const std::uint64_t end = std::min(run.end_ms, checkpoint.end_ms);
        if (run.start_ms < end && (checkpoint.spans.empty() || checkpoint.spans.back().end_ms <= run.start_ms)) {
            checkpoint.spans.push_back({run.start_ms, end, speaker_name(run.speaker), run.evidence,
                                        run.heard_with != 0 ? speaker_name(run.heard_with) : std::string()});
        }
    }
    out.emplace_back(std::in_place_type<CheckpointLine>, checkpoint.end_ms, checkpoint.observed_samples,
                     std::move(checkpoint.spans));
}

std::optional<float> LiveDiarizer::voice_difference(std::uint32_t a, std::uint32_t b) const {
    const auto first = m_speakers.find(a);
    const auto second = m_speakers.find(b);
    if (first == m_speakers.end() || second == m_speakers.end() || first->second.all.empty() ||
        second->second.all.empty()) {
        return std::nullopt;
    }
    const DimensionWeights w = weights();
    const double likeness =
        similarity(linkage_distance(first->second.all, second->second.all, w), same_voice_distance(w, 0));
    return static_cast<float>(1.0 - likeness);
}

void LiveDiarizer::judge_overlaps(const std::vector<Run>& all, std::vector<DiarizerLine>& out) const {
    // Two voices heard at once are two people; how surely, the difference of their voices says.
    for (const Run& run : all) {
        if (run.evidence != Evidence::two_speaker_overlap || run.heard_with == 0 || run.heard_with == run.speaker) {
            continue;
        }
        if (const auto apart = voice_difference(run.speaker, run.heard_with)) {
            out.push_back(CannotLinkLine{run.start_ms, run.end_ms, speaker_name(run.speaker),
                                         speaker_name(run.heard_with), *apart, true});
        }
    }
}

std::vector<VoiceProfile> LiveDiarizer::profiles() const {
    const std::vector<Run> kept = kept_runs();
    std::vector<VoiceProfile> out;
    for (const auto& [id, speaker] : m_speakers) {
        if (!speaker.all.empty()) {
            out.push_back({own_id(id), speaker.all, clean_observations(id, kept)});
        }
    }
    return out;
}

SavedSession LiveDiarizer::saved_session() const {
    SavedSession session;
    session.model_space = m_config.model_space;
    session.next_speaker = m_next_speaker;
    session.spread_sum = m_spread_sum;
    session.spread_count = m_spread_count;
    session.stats_sum = m_stats_sum;
    session.stats_count = m_stats_count;
    for (const auto& [id, speaker] : m_speakers) {
        if (!speaker.all.empty()) {
            session.speakers.push_back({id, own_id(id), speaker.all});
        }
    }
    return session;
}

}  // namespace halvet::sidecar
