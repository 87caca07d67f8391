// The outside of a consented fixture run, for tests: the tool that writes a request (source WAV, reference RTTM,
// request JSON with its probe seed) and the external player that reads "armed.json", publishes the marker and
// "plays" the playback into the capture with a chosen delay, gain and clock drift.
#pragma once

#include "app/core/audio/consented_system_audio_fixture.h"
#include "base/json/json.h"
#include "base/sha256.h"
#include "diarization/fixture_alignment.h"
#include "diarization/health.h"
#include "types/pcm_frame.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvet::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The request tool's own seed: the same label, fields framed by 8-byte big-endian lengths.
inline std::uint64_t request_tool_seed(const std::array<std::string, 6>& fields) {
    Sha256 hasher;
    hasher.update(kFixtureProbeSeedLabel);
    std::string framed;
    const auto big_endian = [&framed](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            framed.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    big_endian(4, 8);
    big_endian(2, 4);
    for (const std::string& field : fields) {
        big_endian(field.size(), 8);
        framed += field;
    }
    hasher.update(framed);
    const Sha256Digest digest = hasher.digest();
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        seed = (seed << 8) | digest[i];
    }
    return seed == 0 ? 1 : seed;
}

// A smooth, non-periodic source: a few low tones under a slow swell, loud enough in every 100 ms window.
inline std::vector<std::int16_t> smooth_source(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    constexpr double kTau = 6.283185307179586;
    for (std::size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / kFixtureSampleRate;
        const double swell = 0.75 + 0.25 * std::sin(kTau * 0.7 * t);
        const double v =
            1400 * std::sin(kTau * 173 * t) + 900 * std::sin(kTau * 311 * t + 1) + 600 * std::sin(kTau * 467 * t + 2);
        out[n] = static_cast<std::int16_t>(std::lround(swell * v));
    }
    return out;
}

struct FixtureRequestOptions {
    std::string run_id = "run-1";
    std::uint64_t probe_length = 6000;
    std::uint64_t search_before = 24000;
    std::uint64_t search_after = 24000;
    std::size_t source_samples = 48000;
    std::string rttm =
        "SPEAKER src 1 0.5 1 <NA> <NA> alice <NA> <NA>\nSPEAKER src 1 1.25 0.5 <NA> <NA> bob <NA> <NA>\n";
    std::string request_name = "job.json";
};

struct WrittenFixtureRequest {
    fs::path request;
    fs::path output;
    fs::path run_folder;
    json::Value document;
    std::vector<std::int16_t> source;
};

// Writes the source files under `folder`/"inputs" and the request as `folder`/<request_name>. `edit` changes the
// request document before it is written (a refused request).
inline WrittenFixtureRequest write_fixture_request(const fs::path& folder, const FixtureRequestOptions& options = {},
                                                   const std::function<void(json::Value&)>& edit = {}) {
    WrittenFixtureRequest out;
    const fs::path inputs = folder / "inputs";
    fs::create_directories(inputs);
    out.source = smooth_source(options.source_samples);
    const std::string wav = as_string(canonical_wav_bytes(out.source).value());
    write_file(inputs / "source.wav", wav);
    write_file(inputs / "source.rttm", options.rttm);
    const std::string wav_sha = sha256_hex(wav);
    const std::string rttm_sha = sha256_hex(options.rttm);
    const std::string schema(kFixtureProbeSchema);
    out.output = folder / "out";
    out.run_folder = out.output / options.run_id;
    json::Value doc = json::Value::object();
    doc["schema_version"] = 2;
    doc["consent"] = true;
    doc["local_only"] = true;
    doc["one_shot"] = true;
    doc["run_id"] = options.run_id;
    doc["output_directory"] = out.output.string();
    doc["source_wav"] = (inputs / "source.wav").string();
    doc["source_rttm"] = (inputs / "source.rttm").string();
    doc["source_wav_sha256"] = wav_sha;
    doc["source_rttm_sha256"] = rttm_sha;
    doc["reference_truth"] = {{"authority", "human_verified"}, {"evidence_id", "ev-1"}};
    doc["alignment"] = {
        {"probe_schema", schema},
        {"probe_seed", request_tool_seed({schema, options.run_id, wav_sha, rttm_sha, "human_verified", "ev-1"})},
        {"probe_length_samples", options.probe_length},
        {"search_before_marker_samples", options.search_before},
        {"search_after_marker_samples", options.search_after},
    };
    doc["meeting_app"] = "browser";
    doc["codec"] = nullptr;
    if (edit) {
        edit(doc);
    }
    out.request = folder / options.request_name;
    write_file(out.request, json::write_pretty(doc));
    out.document = std::move(doc);
    return out;
}

// Recomputes the request's probe seed after an edit of the fields it commits to.
inline void reseed(json::Value& doc) {
    doc["alignment"]["probe_seed"] = request_tool_seed({
        doc["alignment"]["probe_schema"].get<std::string>(),
        doc["run_id"].get<std::string>(),
        doc["source_wav_sha256"].get<std::string>(),
        doc["source_rttm_sha256"].get<std::string>(),
        doc["reference_truth"]["authority"].get<std::string>(),
        doc["reference_truth"]["evidence_id"].get<std::string>(),
    });
}

inline ProductPathFlags fixture_posture() {
    return ProductPathFlags{.fixture_privacy_mode = true};
}

struct PlaybackOptions {
    std::size_t delay_samples = 1234;  // after the marker, before the playback reaches the capture
    double gain = 1.0;
    double drift_ppm = 0.0;  // the capture clock's rate against the playback's
    std::size_t trailing_samples = 12000;
};

// Reads "armed.json" as the external player does, publishes the marker and renders what the system capture hears.
class SimulatedExternalPlayer {
public:
    // `probe_length` is the request's: the player knows its own request.
    explicit SimulatedExternalPlayer(const fs::path& run_folder, std::size_t probe_length = 6000)
        : m_run_folder(run_folder), m_probe_length(probe_length) {
        m_armed = json::parse(read_text(run_folder / "armed.json")).value();
        const std::string wav = read_text(m_armed["playback_wav"].get<std::string>());
        m_playback =
            parse_fixture_wav("playback", std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()))
                .value()
                .samples;
    }

    const json::Value& armed() const { return m_armed; }
    const std::vector<std::int16_t>& playback() const { return m_playback; }

    // Complete under its final name at once (written beside it, then renamed), as the contract asks.
    void publish_marker(const std::function<void(json::Value&)>& edit = {}) const {
        json::Value marker = {
            {"schema_version", 1},
            {"run_id", m_armed["run_id"]},
            {"source_wav_sha256", m_armed["source_wav_sha256"]},
            {"playback_probe_seed", m_armed["playback_probe_seed"]},
            {"intent", "external_player_spawn"},
        };
        if (edit) {
            edit(marker);
        }
        const fs::path final_path = m_armed["reference_origin_marker"].get<std::string>();
        const fs::path temp = m_run_folder / ".marker.tmp";
        write_file(temp, json::write_pretty(marker));
        fs::rename(temp, final_path);
    }

    // Silence for the delay, then the playback as captured: the probes whole, the source between them on the
    // capture clock (linear interpolation), all at the gain; then trailing silence.
    std::vector<std::int16_t> captured(const PlaybackOptions& options) const {
        const std::size_t total = m_playback.size();
        const std::size_t probe = m_probe_length;
        const double scale = 1.0 + options.drift_ppm * 1e-6;
        const auto span = static_cast<double>(total - probe);
        const auto tail_at = static_cast<std::size_t>(std::llround(span * scale));
        std::vector<std::int16_t> out(options.delay_samples, 0);
        const auto put = [&](double v) {
            out.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v * options.gain), -32768L, 32767L)));
        };
        for (std::size_t n = 0; n < tail_at; ++n) {
            if (n < probe) {
                put(m_playback[n]);
                continue;
            }
            const double x = static_cast<double>(n) / scale;
            const auto i = static_cast<std::size_t>(x);
            const double f = x - static_cast<double>(i);
            const double next = i + 1 < total ? m_playback[i + 1] : 0.0;
            put(m_playback[i] * (1.0 - f) + next * f);
        }
        for (std::size_t n = total - probe; n < total; ++n) {
            put(m_playback[n]);
        }
        out.resize(out.size() + options.trailing_samples, 0);
        return out;
    }

private:
    fs::path m_run_folder;
    std::size_t m_probe_length;
    json::Value m_armed;
    std::vector<std::int16_t> m_playback;
};

// 50 ms frames of the given samples (the last one padded with silence).
inline std::vector<PcmFrame> frames_of(const std::vector<std::int16_t>& samples, std::uint64_t first_stamp_ms = 1000) {
    std::vector<PcmFrame> out;
    for (std::size_t at = 0; at < samples.size(); at += 1200) {
        std::vector<std::uint8_t> bytes(2400, 0);
        for (std::size_t i = 0; i < 1200 && at + i < samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(samples[at + i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        PcmFrame frame;
        frame.data = SharedBytes::copy_of(bytes);
        frame.timestamp_ms = first_stamp_ms + 50 * out.size();
        out.push_back(std::move(frame));
    }
    return out;
}

// The health report of a clean fixture run that offered `offered` frames of 1200 samples, of which `full` and
// `disconnected` were refused by the diarizer queue.
inline ProductPathHealthReport fixture_health(std::uint64_t offered, std::uint64_t full = 0,
                                              std::uint64_t disconnected = 0) {
    ProductPathHealthReport report;
    report.channel = "system";
    report.app_lock_suppressed_for_fixture = true;
    report.capture.sample_rate = kFixtureSampleRate;
    report.capture.capture_received_frames = offered;
    report.capture.capture_received_samples = offered * 1200;
    report.capture.provider_bypassed_frames = offered;
    const std::uint64_t accepted = offered - full - disconnected;
    report.diarizer_queue = DiarizerQueueHealthSnapshot{
        .send_attempts = offered,
        .accepted_frames = accepted,
        .dropped_full = full,
        .dropped_disconnected = disconnected,
        .dequeued_frames = accepted,
    };
    return report;
}

}  // namespace halvet::test
