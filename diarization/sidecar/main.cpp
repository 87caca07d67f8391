// halvet-diarizer (also installed as halvet-diarizer-onnx): the diarizer child of one capture channel on Linux.
// It reads raw 16-bit little-endian mono PCM on standard input until the input ends, reports speech as the one
// speaker "speaker-1" on standard error, and writes empty voiceprint and session-cluster exports. It has no speaker
// model: it never tells one voice from another.
//
// Times are milliseconds of fed audio counted from the Unix wall-clock time at which the first sample arrived,
// announced once by "[timeline_origin] ts_ms={}".
#include "base/fd.h"
#include "base/file_io.h"
#include "diarization/sidecar/voice_activity.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using namespace halvet;

constexpr std::string_view kSpeakerId = "speaker-1";
constexpr std::size_t kReadBytes = 64 * 1024;

struct Options {
    std::uint32_t sample_rate = 24000;
    std::optional<std::filesystem::path> profiles_out;
    std::optional<std::filesystem::path> session_clusters_out;
};

// Lines that are not records are only logged by the application.
void say(std::string_view line) {
    std::ignore = fd::write_all(STDERR_FILENO, std::string(line) + "\n");
}

std::optional<Options> parse_options(int argc, char** argv) {
    // Accepted for the command line's sake; this program has no use for them.
    constexpr std::array<std::string_view, 6> kIgnored = {"--backend",         "--speaker-threshold",
                                                          "--embedding-model", "--cannot-links",
                                                          "--known-speakers",  "--session-clusters"};
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            say(fmt::format("halvet-diarizer: {} needs a value", name));
            return std::nullopt;
        }
        const std::string_view value = argv[i + 1];
        if (name == "--sample-rate") {
            std::uint32_t rate = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (ec != std::errc() || end != value.data() + value.size() || rate < 50) {
                say(fmt::format("halvet-diarizer: bad --sample-rate {}", value));
                return std::nullopt;
            }
            options.sample_rate = rate;
        } else if (name == "--profiles-out") {
            options.profiles_out = std::filesystem::path(value);
        } else if (name == "--session-clusters-out") {
            options.session_clusters_out = std::filesystem::path(value);
        } else if (std::find(kIgnored.begin(), kIgnored.end(), name) == kIgnored.end()) {
            say(fmt::format("halvet-diarizer: unknown option {}", name));
            return std::nullopt;
        }
    }
    return options;
}

std::uint64_t unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void report(std::uint64_t origin_ms, const std::vector<sidecar::SpeechInterval>& found) {
    for (const auto& interval : found) {
        say(fmt::format("[speaker] ts_ms={} end_ms={} speaker_id={}", origin_ms + interval.start_ms,
                        origin_ms + interval.end_ms, kSpeakerId));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        return 2;
    }
    sidecar::VoiceActivityDetector vad(options->sample_rate);
    std::optional<std::uint64_t> origin_ms;
    std::vector<char> buffer(kReadBytes);
    std::vector<std::int16_t> samples;
    std::optional<char> odd_byte;  // a sample split across two reads
    std::vector<sidecar::SpeechInterval> found;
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
        found.clear();
        vad.push(samples, found);
        report(*origin_ms, found);
    }
    found.clear();
    vad.finish(found);
    report(origin_ms.value_or(unix_ms()), found);

    int status = 0;
    for (const auto& out : {options->profiles_out, options->session_clusters_out}) {
        if (!out) {
            continue;
        }
        if (auto written = file_io::write_atomic(*out, "[]", 0600); !written) {
            say(fmt::format("halvet-diarizer: {}", written.error()));
            status = 1;
        }
    }
    return status;
}
