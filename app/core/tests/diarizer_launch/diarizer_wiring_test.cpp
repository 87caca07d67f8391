// The diarizer wiring of a channel: engine choice (read once per process, so each case runs in a child process of
// this test program), where the programs are found, the options each engine gets, and the inert state.
#include "app/core/audio/system_audio_capture.h"
#include "app/core/diarizer_launch/diarizer_engine.h"
#include "app/core/diarizer_launch/sidecar.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/support/shell_test_support.h"
#include "base/child_process.h"
#include "base/file_io.h"
#include "base/process_setup.h"
#include "testing/recording_log_sink.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/utsname.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_shell::TempDir;

// These three variables carry a case from run_child to the child process. Absence has a meaning
// for each: without the output path the child skips, without a preference it installs no reader,
// and without a backend it leaves the wiring out.
constexpr const char* kProbeOut = "HALVET_TEST_ENGINE_PROBE_OUT";
constexpr const char* kProbePreference = "HALVET_TEST_ENGINE_PROBE_PREFERENCE";
constexpr const char* kProbeBackend = "HALVET_TEST_ENGINE_PROBE_BACKEND";

// Keeps unset apart from empty: a null from getenv becomes nullopt, while "" becomes an empty
// string. The copy also matters because later setenv calls may invalidate the pointer that getenv
// returned.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A nullopt removes the variable instead of leaving it as it was, so a value inherited from the
// shell that runs the tests cannot leak into a case.
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

std::string engine_name(DiarizerEngine engine) {
    return engine == DiarizerEngine::FluidAudio ? "FluidAudio" : "CAM++";
}

// The result of make is dereferenced unchecked, so the two ids must form a pair that it accepts.
// The value must be the same on each call, because the inert-state case compares the graph's
// snapshot with a second call.
CannotLinkSnapshot some_seed() {
    CannotLinkSnapshot seed;
    seed.evidence.push_back({*SpeakerPair::make("speaker-a", "speaker-b"), {1000, 2500}, "seed", 0.75f});
    return seed;
}

// Runs only inside the child that a case below starts: reports the engine twice (the environment changed in
// between), the embedding key, the log and, when a backend is given, the arguments the wiring gave the fake child.
TEST(DiarizerEngineChild, Report) {
    // In a normal run of the whole test program the path is unset and this case skips itself.
    const auto out = env(kProbeOut);
    if (!out) {
        GTEST_SKIP() << "runs as a child of the engine tests";
    }
    // Without this, writing to a pipe whose reader has already exited would end the process before
    // the report is written.
    ignore_sigpipe();
    // Capture starts ahead of the first engine query, so that what is logged while the choice is
    // made ends up in the report.
    testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    // The reader has to be in place before the first call of active(), since the choice is made
    // once and a later reader would come too late.
    if (auto preference = env(kProbePreference)) {
        diarizer_engine::set_preference_reader([value = *preference] { return value; });
    }
    std::string report = engine_name(diarizer_engine::active()) + " " + diarizer_engine::v3_embedding_key();
    ::setenv("HALVET_DIARIZER_ENGINE", "fluid", 1);
    ::setenv("HALVET_DIARIZER_V3_EMBEDDING", "eres2netv2", 1);
    // The second half must repeat the first. With nothing set the line reads "CAM++ campplus then
    // CAM++ campplus", although by now the environment asks for fluid and eres2netv2.
    report += " then " + engine_name(diarizer_engine::active()) + " " + diarizer_engine::v3_embedding_key() + "\n";

    if (auto backend = env(kProbeBackend)) {
        TempDir dir;
        // Both program names link to the same fake, so the child finds a program whichever engine
        // is active.
        for (const char* name : {"halvet-diarizer", "halvet-diarizer-onnx"}) {
            fs::create_symlink(testing::fake_diarizer_path(), dir.path() / name);
        }
        const fs::path argv = dir.path() / "argv";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before the wiring starts the fake.
        std::ofstream(dir.path() / "script") << "argv " << argv.string() << "\ndrain\n";
        ::setenv("HALVET_FAKE_DIARIZER_SCRIPT", (dir.path() / "script").c_str(), 1);
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        // With no development folder, only the links made above can be found. TMPDIR points to the
        // same folder, which is why the seed file shows up under $DIR in the expected arguments.
        DiarizerWiring wiring = system_audio_capture::spawn_diarizer_wiring(
            {.backend = *backend,
             .speaker_threshold = 0.6f,
             .cannot_link_seed = some_seed(),
             .profiles_out = dir.path() / "profiles.json"},
            {.executable_dir = dir.path(), .development_dir = std::nullopt});
        // The sender goes before the wait, so no more audio can reach the child while its exit is
        // awaited, for at most 10 seconds.
        wiring.pcm_sender.reset();
        wiring.stop.release();
        const DiarizerExit exit = wiring.completion.wait(10s);
        // No expected report contains this text, so a failing child makes the comparison in the
        // parent fail and names the reason.
        report += exit.success ? "" : "the fake child failed\n";
        // If the file cannot be read, the error text takes the place of the arguments and so
        // becomes visible in the parent's comparison.
        auto args = file_io::read_file(argv);
        std::string shown = args ? *args : args.error();
        // The temporary folder differs per run.
        for (std::size_t at; (at = shown.find(dir.path().string())) != std::string::npos;) {
            // The loop ends because the replacement does not contain the folder's path, so each
            // round leaves one occurrence fewer.
            shown.replace(at, dir.path().string().size(), "$DIR");
        }
        // Cuts off the part from "pid=" on, which would differ per run. If the marker is absent,
        // find gives npos and the whole text is kept.
        report += shown.substr(0, shown.find("pid="));
    }
    // Log lines come after the arguments in the report, and expected texts must follow that order.
    // The filter keeps lines about the engine choice and unknown values, and leaves out others
    // such as the spawn message.
    for (const auto& line : log.formatted()) {
        if (line.find("diarizer engine") != std::string::npos || line.find("unknown") != std::string::npos) {
            report += line + "\n";
        }
    }
    // Handing the report over in a file keeps it apart from what gtest prints to standard output.
    ASSERT_TRUE(file_io::write_atomic(*out, report, 0600));
}

// In the optional fields nullopt means the variable is unset and "" means it is set but empty; the
// tables test both. The expected text is the complete report, compared exactly.
struct ChildCase {
    std::string name;
    std::optional<std::string> engine;     // HALVET_DIARIZER_ENGINE
    std::optional<std::string> embedding;  // HALVET_DIARIZER_V3_EMBEDDING
    std::optional<std::string> preference;
    std::optional<std::string> backend;  // also run the wiring
    std::string expected;
};

// Passes the case through this process's own environment, which the child inherits, and returns
// the child's report. Failures come back as text too, so the caller's comparison shows them
// instead of needing a separate error path.
std::string run_child(const ChildCase& c) {
    TempDir dir;
    const fs::path out = dir.path() / "report";
    set_env("HALVET_DIARIZER_ENGINE", c.engine);
    set_env("HALVET_DIARIZER_V3_EMBEDDING", c.embedding);
    set_env(kProbePreference, c.preference);
    set_env(kProbeBackend, c.backend);
    set_env(kProbeOut, out.string());
    // /proc/self/exe names the running test binary, so its path need not be known. The filter is
    // essential: without it the child would run the cases that start children, and those would
    // start more.
    auto run = process::run_process({"/proc/self/exe", "--gtest_filter=DiarizerEngineChild.Report"});
    // Cleared before the result is looked at, so that a failed run leaves nothing behind for later
    // tests in this process, which query the engine themselves.
    for (const char* name :
         {"HALVET_DIARIZER_ENGINE", "HALVET_DIARIZER_V3_EMBEDDING", kProbePreference, kProbeBackend, kProbeOut}) {
        ::unsetenv(name);
    }
    if (!run) {
        return run.error();
    }
    // A child that ended without writing its report is represented by its standard error output.
    auto report = file_io::read_file(out);
    return report ? *report : "no report: " + run->stderr_text;
}

TEST(DiarizerEngineTest, EnvironmentOverridesThePreferenceAndIsReadOnce) {
    // The backend is nullopt throughout, so these children skip the wiring. An INFO line is
    // expected only where the environment decided; a choice by preference or by default logs none.
    // For "fluid", the embedding half still shows that the later change to eres2netv2 had no
    // effect.
    const std::vector<ChildCase> cases = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "CAM++ campplus then CAM++ campplus\n"},
        {"fluid", "fluid", std::nullopt, std::nullopt, std::nullopt,
         "FluidAudio campplus then FluidAudio campplus\nINFO diarizer: diarizer engine: FluidAudio (env override)\n"},
        {"fluidaudio over a CAM++ preference", "fluidaudio", std::nullopt, "campplus", std::nullopt,
         "FluidAudio campplus then FluidAudio campplus\nINFO diarizer: diarizer engine: FluidAudio (env override)\n"},
        {"onnx-v3 over a fluid preference", "onnx-v3", std::nullopt, "fluid", std::nullopt,
         "CAM++ campplus then CAM++ campplus\nINFO diarizer: diarizer engine: CAM++ (env override)\n"},
        {"campplus", "campplus", std::nullopt, "fluidaudio", std::nullopt,
         "CAM++ campplus then CAM++ campplus\nINFO diarizer: diarizer engine: CAM++ (env override)\n"},
        {"wrong case is unknown, the preference decides", "FluidAudio", std::nullopt, "fluid", std::nullopt,
         "FluidAudio campplus then FluidAudio campplus\n"
         "WARN diarizer: HALVET_DIARIZER_ENGINE=FluidAudio unknown — ignoring\n"},
        {"empty is unset", "", std::nullopt, "fluidaudio", std::nullopt,
         "FluidAudio campplus then FluidAudio campplus\n"},
        {"invalid UTF-8 is unset", "\xff", std::nullopt, "onnx-v3", std::nullopt,
         "CAM++ campplus then CAM++ campplus\n"},
        {"garbage preference", std::nullopt, std::nullopt, "garbage", std::nullopt,
         "CAM++ campplus then CAM++ campplus\n"},
        {"embedding zh-en", std::nullopt, "campplus-zh-en", std::nullopt, std::nullopt,
         "CAM++ campplus-zh-en then CAM++ campplus-zh-en\n"},
        {"embedding eres2netv2", std::nullopt, "eres2netv2", std::nullopt, std::nullopt,
         "CAM++ eres2netv2 then CAM++ eres2netv2\n"},
        {"embedding empty", std::nullopt, "", std::nullopt, std::nullopt, "CAM++ campplus then CAM++ campplus\n"},
        {"embedding unknown", std::nullopt, "Eres2netv2", std::nullopt, std::nullopt,
         "CAM++ campplus then CAM++ campplus\n"
         "WARN diarizer: HALVET_DIARIZER_V3_EMBEDDING=Eres2netv2 unknown — using campplus\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_child(c), c.expected) << c.name;
    }
}

TEST(DiarizerEngineTest, EachEngineGetsItsOwnOptions) {
    // A backend is set in these cases, so the child also starts the fake. Its arguments appear one
    // per line between the engine line and the log lines.
    const std::vector<ChildCase> cases = {
        {"CAM++ ignores backend and threshold and writes the seed", std::nullopt, "eres2netv2", std::nullopt, "cluster",
         "CAM++ eres2netv2 then CAM++ eres2netv2\n--sample-rate\n24000\n--backend\nv3\n--embedding-model\neres2netv2\n"
         "--cannot-links\n$DIR/halvet-cannot-links-PID-0.json\n--profiles-out\n$DIR/profiles.json\n"},
        {"FluidAudio keeps the seed as its graph only", "fluid", std::nullopt, std::nullopt, "cluster",
         "FluidAudio campplus then FluidAudio campplus\n--sample-rate\n24000\n--backend\ncluster\n"
         "--speaker-threshold\n0.6\n--profiles-out\n$DIR/profiles.json\n"
         "INFO diarizer: diarizer engine: FluidAudio (env override)\n"},
        {"FluidAudio with lseend leaves the backend out", "fluid", std::nullopt, std::nullopt, "lseend",
         "FluidAudio campplus then FluidAudio campplus\n--sample-rate\n24000\n--speaker-threshold\n0.6\n"
         "--profiles-out\n$DIR/profiles.json\nINFO diarizer: diarizer engine: FluidAudio (env override)\n"},
    };
    for (const auto& c : cases) {
        std::string report = run_child(c);
        // The seed file's name carries the child's pid; its counter starts at 0 in a new process.
        const auto at = report.find("halvet-cannot-links-");
        if (at != std::string::npos) {
            // The prefix "halvet-cannot-links-" is 20 characters long, so at + 20 is the first
            // digit of the pid and the next dash ends it: "halvet-cannot-links-4711-0.json"
            // becomes "halvet-cannot-links-PID-0.json". FluidAudio reports lack the prefix and
            // stay as they are.
            const auto dash = report.find('-', at + 20);
            report.replace(at + 20, dash - (at + 20), "PID");
        }
        EXPECT_EQ(report, c.expected) << c.name;
    }
}

TEST(SidecarPathTest, SuffixedBeatsPlainBesideTheExecutableThenTheDevelopmentFolder) {
    TempDir exe;
    TempDir dev;
    const std::string triple(sidecar::target_triple());
    // The files get no execute permission, so these cases show that the lookup goes by existence
    // and does not ask whether a file can be run.
    const auto touch = [](const fs::path& path) { std::ofstream(path) << "#!/bin/sh\n"; };
    touch(exe.path() / ("halvet-diarizer-onnx-" + triple));
    touch(exe.path() / "halvet-diarizer-onnx");
    touch(exe.path() / "halvet-diarizer");
    touch(dev.path() / "only-in-dev");
    // The target is never created. The directory entry with the suffix is there, but following it
    // fails, so the lookup must pass over it.
    fs::create_symlink(exe.path() / "gone", exe.path() / ("dangling-" + triple));

    struct Case {
        std::string name;
        sidecar::Folders folders;
        std::string program;
        fs::path expected;
    };
    // When nothing matches, the result is still a path: the plain name beside the executable, or
    // under "/" if no folder is known. A returned path therefore does not prove that the program
    // exists.
    const std::vector<Case> cases = {
        {"suffixed wins",
         {exe.path(), dev.path()},
         "halvet-diarizer-onnx",
         exe.path() / ("halvet-diarizer-onnx-" + triple)},
        {"plain alone", {exe.path(), dev.path()}, "halvet-diarizer", exe.path() / "halvet-diarizer"},
        {"development folder", {exe.path(), dev.path()}, "only-in-dev", dev.path() / "only-in-dev"},
        {"installed build: reported beside the executable",
         {exe.path(), std::nullopt},
         "only-in-dev",
         exe.path() / "only-in-dev"},
        {"a dangling link does not exist", {exe.path(), std::nullopt}, "dangling", exe.path() / "dangling"},
        {"no folder known", {std::nullopt, std::nullopt}, "halvet-diarizer", fs::path("/halvet-diarizer")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sidecar::sidecar_path(c.program, c.folders), c.expected) << c.name;
    }
    // Compares the triple with the running kernel, for example machine "x86_64" with
    // "x86_64-unknown-linux-gnu".
    struct utsname machine {};
    ASSERT_EQ(::uname(&machine), 0);
    EXPECT_EQ(triple, std::string(machine.machine) + "-unknown-linux-gnu");
}

TEST(DiarizerWiringTest, AMissingProgramGivesTheInertStateThatAnswersAtOnce) {
    TempDir empty;
    testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    // The sending half is moved into the options below. That the other half is closed once the
    // call has returned shows that nobody waiting on it is left hanging.
    auto [notify, notified] = make_close_signal();
    DiarizerWiring wiring = system_audio_capture::spawn_diarizer_wiring(
        {.backend = "cluster", .cannot_link_seed = some_seed(), .exit_notify = std::move(notify)},
        {.executable_dir = empty.path(), .development_dir = std::nullopt});
    // The message has the fixed word halvet-diarizer, but its path ends in the active engine's
    // program name, so the expectation has to be built from active().
    const fs::path program = empty.path() / diarizer_engine::program_name(diarizer_engine::active());
    EXPECT_EQ(log.formatted().back(),
              "WARN diarizer: diarizer disabled: halvet-diarizer not found at " + program.string());
    EXPECT_FALSE(wiring.pcm_sender);
    EXPECT_TRUE(notified.closed());
    EXPECT_EQ(wiring.completion.wait(0ms), DiarizerExit::unknown());
    // The seed is readable from the graph although no child was started, so readers of the shared
    // state need no special case for a disabled diarizer.
    EXPECT_EQ(wiring.cannot_link->read([](const CannotLinkGraph& g) { return g.snapshot(); }), some_seed());
    EXPECT_TRUE(wiring.intervals->read([](const map::Intervals& all) { return all.empty(); }));
    EXPECT_EQ(wiring.speaker_map_generation->load(), 0u);
    wiring.stop.release();
}

TEST(DiarizerWiringTest, SystemAudioStartsTheDiarizerBesideTheCapture) {
    ignore_sigpipe();
    testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    // Filters the log afresh on each call, by target, so lines from the capture side do not
    // disturb the check on the first diarizer line.
    auto diarizer_lines = [&] {
        std::vector<std::string> lines;
        for (const auto& entry : log.entries()) {
            if (entry.target == "diarizer") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    };
    auto [tx, rx] = rt::channel<PcmFrame>();

    auto opened = system_audio_capture::open_system_audio(fake, tx, {.backend = "cluster"});
    ASSERT_TRUE(opened) << opened.error();
    // Started, or refused with the inert state: either way the wiring ran.
    const auto lines = diarizer_lines();
    // Has to be an assertion that stops the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("diarizer: spawned halvet-diarizer pid=") ||
                lines.front().starts_with("diarizer disabled: "))
        << lines.front();
    // The capture goes first so that the source of frames ends before the sender and the child.
    // The exit value is not compared, since a refused start reports an unknown exit.
    opened->capture.reset();
    opened->diarizer.pcm_sender.reset();
    opened->diarizer.stop.release();
    opened->diarizer.completion.wait(10s);
}

}  // namespace
}  // namespace halvet
