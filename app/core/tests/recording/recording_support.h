// Helpers of the recording tests: a temporary meeting folder, track readers, test signals, the external FLAC tools
// and the child process that records until it is killed.
#pragma once

#include "app/core/recording/flac_track.h"
#include "app/core/recording/route.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::test {

class RecordingTest : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return m_temp.path(); }

private:
    testing::TempDir m_temp;
};

// Every sample of a track file (mono), or nothing when it does not open.
inline std::optional<std::vector<std::int16_t>> read_track(const std::filesystem::path& path) {
    auto reader = FlacReader::open(path);
    if (!reader) {
        return std::nullopt;
    }
    std::vector<std::int16_t> samples;
    while ((*reader)->next() == FlacReader::Status::Block) {
        for (std::int32_t s : (*reader)->block()) {
            samples.push_back(static_cast<std::int16_t>(s));
        }
    }
    return samples;
}

// A deterministic, never-zero signal: sample i of stream `seed`.
inline std::int16_t signal_at(std::uint64_t seed, std::uint64_t i) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (seed + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    const auto value = static_cast<std::int16_t>(x & 0x3fff);  // a moderate level, like speech
    return value == 0 ? std::int16_t{1} : value;
}

inline std::vector<std::int16_t> signal(std::uint64_t seed, std::uint64_t first, std::size_t count) {
    std::vector<std::int16_t> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = signal_at(seed, first + k);
    }
    return out;
}

// Leaves at `target` what a killed recording leaves: the whole blocks of `samples` that the encoder had written,
// with no sample count or MD5 in the header.
inline bool write_unfinished(const std::filesystem::path& target, const std::vector<std::int16_t>& samples) {
    const auto scratch = target.parent_path() / "unfinished.scratch";
    auto file = fd::open_cloexec(scratch, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (!file) {
        return false;
    }
    auto encoder = FlacEncoder::start(std::move(*file), scratch.string());
    if (!encoder || !(*encoder)->write(samples)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::copy_file(scratch, target, std::filesystem::copy_options::overwrite_existing, ec);
    const bool finished = (*encoder)->finish().has_value();
    std::filesystem::remove(scratch);
    return !ec && finished;
}

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Runs a program found on PATH with its standard output and error captured.
inline ToolRun run_tool(std::vector<std::string> args, const std::filesystem::path& scratch) {
    const auto out_path = scratch / "tool-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(out_path);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Checks a finished track with the reference tools: it tests clean (MD5 included) and holds STREAMINFO alone with
// the track format and `samples` as its length.
inline void expect_independently_valid(const std::filesystem::path& track, std::uint64_t samples,
                                       const std::filesystem::path& scratch) {
    const auto tested = run_tool({"flac", "-t", "-s", track.string()}, scratch);
    EXPECT_EQ(tested.exit_code, 0) << tested.output;
    const auto listed = run_tool({"metaflac", "--list", track.string()}, scratch);
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    const std::string& text = listed.output;
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("METADATA block #"), 1u) << text;
    for (const std::string& line :
         {std::string("type: 0 (STREAMINFO)"), std::string("is last: true"),
          std::string("minimum blocksize: 4096 samples"), std::string("maximum blocksize: 4096 samples"),
          std::string("sample_rate: 24000 Hz"), std::string("channels: 1"), std::string("bits-per-sample: 16"),
          "total samples: " + std::to_string(samples)}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
    }
    EXPECT_EQ(text.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos) << text;
}

// The recorder child (see recording_crash_test.cpp): entered from main() when its variable is set.
std::optional<int> run_recorder_crash_child_if_asked();

}  // namespace halvet::test
