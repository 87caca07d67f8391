// The diarizer's engine: audio in, who spoke when out, as the audio streams.
//
// Each chunk of speech (about 0.75 s, see speech_windows.h) is described by the statistics of the cepstra, the
// pitch and their deltas over the 1.5 s around it, and is given a speaker at once: the closest speaker so far when the
// similarity passes the threshold, else a new one. Speakers whose voices prove alike are merged. Every so often,
// and at the end of the input, all chunks heard are grouped afresh by average linkage, a little more strictly (the
// same grouping an offline pass over the whole recording makes); each chunk whose speaker changed is handed out
// again as a relabel, the speech no longer kept included.
//
// Memory is bounded: past `kept_chunks`, the oldest chunks keep their speaker for good and live on only in their
// speaker's moments.
//
// Known voices (the voiceprints of known persons): a speaker heard long enough whose voice lies within the known
// threshold of one is reported under that voice's id (relabelled back to its first words) for as long as it stays
// within it and no later speaker comes closer to that voice: a stranger heard first may not keep a voice that its
// owner then claims. One that comes near a known person's voice without reaching it is suggested as that person.
// Speakers that the cannot-link pairs name are never merged. A resumed meeting starts from the speakers and scales it
// saved, so the same voices keep their ids.
//
// What the engine learned is accounted for per range: clean speech of one voice is learned (and is the evidence
// behind its exported voice); a window across a change of speaker, speech over another voice and speech too short
// to judge are withheld. Two voices are heard at once where a window's pitch keeps jumping between two, and where
// the speaker changes inside one stretch of speech without a pause: the second voice began before the first ended.
// Where one voice is heard throughout and the other only under it, no change shows: there a window holds many more
// frames with a second voice under the first (second_voice.h) than the clean windows of the voice it is heard over
// (the one still speaking, or after a pause the one it would join) do. Windows heard before that voice had a settled
// usual share, in speech where two voices were heard at once, are judged again at the end against its settled windows.
// Those chunks are reported as mixed, naming both voices, and are not learned from; the ones next to the change never
// shape a speaker. At the end each overlap is a cannot-link judgment of its two speakers, established when their
// voices lie far enough apart.
//
//   LiveDiarizer diarizer({.sample_rate = 24000, .embedding_dims = 256, .threshold = 0.6});
//   std::vector<DiarizerLine> out;
//   diarizer.push(samples, out);   // speaker and relabel lines, times in ms from the first sample
//   diarizer.finish(out);          // the end of the input
//
// Not thread-safe: one owner.
#pragma once

#include "diarization/sidecar/cepstrum.h"
#include "diarization/sidecar/identity_lines.h"
#include "diarization/sidecar/second_voice.h"
#include "diarization/sidecar/speaker_clusters.h"
#include "diarization/sidecar/speech_windows.h"
#include "diarization/sidecar/voice_activity.h"
#include "diarization/sidecar/voice_files.h"
#include "diarization/sidecar/voice_overlaps.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvet::sidecar {

struct SpeakerLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker_id;
    bool mixed = false;  // heard over another voice

    friend bool operator==(const SpeakerLine&, const SpeakerLine&) = default;
};

// Two voices heard at once over a range already reported: `speaker_id` and `heard_with`.
struct OverlapLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker_id;
    std::string heard_with;

    friend bool operator==(const OverlapLine&, const OverlapLine&) = default;
};

struct RelabelLine {
    std::uint64_t t0_ms = 0;
    std::uint64_t t1_ms = 0;
    std::string to;

    friend bool operator==(const RelabelLine&, const RelabelLine&) = default;
};

using DiarizerLine = std::variant<SpeakerLine, RelabelLine, OverlapLine, LearningLine, CannotLinkLine,
                                  IdentitySuggestionsLine, CheckpointLine>;

// The similarity a speaker needs to a known voice to be reported under its id, and the least similarity at which
// it is suggested as that voice's person instead. Tuned on pairs of meetings of flite voices.
inline constexpr double kKnownVoiceSimilarity = 0.85;
inline constexpr double kSuggestedVoiceSimilarity = 0.3;

struct LiveDiarizerConfig {
    std::uint32_t sample_rate = 24000;
    std::size_t embedding_dims = 256;  // four statistics per feature: the cepstra, then the log pitch
    double threshold = 0.6;            // similarity a chunk needs to join a speaker
    std::size_t kept_chunks = 1600;    // about 20 minutes of speech
    std::string model_space = "wespeaker-256";
    std::vector<KnownVoice> known_voices;
    std::vector<std::pair<std::string, std::string>> cannot_links;  // speaker ids never to be merged
    std::optional<SavedSession> resumed;
};

class LiveDiarizer {
public:
    explicit LiveDiarizer(const LiveDiarizerConfig& config);

    void push(std::span<const std::int16_t> samples, std::vector<DiarizerLine>& out);
    // The end of the input: the last regrouping, the accounting of what was learned and the final timeline.
    void finish(std::vector<DiarizerLine>& out);

    // After finish: every speaker heard, with the clean speech behind its voice.
    std::vector<VoiceProfile> profiles() const;
    // What a resumed meeting needs to go on with the same speakers.
    SavedSession saved_session() const;

    std::size_t speaker_count() const { return m_speakers.size(); }
    std::size_t kept_chunks() const { return m_chunks.size(); }

private:
    struct Chunk {
        std::uint64_t start_ms = 0;
        std::uint64_t end_ms = 0;
        std::vector<float> embedding;     // empty for a continuation of the chunk before
        bool strong = false;              // long enough to found a speaker
        bool overlapped = false;          // two voices at once
        float second_voice_share = 0.0f;  // of its window's loud frames, those with a second voice
        bool other_told = false;          // a line named the other voice it was heard with
        std::size_t share_support = 0;    // the windows behind the usual share it was judged against when heard
        std::uint32_t longest_pause_frames = 0;
        std::uint64_t stretch = 0;
        std::uint32_t speaker = 0;
    };
    // Consecutive chunks of one speaker in one stretch of speech with the same evidence.
    struct Run {
        std::uint64_t start_ms = 0;
        std::uint64_t end_ms = 0;
        std::uint64_t stretch = 0;
        std::uint32_t speaker = 0;
        Evidence evidence = Evidence::clean_single;
        std::uint32_t heard_with = 0;  // the other voice of two heard at once
    };
    // What one chunk is evidence of, given its neighbours in time (none at either end).
    struct Neighbour {
        std::uint32_t speaker = 0;
        std::uint64_t stretch = 0;
        Evidence evidence = Evidence::clean_single;
    };
    struct Speaker {
        EmbeddingMoments all;      // every chunk it was given, retired ones included
        EmbeddingMoments retired;  // chunks no longer kept
    };

    void on_frame(std::span<const float> cepstra, float log_pitch);
    // Fills the statistics a window could not have (no voiced frame) with the recording's typical value; false
    // when there were any.
    bool complete(std::vector<float>& stats);
    void on_chunk(SpeechChunk chunk, std::vector<DiarizerLine>& out);
    // The speaker whose voice lies nearest the embedding and its distance; 0 when none has a voice yet.
    std::pair<std::uint32_t, double> nearest_speaker(const std::vector<float>& embedding) const;
    // The speaker whose usual share of second-voice frames a new chunk is judged against; 0 for none.
    std::uint32_t heard_before(const SpeechChunk& chunk) const;
    std::uint32_t decide(const std::vector<float>& embedding, bool strong);
    void merge_alike(std::vector<DiarizerLine>& out);
    std::vector<ChunkPlace> places() const;
    // Marks the chunks around a change of voice without a pause as two voices at once, each new one told in `out`;
    // true when any was new.
    bool mark_overlaps(std::vector<DiarizerLine>& out);
    // The same around `changes` (overlapping_changes of the kept chunks).
    bool mark_overlaps(const std::vector<std::size_t>& changes, std::vector<DiarizerLine>& out);
    // changes_heard_over of the kept chunks, each judged against its speaker's usual share.
    std::vector<std::size_t> with_second_voice(std::vector<std::size_t> changes) const;
    // Tells each chunk of `marked` as two voices at once, naming the other voice where one is heard beside it.
    void tell_overlaps(std::vector<std::size_t> marked, std::vector<DiarizerLine>& out);
    // Judges again, against the usual share of their final speaker, the clean windows heard before the voice they
    // were held against had a settled one; true when any held a second voice.
    bool judge_early_windows(std::vector<DiarizerLine>& out);
    // The voice of each kept chunk when `sets` (the chunks' sets first, `chunk_sets` of them) are grouped more
    // strictly than speakers are, numbered from 1.
    std::vector<std::uint32_t> strict_voices(const std::vector<EmbeddingMoments>& sets,
                                             const std::vector<std::size_t>& set_of_chunk, std::size_t chunk_sets,
                                             const DimensionWeights& w) const;
    // The other voice of the overlap that the chunk at `index` is part of; 0 when none is heard beside it.
    std::uint32_t heard_with(std::size_t index) const;
    void regroup(std::vector<DiarizerLine>& out);
    void retire_oldest(std::vector<DiarizerLine>& out);
    void give(std::size_t chunk_index, std::uint32_t speaker);
    void relabel_changed(const std::vector<std::uint32_t>& before, std::vector<DiarizerLine>& out);
    void relabel_changed(const std::vector<std::string>& before, std::vector<DiarizerLine>& out);
    std::vector<std::string> retired_names() const;
    // Relabels the retired runs whose name is no longer the one in `before` (retired_names() of the same runs).
    void relabel_retired(const std::vector<std::string>& before, std::vector<DiarizerLine>& out) const;
    DimensionWeights weights() const;
    // The typical distance between two windows of one voice, judged on the chunks from `first` on.
    double same_voice_distance(const DimensionWeights& weights, std::size_t first) const;
    // The largest distance at which a chunk still joins a speaker.
    double max_distance(const DimensionWeights& weights, std::size_t first) const;
    // The same, judged on the recent chunks a live decision looks at.
    double live_max_distance() const;
    // The largest distance at which sets join in a regrouping.
    double grouping_distance(const DimensionWeights& weights) const;
    std::uint64_t frame_ms(std::uint64_t frame) const;
    std::string own_id(std::uint32_t speaker) const;
    std::string speaker_name(std::uint32_t speaker) const;
    bool kept_apart(std::uint32_t a, std::uint32_t b) const;
    bool named_apart(std::uint32_t speaker) const;
    bool overlapped(const std::vector<float>& stats) const;
    struct UsualShare {
        double share = 0.0;
        std::size_t windows = 0;
    };
    // The share of second-voice frames in the windows of `speaker`'s kept clean chunks; none when too few.
    std::optional<UsualShare> typical_second_voice_share(std::uint32_t speaker) const;
    static Evidence evidence_of(const std::optional<Neighbour>& before, const Chunk& chunk,
                                const std::optional<Neighbour>& after);
    static void extend(std::vector<Run>& runs, const Run& piece);
    std::vector<Run> kept_runs() const;
    // How far apart two speakers' voices are, 0..1; none when either has no voice yet.
    std::optional<float> voice_difference(std::uint32_t a, std::uint32_t b) const;
    // A cannot-link judgment for each overlap of two speakers.
    void judge_overlaps(const std::vector<Run>& all, std::vector<DiarizerLine>& out) const;
    LearningLine learning_of(const Run& run) const;
    std::vector<Observation> clean_observations(std::uint32_t speaker, const std::vector<Run>& kept) const;
    void restore(const SavedSession& session);
    // Gives known voices' ids to the speakers that match them.
    void identify(std::vector<DiarizerLine>& out);
    void suggest(std::vector<DiarizerLine>& out);
    void relabel_speaker(std::uint32_t speaker, std::vector<DiarizerLine>& out);
    void account(std::vector<DiarizerLine>& out);

    LiveDiarizerConfig m_config;
    VoiceActivityDetector m_vad;
    CepstrumExtractor m_cepstra;
    SpeechWindows m_windows;
    std::size_t m_vad_frame_samples;
    std::deque<bool> m_loud;  // the detector's decisions from m_loud_base on
    std::uint64_t m_loud_base = 0;
    std::vector<bool> m_loud_scratch;
    SecondVoiceDetector m_second_voice;
    std::deque<float> m_second;  // the second voice's periodicity per frame from m_second_base on
    std::uint64_t m_second_base = 0;
    std::vector<float> m_second_scratch;
    std::deque<std::vector<float>> m_recent;  // five frames of cepstra and pitch, for the deltas
    std::uint64_t m_frames_seen = 0;
    std::vector<float> m_features;
    std::vector<SpeechChunk> m_ready;

    std::deque<Chunk> m_chunks;
    std::map<std::uint32_t, Speaker> m_speakers;
    std::uint32_t m_next_speaker = 1;
    std::vector<double> m_spread_sum;  // per feature, the sum over windows of its spread within the window
    std::vector<double> m_spread_count;
    std::vector<double> m_stats_sum;  // per statistic, its sum over windows, for the ones a window lacks
    std::vector<double> m_stats_count;
    std::size_t m_strong_since_regroup = 0;
    std::size_t m_strong_kept = 0;
    std::uint64_t m_samples_seen = 0;

    std::map<std::uint32_t, std::string> m_own_ids;         // speakers reported under another id than their number
    std::set<std::pair<std::string, std::string>> m_apart;  // both orders
    std::vector<Run> m_retired_runs;                        // of retired chunks, in time order
    std::optional<Neighbour> m_last_retired;
    std::uint64_t m_suggestion_revision = 0;
    std::vector<std::pair<std::string, std::int64_t>> m_suggested;  // the last revision's (speaker, person)
};

}  // namespace halvet::sidecar
