// halvet-diarizer (also installed as halvet-diarizer-onnx): the diarizer child of one capture channel on Linux.
// It reads the known voices, the speakers proven distinct and a resumed meeting's speakers from the files its
// options name, then raw 16-bit little-endian mono PCM on standard input until the input ends; it tells the voices
// in it apart (live_diarizer.h) and reports who spoke when, and what it learned, on standard error; at the end it
// writes the voices it heard and the meeting's speakers for a later resume.
//
// Times are milliseconds of fed audio counted from the Unix wall-clock time at which the first sample arrived,
// announced once by "[timeline_origin] ts_ms={}". A file that cannot be read is noted on standard error and the
// program goes on without it.
#include "base/fd.h"
#include "base/file_io.h"
#include "diarization/sidecar/command_line.h"
#include "diarization/sidecar/live_diarizer.h"
#include "diarization/sidecar/timeline_lines.h"
#include "diarization/sidecar/voice_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

using namespace halvet;
using namespace halvet::sidecar;

constexpr std::size_t kReadBytes = 64 * 1024;

// Lines that are not records are only logged by the application.
void say(std::string_view line) {
    std::ignore = fd::write_all(STDERR_FILENO, std::string(line) + "\n");
}

std::uint64_t unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// `first_run_file`: a file this program writes at its end for the next run, so absent before the first one.
std::optional<std::string> read_input(const std::optional<std::filesystem::path>& path, bool first_run_file = false) {
    if (!path) {
        return std::nullopt;
    }
    std::error_code ec;
    if (first_run_file && !std::filesystem::exists(*path, ec) && !ec) {
        return std::nullopt;
    }
    auto text = file_io::read_file(*path);
    if (!text) {
        say(fmt::format("halvet-diarizer: {}", text.error()));
        return std::nullopt;
    }
    return std::move(*text);
}

LiveDiarizerConfig config_of(const DiarizerOptions& options) {
    LiveDiarizerConfig config{.sample_rate = options.sample_rate,
                              .embedding_dims = options.embedding_dims,
                              .threshold = join_similarity(options.speaker_threshold),
                              .model_space = options.model_space};
    if (const auto text = read_input(options.known_speakers)) {
        if (auto known = read_known_voices(*text, options.model_space, options.embedding_dims)) {
            for (const auto& note : known->skipped) {
                say(fmt::format("halvet-diarizer: known speakers: {}", note));
            }
            config.known_voices = std::move(known->voices);
            say(fmt::format("halvet-diarizer: {} known voice(s)", config.known_voices.size()));
        } else {
            say(fmt::format("halvet-diarizer: known speakers: {}", known.error()));
        }
    }
    if (const auto text = read_input(options.cannot_links)) {
        if (auto pairs = read_cannot_links(*text)) {
            config.cannot_links = std::move(*pairs);
        } else {
            say(fmt::format("halvet-diarizer: cannot-links: {}", pairs.error()));
        }
    }
    if (const auto text = read_input(options.session_clusters, true)) {
        auto session = read_session(*text, options.embedding_dims);
        if (session && session->model_space == options.model_space) {
            config.resumed = std::move(*session);
        } else {
            say(fmt::format("halvet-diarizer: session clusters: {}",
                            session ? "of another model space" : session.error()));
        }
    }
    return config;
}

// `timeline`: the batch's revision line, written after the lines it restates.
void report(std::uint64_t origin_ms, std::string_view model_space, std::vector<DiarizerLine>& lines,
            std::vector<std::string> timeline) {
    std::string text;
    for (const auto& line : lines) {
        if (const auto* speaker = std::get_if<SpeakerLine>(&line)) {
            text += fmt::format("[speaker] ts_ms={} end_ms={} speaker_id={}\n", origin_ms + speaker->start_ms,
                                origin_ms + speaker->end_ms, speaker->speaker_id);
        } else if (const auto* relabel = std::get_if<RelabelLine>(&line)) {
            text += fmt::format("[relabel] t0_ms={} t1_ms={} to={}\n", origin_ms + relabel->t0_ms,
                                origin_ms + relabel->t1_ms, relabel->to);
        } else if (const auto* learning = std::get_if<LearningLine>(&line)) {
            text += format_learning(*learning, origin_ms) + "\n";
        } else if (const auto* cannot_link = std::get_if<CannotLinkLine>(&line)) {
            text += format_cannot_link(*cannot_link, origin_ms) + "\n";
        } else if (const auto* suggestions = std::get_if<IdentitySuggestionsLine>(&line)) {
            text += format_identity_suggestions(*suggestions, model_space, origin_ms) + "\n";
        } else if (const auto* checkpoint = std::get_if<CheckpointLine>(&line)) {
            text += format_checkpoint(*checkpoint, origin_ms) + "\n";
        }
    }
    for (const auto& line : timeline) {
        text += line + "\n";
    }
    lines.clear();
    if (!text.empty()) {
        std::ignore = fd::write_all(STDERR_FILENO, text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = parse_command_line(argc > 0 ? argv[0] : "", args);
    if (!options) {
        say(fmt::format("halvet-diarizer: {}", options.error()));
        return 2;
    }
    LiveDiarizer diarizer(config_of(*options));
    TimelineLines timeline;
    std::optional<std::uint64_t> origin_ms;
    std::vector<char> buffer(kReadBytes);
    std::vector<std::int16_t> samples;
    std::optional<char> odd_byte;  // a sample split across two reads
    std::vector<DiarizerLine> lines;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            say(fmt::format("halvet-diarizer: read: {}", std::strerror(errno)));
            return 1;
        }
        if (got == 0) {
            break;
        }
        if (!origin_ms) {
            origin_ms = unix_ms();
            say(fmt::format("[timeline_origin] ts_ms={}", *origin_ms));
        }
        std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        samples.clear();
        auto sample_of = [](char low, char high) {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(low)) |
                                             static_cast<std::uint16_t>(static_cast<unsigned char>(high) << 8));
        };
        if (odd_byte) {
            samples.push_back(sample_of(*odd_byte, bytes.front()));
            bytes.remove_prefix(1);
            odd_byte.reset();
        }
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            samples.push_back(sample_of(bytes[i], bytes[i + 1]));
        }
        if (bytes.size() % 2 == 1) {
            odd_byte = bytes.back();
        }
        diarizer.push(samples, lines);
        std::vector<std::string> revisions;
        if (auto revision = timeline.live_revision(lines, *origin_ms)) {
            revisions.push_back(std::move(*revision));
        }
        report(*origin_ms, options->model_space, lines, std::move(revisions));
    }
    const std::uint64_t origin = origin_ms.value_or(unix_ms());
    diarizer.finish(lines);
    // The last speech heard goes in as heard; the final grouping's relabels only through the final revision.
    std::vector<std::string> revisions;
    if (auto revision = timeline.live_revision(lines, origin, false)) {
        revisions.push_back(std::move(*revision));
    }
    for (const auto& line : lines) {
        if (const auto* checkpoint = std::get_if<CheckpointLine>(&line)) {
            if (auto revision = timeline.final_revision(*checkpoint, origin)) {
                revisions.push_back(std::move(*revision));
            }
        }
    }
    // Speakers proven different that the final pass joins would have it refused: they are not claimed apart.
    std::erase_if(lines, [&](const DiarizerLine& line) {
        const auto* judged = std::get_if<CannotLinkLine>(&line);
        return judged != nullptr && establishes(*judged) && timeline.joins(judged->first_id, judged->second_id);
    });
    report(origin, options->model_space, lines, std::move(revisions));

    int status = 0;
    auto write = [&](const std::optional<std::filesystem::path>& out, const std::string& text) {
        if (!out) {
            return;
        }
        if (auto written = file_io::write_atomic(*out, text, 0600); !written) {
            say(fmt::format("halvet-diarizer: {}", written.error()));
            status = 1;
        }
    };
    write(options->profiles_out, write_profiles(diarizer.profiles(), options->model_space, origin));
    write(options->session_clusters_out, write_session(diarizer.saved_session()));
    return status;
}
