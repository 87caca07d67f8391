/*
 * Builds test conversations from synthesized speech, plays them to a diarizer program and scores
 * the labels it reports. make_conversation has speak render the turns through flite or the cache,
 * mixes them over room noise and records who spoke when. run_program pipes the samples to the
 * program and returns its standard error, which lines_of parses into times relative to the
 * recording. score spreads those lines over 10 ms frames with labels_per_frame and compares them
 * with the recorded turns under the best pairing of speaker names.
 */
#include "diarization/sidecar/testing/conversation.h"

#include "base/child_process.h"
#include "base/fd.h"
#include "base/file_io.h"
#include "diarization/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace halvet::sidecar::testing {

namespace {

namespace fs = std::filesystem;

// The frame_of helpers below divide milliseconds by 10 to land on this grid, so the two must
// change together.
constexpr double kFrameS = 0.01;
// Left out of the score on both sides of a turn's edge, where the exact boundary is a matter of
// taste: 25 frames each way.
constexpr double kCollarS = 0.25;
constexpr double kRoomNoise = 20.0;  // standard deviation, in 16-bit steps: a quiet room

constexpr std::array<std::string_view, 20> kSentences = {
    "The quarterly figures came in above the forecast, but the shipments are still behind.",
    "Could we move the design review to Thursday afternoon instead?",
    "I spoke with the supplier this morning and they accepted the new price.",
    "Let me share my screen so that everyone can follow the schedule.",
    "We will need two more engineers on the payments team before spring.",
    "That sounds fine to me, but I would like to see the test results first.",
    "The customer wants to know whether the export still opens older files.",
    "Moving the billing database is the biggest risk we have right now.",
    "I will send out the notes and the action items after this call.",
    "Is there any objection to releasing the beta next week?",
    "Latency fell by half once the servers moved closer to the users.",
    "Marketing has asked for a short video for the launch page.",
    "I am not convinced that the budget covers the extra licences.",
    "Please write the open questions down so that we do not lose them.",
    "We tried three vendors and only one of them passed the security review.",
    "The new office should open in May, if the permits arrive in time.",
    "Let us keep the scope small and ship something useful first.",
    "Who is following up with the legal team on the contract?",
    "Translation is the feature that users mention most often.",
    "I think we should measure it properly before we decide anything.",
};

// Copies the bytes because a field may sit at an unaligned offset. WAVE fields are little-endian
// and are taken in host order, so this relies on a little-endian host; the four bytes must lie
// within the view.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// The 16-bit mono samples and rate of a RIFF WAVE file.
Result<std::pair<std::vector<std::int16_t>, std::uint32_t>> read_wav(const fs::path& path) {
    auto bytes = file_io::read_file(path);
    if (!bytes) {
        return err(bytes.error());
    }
    const std::string_view data = *bytes;
    if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE") {
        return err(fmt::format("{}: not a WAVE file", path.string()));
    }
    std::uint32_t rate = 0;
    // Walks the chunks after the 12-byte RIFF header, each an id, a size and a body. Unknown
    // chunks are skipped, and one that claims to run past the end of the file stops the walk,
    // which ends in the "no samples" error.
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string_view id = data.substr(at, 4);
        const std::size_t size = read_u32(data, at + 4);
        const std::size_t body = at + 8;
        if (body + size > data.size()) {
            break;
        }
        if (id == "fmt ") {
            // Offsets within the format chunk: encoding at 0 (1 is PCM), channels at 2, sample
            // rate at 4, bits per sample at 14.
            if (read_u16(data, body) != 1 || read_u16(data, body + 2) != 1 || read_u16(data, body + 14) != 16) {
                return err(fmt::format("{}: not 16-bit mono PCM", path.string()));
            }
            rate = read_u32(data, body + 4);
        } else if (id == "data" && rate != 0) {
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), data.data() + body, samples.size() * 2);
            return std::pair{std::move(samples), rate};
        }
        // RIFF pads odd-sized chunks to an even length, and the size field leaves out that pad
        // byte.
        at = body + size + (size % 2);
    }
    return err(fmt::format("{}: no samples", path.string()));
}

// Linear interpolation onto the 24 kHz grid, peak at -3 dBFS.
std::vector<std::int16_t> to_output(const std::vector<std::int16_t>& in, std::uint32_t rate) {
    const std::size_t count = in.size() * kSampleRate / rate;
    std::vector<double> out(count);
    // Starting at 1 instead of 0 keeps the scale below finite for silent input.
    double peak = 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        // From 16000 Hz to 24000 Hz, output sample 1 falls at input position 0.667 and takes a
        // third of sample 0 and two thirds of sample 1. The last positions have no right neighbour
        // and use the final sample twice.
        const double at = static_cast<double>(i) * rate / kSampleRate;
        const auto left = static_cast<std::size_t>(at);
        const std::size_t right = std::min(left + 1, in.size() - 1);
        const double share = at - static_cast<double>(left);
        out[i] = in[left] * (1.0 - share) + in[right] * share;
        peak = std::max(peak, std::abs(out[i]));
    }
    // The loudest sample ends up near 23197, so voices recorded at different levels come out with
    // equal peaks before a turn's gain is applied.
    const double scale = 32767.0 * std::pow(10.0, -3.0 / 20.0) / peak;
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(std::lround(out[i] * scale));
    }
    return samples;
}

// Draws from the caller's generator and advances it, so successive pauses get different noise. The
// fraction of a sample left over from the duration is dropped.
void append_noise(std::vector<std::int16_t>& samples, double seconds, std::mt19937& random) {
    std::normal_distribution<double> noise(0.0, kRoomNoise);
    const auto count = static_cast<std::size_t>(seconds * kSampleRate);
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(static_cast<std::int16_t>(std::lround(noise(random))));
    }
}

}  // namespace

std::span<const std::string_view> meeting_sentences() {
    return kSentences;
}

// Runs flite only when the cache has no file for this voice and text. The cached file keeps
// flite's own sample rate; conversion happens on every call, so a change to to_output needs no
// cache cleanup, whereas a change to the flite arguments does.
Result<std::vector<std::int16_t>> speak(const std::string& voice, std::string_view text, const fs::path& cache_dir) {
    const std::string key = fmt::format("{}-{:016x}", voice, std::hash<std::string_view>{}(text));
    const fs::path wav = cache_dir / (key + ".wav");
    std::error_code ec;
    if (!fs::exists(wav, ec)) {
        // flite writes under a temporary name and the file is renamed once it has succeeded, so an
        // interrupted run does not leave half a recording that later calls would take as complete.
        const fs::path partial = cache_dir / (key + ".part.wav");
        auto run = process::run_process({"flite", "-voice", voice, "-t", std::string(text), "-o", partial.string()});
        if (!run) {
            return err(fmt::format("flite: {}", run.error()));
        }
        if (run->exit_code != 0) {
            return err(fmt::format("flite -voice {}: exit {}: {}", voice, run->exit_code, run->stderr_text));
        }
        fs::rename(partial, wav, ec);
        if (ec) {
            return err(fmt::format("rename {}: {}", partial.string(), ec.message()));
        }
    }
    auto read = read_wav(wav);
    if (!read) {
        return err(read.error());
    }
    return to_output(read->first, read->second);
}

// The fixed seed gives the same noise for the same turns, which keeps scores comparable between
// runs. The first turn that cannot be spoken ends the build with its error.
Result<Conversation> make_conversation(const std::vector<TurnSpec>& turns, const fs::path& cache_dir, double lead_s) {
    Conversation conversation;
    std::mt19937 random(7);
    append_noise(conversation.samples, lead_s, random);
    std::size_t at = conversation.samples.size();  // where the next turn starts
    for (const TurnSpec& turn : turns) {
        auto spoken = speak(turn.voice, turn.text, cache_dir);
        if (!spoken) {
            return err(spoken.error());
        }
        const std::uint64_t start_ms = at * 1000 / kSampleRate;
        // Over the end of the turn before where it starts early, then after it.
        for (std::size_t i = 0; i < spoken->size(); ++i) {
            const double sample = (*spoken)[i] * turn.gain;
            // Samples that already exist belong to earlier speech or noise and are added to,
            // clamped to 16 bits since two voices can exceed the range; past the end the recording
            // grows.
            if (at + i < conversation.samples.size()) {
                const double mixed = std::clamp(conversation.samples[at + i] + sample, -32768.0, 32767.0);
                conversation.samples[at + i] = static_cast<std::int16_t>(std::lround(mixed));
            } else {
                conversation.samples.push_back(static_cast<std::int16_t>(std::lround(sample)));
            }
        }
        conversation.turns.push_back({start_ms, start_ms + spoken->size() * 1000 / kSampleRate, turn.voice});
        const std::size_t end = at + spoken->size();
        // A pause of zero or more is appended at the end of the recording, which lies past this
        // turn's end when an earlier turn outlasts it, and the next turn starts after it.
        if (turn.pause_after_s >= 0.0) {
            append_noise(conversation.samples, turn.pause_after_s, random);
            at = conversation.samples.size();
        } else {
            // A negative pause counts back from this turn's own end: -0.5 at 24000 Hz starts the
            // next turn 12000 samples earlier, though never before sample 0.
            at = end - std::min(end, static_cast<std::size_t>(-turn.pause_after_s * kSampleRate));
        }
    }
    return conversation;
}

// Compares turns pairwise, so three people talking at once give three ranges. Ranges are
// half-open: [0, 1000) and [800, 1500) yield [800, 1000), while turns that merely touch yield
// nothing.
std::vector<ReferenceTurn> overlapped_ranges(const Conversation& conversation) {
    std::vector<ReferenceTurn> out;
    for (std::size_t i = 0; i < conversation.turns.size(); ++i) {
        for (std::size_t j = i + 1; j < conversation.turns.size(); ++j) {
            const ReferenceTurn& a = conversation.turns[i];
            const ReferenceTurn& b = conversation.turns[j];
            if (a.start_ms < b.end_ms && b.start_ms < a.end_ms) {
                out.push_back(
                    {std::max(a.start_ms, b.start_ms), std::min(a.end_ms, b.end_ms), a.speaker + "+" + b.speaker});
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.start_ms < y.start_ms; });
    return out;
}

Result<std::string> run_program(const fs::path& program, std::span<const std::int16_t> samples,
                                const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program.string(), "--sample-rate", std::to_string(kSampleRate)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = process::spawn_piped(argv);
    if (!child) {
        return err(fmt::format("spawn {}: {}", program.string(), child.error()));
    }
    // The writer runs beside the reader, so a child that reports a lot never blocks on a full pipe.
    std::thread writer([&samples, input = std::move(child->stdin_write)]() mutable {
        const std::size_t step = kSampleRate / 10;
        for (std::size_t at = 0; at < samples.size(); at += step) {
            const std::size_t count = std::min(step, samples.size() - at);
            const std::string_view bytes(reinterpret_cast<const char*>(samples.data() + at), count * 2);
            // A failed write ends the feeding without an error of its own; the exit status checked
            // below decides the result.
            if (!fd::write_all(input.get(), bytes)) {
                break;
            }
        }
    });
    std::string text;
    std::array<char, 8192> buffer{};
    while (true) {
        // Reads until the child's standard error is closed, retrying when a signal interrupts.
        // Only then are the writer joined and the child reaped, so the text is complete before the
        // status is judged.
        const ssize_t got = ::read(child->stderr_read.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    writer.join();
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, not the exit code: on Linux an exit code of 1 shows as 256.
        // The child's output is included to explain the failure.
        return err(fmt::format("{} ended with status {}: {}", program.string(), status, text));
    }
    return text;
}

// An origin line applies to the lines after it; until one arrives, times are taken as they stand.
// The subtraction is unsigned, so reported times are expected at or after the origin. Lines
// without a known tag or with an unreadable payload are skipped.
std::vector<DiarizerLine> lines_of(std::string_view standard_error) {
    std::vector<DiarizerLine> lines;
    std::uint64_t origin = 0;
    while (!standard_error.empty()) {
        // Without a final newline, find returns npos and the minimum turns that into the rest of
        // the text, so the last line is still read.
        const std::size_t end = std::min(standard_error.find('\n'), standard_error.size());
        const std::string_view line = standard_error.substr(0, end);
        standard_error.remove_prefix(std::min(end + 1, standard_error.size()));
        const auto tagged = protocol::match_tag(line);
        if (!tagged) {
            continue;
        }
        if (tagged->tag == protocol::LineTag::TimelineOrigin) {
            origin = protocol::parse_timeline_origin_line(tagged->payload).value_or(origin);
        } else if (tagged->tag == protocol::LineTag::Speaker) {
            if (auto speaker = protocol::parse_speaker_line(tagged->payload)) {
                lines.push_back(SpeakerLine{speaker->ts_ms - origin, speaker->end_ms - origin, speaker->speaker_id});
            }
        } else if (tagged->tag == protocol::LineTag::Relabel) {
            if (auto relabel = protocol::parse_relabel_line(tagged->payload)) {
                lines.push_back(RelabelLine{relabel->t0_ms - origin, relabel->t1_ms - origin, relabel->to});
            }
        }
    }
    return lines;
}

// Applies the lines in the order they were printed, so a later speaker line overwrites an earlier
// one and a relabel does not touch labels that come after it. Times round down to frames and stop
// at the end: 1230 to 1260 ms fills frames 123 to 125.
std::vector<std::optional<std::string>> labels_per_frame(std::size_t frames, const std::vector<DiarizerLine>& lines) {
    std::vector<std::optional<std::string>> labels(frames);
    auto frame_of = [&](std::uint64_t ms) { return std::min(frames, static_cast<std::size_t>(ms / 10)); };
    for (const DiarizerLine& line : lines) {
        if (const auto* speaker = std::get_if<SpeakerLine>(&line)) {
            for (std::size_t i = frame_of(speaker->start_ms); i < frame_of(speaker->end_ms); ++i) {
                labels[i] = speaker->speaker_id;
            }
        } else if (const auto* relabel = std::get_if<RelabelLine>(&line)) {
            for (std::size_t i = frame_of(relabel->t0_ms); i < frame_of(relabel->t1_ms); ++i) {
                // A relabel renames speech already labelled and does not create any in frames that
                // were silent.
                if (labels[i]) {
                    labels[i] = relabel->to;
                }
            }
        }
    }
    return labels;
}

Score score(const Conversation& conversation, const std::vector<DiarizerLine>& lines) {
    // The extra frame covers a last one that is only partly filled.
    const auto frames = static_cast<std::size_t>(conversation.samples.size() / (kSampleRate * kFrameS)) + 1;
    auto frame_of = [&](std::uint64_t ms) { return std::min(frames, static_cast<std::size_t>(ms / 10)); };
    const auto hypothesis = labels_per_frame(frames, lines);
    std::vector<std::optional<std::string>> reference(frames);
    std::vector<bool> scored(frames, true);
    const auto collar = static_cast<std::size_t>(kCollarS / kFrameS);
    for (const ReferenceTurn& turn : conversation.turns) {
        for (std::size_t i = frame_of(turn.start_ms); i < frame_of(turn.end_ms); ++i) {
            // Where turns overlap, the later turn in the list owns the frames, so a label for the
            // earlier speaker counts as confusion there.
            reference[i] = turn.speaker;
        }
        for (const std::uint64_t edge : {turn.start_ms, turn.end_ms}) {
            const std::size_t at = frame_of(edge);
            // An edge at 2000 ms is frame 200 and takes frames 175 to 224 out of the score.
            for (std::size_t i = at > collar ? at - collar : 0; i < std::min(frames, at + collar); ++i) {
                scored[i] = false;
            }
        }
    }
    std::set<std::string> reference_speakers;
    std::set<std::string> hypothesis_speakers;
    std::map<std::pair<std::string, std::string>, std::size_t> overlap;
    for (std::size_t i = 0; i < frames; ++i) {
        // Speakers are counted over all frames, including those inside a collar; agreement is
        // counted over scored frames alone.
        if (reference[i]) {
            reference_speakers.insert(*reference[i]);
        }
        if (hypothesis[i]) {
            hypothesis_speakers.insert(*hypothesis[i]);
        }
        if (scored[i] && reference[i] && hypothesis[i]) {
            ++overlap[{*reference[i], *hypothesis[i]}];
        }
    }
    // The one-to-one mapping with the most agreeing frames: every assignment of the few speakers is tried.
    const std::vector<std::string> refs(reference_speakers.begin(), reference_speakers.end());
    const std::vector<std::string> hyps(hypothesis_speakers.begin(), hypothesis_speakers.end());
    std::map<std::string, std::string> best_mapping;
    std::size_t best = 0;
    std::map<std::string, std::string> mapping;
    std::set<std::string> used;
    // Decides one hypothesis speaker per level, carrying the agreement so far. Taking the largest
    // overlap first would not do: with A/h1 60, A/h2 50 and B/h1 40, it stops at 60, while h1 to B
    // and h2 to A reaches 90. Two speakers on each side make 7 assignments, and the number climbs
    // steeply with more.
    std::function<void(std::size_t, std::size_t)> assign = [&](std::size_t index, std::size_t agreed) {
        if (index == hyps.size()) {
            // Among equal totals the first mapping found stays, except that an empty one gives way
            // to the next.
            if (agreed > best || best_mapping.empty()) {
                best = agreed;
                best_mapping = mapping;
            }
            return;
        }
        assign(index + 1, agreed);  // this hypothesis speaker maps to no one
        for (const std::string& ref : refs) {
            if (used.contains(ref)) {
                continue;
            }
            used.insert(ref);
            mapping[hyps[index]] = ref;
            const auto found = overlap.find({ref, hyps[index]});
            assign(index + 1, agreed + (found == overlap.end() ? 0 : found->second));
            // Undoes this choice so that the next reference speaker is tried from the same state.
            mapping.erase(hyps[index]);
            used.erase(ref);
        }
    };
    assign(0, 0);
    std::size_t speech = 0;
    std::size_t missed = 0;
    std::size_t false_alarm = 0;
    std::size_t confusion = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (!scored[i]) {
            continue;
        }
        // Speech is the scored reference frames. False alarms lie outside it, so the error rate
        // can exceed 1.
        speech += reference[i] ? 1 : 0;
        if (reference[i] && !hypothesis[i]) {
            ++missed;
        } else if (hypothesis[i] && !reference[i]) {
            ++false_alarm;
        } else if (reference[i] && hypothesis[i]) {
            const auto mapped = best_mapping.find(*hypothesis[i]);
            // A hypothesis speaker left without a partner is wrong in every scored frame where
            // someone speaks, so splitting one voice into two labels costs the frames of the
            // smaller part.
            confusion += mapped == best_mapping.end() || mapped->second != *reference[i] ? 1 : 0;
        }
    }
    // With 1000 speech frames, 50 missed, 20 false alarms and 30 confused give a rate of 0.10. The
    // minimum of 1 avoids dividing by zero when no speech is scored.
    const double total = static_cast<double>(std::max<std::size_t>(speech, 1));
    return Score{.der = (missed + false_alarm + confusion) / total,
                 .missed = missed / total,
                 .false_alarm = false_alarm / total,
                 .confusion = confusion / total,
                 .reference_speakers = reference_speakers.size(),
                 .hypothesis_speakers = hypothesis_speakers.size()};
}

}  // namespace halvet::sidecar::testing
