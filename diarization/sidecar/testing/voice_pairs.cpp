/*
 * Draws two meetings of synthetic voices from one seed and measures how well the diarizer carries
 * voices from the first into the second. One random engine feeds every draw in turn, so adding,
 * dropping or reordering a draw changes everything after it. The scored run takes the profiles
 * exported by the first meeting, uses the reference turns to find whose voice each one is, and
 * rewrites their ids as voiceprints to seed the second run. Labels are then matched to voices by
 * counting 10 ms frames, and the voiceprint id in a label tells whether the right person was
 * recognised.
 */
#include "diarization/sidecar/testing/voice_pairs.h"

#include "base/file_io.h"
#include "base/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>

namespace halvet::sidecar::testing {

namespace {

namespace fs = std::filesystem;

// The order is part of the ids: person_of_voice counts positions here, so moving a voice changes
// its person number.
constexpr std::array<std::string_view, 4> kVoices = {"awb", "rms", "slt", "kal16"};

// The turns of `voices` in a random order without one voice twice in a row, each saying one or two of
// `sentences` at the voice's level.
std::vector<TurnSpec> turns_of(const std::vector<std::string>& voices, std::vector<std::string_view> sentences,
                               std::size_t count, std::mt19937& random, double crosstalk = 0.0) {
    // One level per voice for the whole meeting, between -6 and 0 dB: -6 dB gives 10^(-0.3), about
    // 0.5, and 0 dB gives 1.0.
    std::map<std::string, double> gain;
    std::uniform_real_distribution<double> decibels(-6.0, 0.0);
    for (const auto& voice : voices) {
        gain[voice] = std::pow(10.0, decibels(random) / 20.0);
    }
    std::vector<TurnSpec> turns;
    std::string last;
    std::size_t next_sentence = 0;
    std::uniform_real_distribution<double> pause(0.3, 1.2);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::string> choices;
        for (const auto& voice : voices) {
            // A lone voice may follow itself, since otherwise `choices` would be empty and the
            // modulo below would divide by zero.
            if (voice != last || voices.size() == 1) {
                choices.push_back(voice);
            }
        }
        // Every voice speaks in the first turns, so that each is heard at least twice.
        const std::string who = i < voices.size() ? voices[i] : choices[random() % choices.size()];
        // The counter runs on across turns and wraps, so a sentence comes back only after all the
        // others were used. `sentences` must not be empty.
        std::string text(sentences[next_sentence++ % sentences.size()]);
        if (random() % 3 == 0) {
            text += " " + std::string(sentences[next_sentence++ % sentences.size()]);
        }
        double after = pause(random);
        // Drawn only with crosstalk, so that the meetings without it stay as they were.
        if (crosstalk > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < crosstalk) {
            // Replaces the pause already drawn: -1.5 starts the next turn 1.5 s before this one
            // ends.
            after = -std::uniform_real_distribution<double>(1.0, 2.0)(random);
        }
        turns.push_back({who, text, gain[who], after});
        last = who;
    }
    return turns;
}

}  // namespace

std::int64_t person_of_voice(const std::string& voice) {
    const auto found = std::find(kVoices.begin(), kVoices.end(), voice);
    // Position plus one, so "slt" at index 2 is person 3; 0 is left for a voice that is not in the
    // list.
    return found == kVoices.end() ? 0 : static_cast<std::int64_t>(found - kVoices.begin()) + 1;
}

Result<VoicePair> make_voice_pair(std::uint32_t seed, const fs::path& cache_dir, double crosstalk) {
    std::mt19937 random(seed);
    std::vector<std::string> voices(kVoices.begin(), kVoices.end());
    std::shuffle(voices.begin(), voices.end(), random);
    VoicePair pair;
    // Odd seeds enrol three voices and leave one stranger, even seeds enrol two and leave two.
    // Seed 7 gives 2 + 1 = 3.
    const std::size_t enrolled = 2 + seed % 2;
    pair.enrolled.assign(voices.begin(), voices.begin() + static_cast<std::ptrdiff_t>(enrolled));
    pair.strangers.assign(voices.begin() + static_cast<std::ptrdiff_t>(enrolled), voices.end());
    if (enrolled == 2 && seed % 4 == 0) {
        // One enrolled voice stays away from the second meeting.
        pair.absent.push_back(pair.enrolled.back());
        // Taken out of `enrolled`, which lists the voices of both meetings. Seed 4 thus ends with
        // one enrolled voice, one absent and two strangers.
        pair.enrolled.pop_back();
    }
    std::vector<std::string_view> sentences(meeting_sentences().begin(), meeting_sentences().end());
    std::shuffle(sentences.begin(), sentences.end(), random);
    // Ten shuffled sentences go to the first meeting and the rest to the second, so no voice can
    // be matched by repeated words. More than ten must exist, or the second meeting has none to
    // draw from.
    const std::vector<std::string_view> first_sentences(sentences.begin(), sentences.begin() + 10);
    const std::vector<std::string_view> second_sentences(sentences.begin() + 10, sentences.end());
    std::vector<std::string> first_voices = pair.enrolled;
    // The absent voice still speaks here, so its profile can be exported and seeded although
    // nobody uses it in the second meeting.
    first_voices.insert(first_voices.end(), pair.absent.begin(), pair.absent.end());
    std::vector<std::string> second_voices = pair.enrolled;
    second_voices.insert(second_voices.end(), pair.strangers.begin(), pair.strangers.end());
    // The first turns follow the order of this list; without the shuffle the enrolled voices would
    // open each second meeting and the strangers would come last.
    std::shuffle(second_voices.begin(), second_voices.end(), random);
    auto first = make_conversation(turns_of(first_voices, first_sentences, 4 * first_voices.size(), random, crosstalk),
                                   cache_dir);
    if (!first) {
        return err(first.error());
    }
    // Gets no crosstalk, but continues with the same engine, so crosstalk in the first meeting
    // also shifts the draws of this one.
    auto second =
        make_conversation(turns_of(second_voices, second_sentences, 4 * second_voices.size(), random), cache_dir);
    if (!second) {
        return err(second.error());
    }
    pair.first = std::move(*first);
    pair.second = std::move(*second);
    return pair;
}

namespace {

// Per voice, per label: the frames of its speech given that label.
std::map<std::string, std::map<std::string, std::size_t>> frames_of_voices(const Conversation& conversation,
                                                                           const std::vector<DiarizerLine>& lines) {
    // 100 frames a second, plus one for a partial frame at the end: 24000 samples give 101.
    const std::size_t frames = conversation.samples.size() * 100 / kSampleRate + 1;
    const auto labels = labels_per_frame(frames, lines);
    std::map<std::string, std::map<std::string, std::size_t>> counts;
    for (const ReferenceTurn& turn : conversation.turns) {
        // The end frame is excluded, and the limit keeps a turn's end inside `labels`. Where turns
        // overlap, a frame counts for both voices.
        for (std::size_t i = turn.start_ms / 10; i < std::min(frames, static_cast<std::size_t>(turn.end_ms / 10));
             ++i) {
            // Frames without a label add nothing, so a voice that was never labelled has no entry
            // at all, and an entry has at least one label.
            if (labels[i]) {
                ++counts[turn.speaker][*labels[i]];
            }
        }
    }
    return counts;
}

}  // namespace

std::map<std::string, std::string> label_of_voices(const Conversation& conversation,
                                                   const std::vector<DiarizerLine>& lines) {
    std::map<std::string, std::string> out;
    for (const auto& [voice, by_label] : frames_of_voices(conversation, lines)) {
        // Safe to dereference because no voice is stored without a label. On a tie the label that
        // sorts first wins.
        const auto most = std::max_element(by_label.begin(), by_label.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        out[voice] = most->first;
    }
    return out;
}

std::map<std::string, std::string> voice_of_labels(const Conversation& conversation,
                                                   const std::vector<DiarizerLine>& lines) {
    std::map<std::string, std::pair<std::string, std::size_t>> most;  // per label, its voice and that voice's frames
    for (const auto& [voice, by_label] : frames_of_voices(conversation, lines)) {
        for (const auto& [label, frames] : by_label) {
            // A new label starts at zero frames, so its first voice is taken; a later voice needs
            // strictly more. Several labels may end up with the same voice.
            if (auto& [best, best_frames] = most[label]; frames > best_frames) {
                best = voice;
                best_frames = frames;
            }
        }
    }
    std::map<std::string, std::string> out;
    for (const auto& [label, voice] : most) {
        out[label] = voice.first;
    }
    return out;
}

Result<PairOutcome> run_voice_pair(const fs::path& program, const VoicePair& pair, const fs::path& work_dir) {
    const fs::path profiles = work_dir / "profiles.json";
    const fs::path seed = work_dir / "seed.json";
    std::error_code ec;
    // An export left by an earlier run in this directory must not be read as this one's. A file
    // that isn't there is fine, so `ec` is ignored.
    fs::remove(profiles, ec);
    auto first = run_program(program, pair.first.samples, {"--backend", "v3", "--profiles-out", profiles.string()});
    if (!first) {
        return err(first.error());
    }
    // Each exported voice becomes a voiceprint of the person it mostly was, with the id the store would give it.
    const std::map<std::string, std::string> voice_of_label = voice_of_labels(pair.first, lines_of(*first));
    auto text = file_io::read_file(profiles);
    if (!text) {
        return err(text.error());
    }
    auto exported = json::parse(*text);
    if (!exported || !exported->is_array()) {
        return err(fmt::format("export: {}", exported ? "not an array" : exported.error()));
    }
    json::Value seeds = json::Value::array();
    std::int64_t voiceprint = 100;
    for (auto& element : *exported) {
        // The export holds the bare id while the lines carry a prefix: id "2" is looked up as
        // "speaker-2".
        const auto found = voice_of_label.find("speaker-" + element["id"].get<std::string>());
        if (found == voice_of_label.end()) {
            // A profile whose label covers no reference speech belongs to no known person and is
            // left out of the seeds.
            continue;
        }
        // The running number keeps ids apart when one person was exported twice: "vp-3-100" and
        // "vp-3-101".
        element["id"] = fmt::format("vp-{}-{}", person_of_voice(found->second), voiceprint++);
        seeds.push_back(element);
    }
    if (auto written = file_io::write_atomic(seed, json::write_compact(seeds), 0600); !written) {
        return err(written.error());
    }
    auto second = run_program(program, pair.second.samples, {"--backend", "v3", "--known-speakers", seed.string()});
    if (!second) {
        return err(second.error());
    }
    PairOutcome outcome;
    outcome.second_stderr = *second;
    const auto labels = label_of_voices(pair.second, lines_of(*second));
    // Goes over voices that received a label, so an enrolled voice the program missed entirely
    // lowers neither count's ratio.
    for (const auto& [voice, label] : labels) {
        const bool enrolled = std::ranges::find(pair.enrolled, voice) != pair.enrolled.end();
        const bool named = label.starts_with("speaker-vp-");
        if (enrolled) {
            ++outcome.enrolled;
            // The closing hyphen ends the person number, so person 1 matches "speaker-vp-1-100"
            // but would not match a person 12. A label with another person's voiceprint counts as
            // enrolled but not recognised.
            outcome.recognised += label.starts_with(fmt::format("speaker-vp-{}-", person_of_voice(voice))) ? 1 : 0;
        } else {
            ++outcome.strangers;
            outcome.strangers_named += named ? 1 : 0;
        }
    }
    return outcome;
}

}  // namespace halvet::sidecar::testing
