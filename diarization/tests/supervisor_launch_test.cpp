// The diarizer child's launch and supervision against real processes: the scripted fake diarizer for the
// supervisor's side, the shipped sidecar for what the product runs.
#include "base/fd.h"
#include "base/file_io.h"
#include "base/process_setup.h"
#include "diarization/supervisor.h"
#include "testing/recording_log_sink.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound for waits that end as soon as their event arrives, so a passing test doesn't
// spend it.
constexpr auto kLongWait = 10s;

// Cannot-link evidence for one pair of speakers. The confidence 0.75 is exact in binary, so the
// seed file written from it can be compared as text.
CannotLinkSnapshot some_seed() {
    CannotLinkSnapshot seed;
    seed.evidence.push_back({*SpeakerPair::make("speaker-a", "speaker-b"), {1000, 2500}, "seed", 0.75f});
    return seed;
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a". Text without a newline
// gives an empty list, so callers that take back() need a file with at least one complete line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// One test's folder (also its TMPDIR), its log, and the children it starts. Releasing a child's stop handle and
// PCM sender ends it, as a channel stop does.
class DiarizerLaunchTest : public ::testing::Test {
protected:
    // What a test holds for one running child. The handles and the stop sender keep it going; the
    // interval map is shared with the supervisor, which fills it from the child's standard error.
    struct Running {
        DiarizerHandles handles;
        CloseSignalSender stop;
        DiarizerCompletion completion;
        map::SharedLiveSpeakerMap intervals;

        // The wait has to come last: a script that drains its input doesn't finish until that
        // input ends, so waiting first would only run into the time limit. No more audio can be
        // sent afterwards, as the sender has been replaced by an empty one.
        DiarizerExit stop_and_wait() {
            handles.pcm_sender = {};
            stop.release();
            return completion.wait(kLongWait);
        }
    };

    // The setting is process-wide and must be in place before the first write to a dead child's
    // input; by default SIGPIPE would end the whole test process.
    static void SetUpTestSuite() { ignore_sigpipe(); }

    // The temporary folder is looked up before TMPDIR is changed, since the lookup reads that
    // variable. Seed files go to a "tmp" folder of their own, so the scripts and outputs kept
    // beside it don't appear among them.
    DiarizerLaunchTest() {
        // Has to be a writable string: mkdtemp replaces the X characters in place, and the string
        // then holds the name of the folder created.
        std::string pattern = (fs::temp_directory_path() / "halvet-launch-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "tmp");
        const char* old_tmpdir = std::getenv("TMPDIR");
        // Copied into a string, because the pointer from getenv need not stay valid once setenv
        // changes the variable.
        if (old_tmpdir != nullptr) {
            saved_tmpdir = old_tmpdir;
        }
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }

    // The environment belongs to the process, so whatever a test changed is put back or removed
    // before the next one runs.
    ~DiarizerLaunchTest() override {
        if (saved_tmpdir) {
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        ::unsetenv("HALVET_DIARIZE");
        ::unsetenv("HALVET_FAKE_DIARIZER_SCRIPT");
        // The overload with an error code doesn't throw for a file that can't be removed, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The fake diarizer running `script`; the script is chosen through the environment the child inherits.
    SupervisorConfig fake(const std::string& script) {
        // A new name for each script: a child started earlier may still have to read its own. The
        // variable names just the latest script, so a configuration has to be started before
        // fake() is called again.
        const fs::path path = dir / ("script-" + std::to_string(scripts++));
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before a child can open it.
        std::ofstream(path) << script;
        ::setenv("HALVET_FAKE_DIARIZER_SCRIPT", path.c_str(), 1);
        SupervisorConfig config;
        config.program = testing::fake_diarizer_path();
        config.backend = "cluster";
        config.exit_poll = 10ms;
        config.log = log;
        return config;
    }

    // Starts a child and keeps the test's ends of its channels. A refused launch hands back the
    // supervisor's error text unchanged, which the refusal tests compare.
    Result<Running> start(SupervisorConfig config) {
        auto [stop, stop_receiver] = make_close_signal();
        auto intervals = std::make_shared<map::LiveSpeakerMap>();
        auto handles = supervisor::spawn(std::move(config), intervals, std::move(stop_receiver));
        if (!handles) {
            return std::unexpected(handles.error());
        }
        // The exit receiver is moved out first; the rest of the handles move into the result on
        // the next line.
        DiarizerCompletion completion = DiarizerCompletion::monitor(std::move(handles->exit_receiver));
        return Running{std::move(*handles), std::move(stop), std::move(completion), std::move(intervals)};
    }

    // Waits, without a fixed sleep, until the log holds `line` `times` times.
    bool logged(const std::string& line, std::ptrdiff_t times = 1) {
        // Counts whole lines that are equal to the text, over the log since it was last cleared.
        // With 3 lines seen and too few matches it waits for a fourth, then counts afresh. The
        // time limit applies to each new line, not to the whole search, so it ends in failure once
        // the log stays quiet for that long.
        while (true) {
            const auto lines = log->lines();
            if (std::count(lines.begin(), lines.end(), line) >= times) {
                return true;
            }
            if (!log->wait_for(lines.size() + 1, kLongWait)) {
                return false;
            }
        }
    }

    // A file that can't be read gives its error in angle brackets, so the comparison in the test
    // fails and shows the reason.
    std::string read(const fs::path& path) {
        auto text = file_io::read_file(path);
        return text ? *text : "<" + text.error() + ">";
    }

    // Lists everything in the test's TMPDIR, whatever its name, in no particular order. The tests
    // compare it with an empty list, where order doesn't matter.
    std::vector<fs::path> seed_files() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
            found.push_back(entry.path());
        }
        return found;
    }

    fs::path dir;
    // Empty when TMPDIR wasn't set at the start; the destructor then removes the variable instead
    // of setting it to an empty string.
    std::optional<std::string> saved_tmpdir;
    // Shared by the configurations of one test, so the lines of several children end up in the
    // same log.
    std::shared_ptr<testing::RecordingLogSink> log = std::make_shared<testing::RecordingLogSink>();
    int scripts = 0;
};

// Needs no process: the argument list is computed from the configuration and the seed file's path.
// The options keep one fixed order, and those without a value are left out.
TEST(DiarizerCommandLineTest, OptionsFollowTheirOrderAndConditions) {
    struct Case {
        std::string name;
        SupervisorConfig config;
        std::optional<fs::path> seed_file;
        std::vector<std::string> expected;
    };
    SupervisorConfig campplus{.program = "/opt/h/halvet-diarizer-onnx",
                              .backend = "v3",
                              .embedding_model = "campplus-zh-en",
                              .known_speakers = "/t/seed.json",
                              .profiles_out = "/t/out.json",
                              .session_clusters = "/t/in-clusters.json",
                              .session_clusters_out = "/t/out-clusters.json"};
    SupervisorConfig lseend{.program = "/opt/h/halvet-diarizer", .backend = "lseend"};
    // As a double, 0.45f is about 0.449999988. The argument must be the short text "0.45", not
    // those digits.
    SupervisorConfig cluster{.program = "/opt/h/halvet-diarizer", .backend = "cluster", .speaker_threshold = 0.45f};
    SupervisorConfig whole{.program = "/opt/h/halvet-diarizer", .backend = "cluster", .speaker_threshold = 1.0f};
    // The byte 0xff can't occur in UTF-8. It is replaced by U+FFFD, the three bytes ef bf bd in
    // the expected argument.
    SupervisorConfig bad_path{.program = "/opt/h/halvet-diarizer",
                              .backend = "cluster",
                              .profiles_out = fs::path(std::string("/t/\xff.json"))};
    const std::vector<Case> cases = {
        {"CAM++ with every file",
         campplus,
         fs::path("/tmp/halvet-cannot-links-7-0.json"),
         {"/opt/h/halvet-diarizer-onnx", "--sample-rate", "24000", "--backend", "v3", "--embedding-model",
          "campplus-zh-en", "--cannot-links", "/tmp/halvet-cannot-links-7-0.json", "--known-speakers", "/t/seed.json",
          "--profiles-out", "/t/out.json", "--session-clusters", "/t/in-clusters.json", "--session-clusters-out",
          "/t/out-clusters.json"}},
        {"lseend leaves the backend to the program",
         lseend,
         std::nullopt,
         {"/opt/h/halvet-diarizer", "--sample-rate", "24000"}},
        {"threshold 0.45",
         cluster,
         std::nullopt,
         {"/opt/h/halvet-diarizer", "--sample-rate", "24000", "--backend", "cluster", "--speaker-threshold", "0.45"}},
        {"whole threshold without a point",
         whole,
         std::nullopt,
         {"/opt/h/halvet-diarizer", "--sample-rate", "24000", "--backend", "cluster", "--speaker-threshold", "1"}},
        {"invalid UTF-8 in a path",
         bad_path,
         std::nullopt,
         {"/opt/h/halvet-diarizer", "--sample-rate", "24000", "--backend", "cluster", "--profiles-out",
          "/t/\xef\xbf\xbd.json"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(supervisor::command_line(c.config, c.seed_file), c.expected) << c.name;
    }
    // The shortest text that reads back as the same float: 0.6f gives "0.6" although its exact
    // value is slightly larger. A whole number has no point, and a small one uses an exponent of
    // at least two digits.
    for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{
             {0.6f, "0.6"}, {0.45f, "0.45"}, {0.8f, "0.8"}, {1.0f, "1"}, {1e-7f, "1e-07"}}) {
        EXPECT_EQ(supervisor::format_f32(value), text);
    }
}

TEST_F(DiarizerLaunchTest, TheChildGetsEveryOfferedByteAndItsExitIsRecorded) {
    struct Case {
        std::string ending;
        DiarizerExit expected;
    };
    // An exit has a code and a success flag. Only code 0 is a success; a child ended by a signal
    // has no code at all.
    const std::vector<Case> cases = {
        {"exit 0", {0, true}},
        {"exit 3", {3, false}},
        {"signal 15", {std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const fs::path input = dir / "input";
        auto running = start(fake("drain\ninput " + input.string() + "\n" + c.ending + "\n"));
        ASSERT_TRUE(running) << running.error();
        std::string offered;
        // The byte at b in frame i is b * 31 + i cut to 8 bits, so frame 0 starts 0, 31, 62 and
        // frame 1 starts 1, 32, 63. A lost, repeated or swapped frame therefore changes the
        // recorded input.
        for (int i = 0; i < 10; ++i) {
            std::vector<std::uint8_t> frame(2400);
            for (std::size_t b = 0; b < frame.size(); ++b) {
                frame[b] = static_cast<std::uint8_t>(b * 31 + i);
            }
            // Copied before the frame is moved into the channel, which leaves the vector without
            // usable contents.
            offered.append(frame.begin(), frame.end());
            ASSERT_EQ(running->handles.pcm_sender.try_send(SharedBytes::from(std::move(frame))).status,
                      PcmSendStatus::Accepted);
        }
        // The recorded input is read only after the exit, when the script has run past the step
        // that writes it.
        EXPECT_EQ(running->stop_and_wait(), c.expected) << c.ending;
        EXPECT_EQ(read(input), offered) << c.ending;
        // Without this, a child that recorded nothing could pass on the file of the case before
        // it.
        fs::remove(input);
    }
    EXPECT_TRUE(logged("pcm pump exiting"));
    EXPECT_TRUE(logged("control thread exited; child reaped"));
}

TEST_F(DiarizerLaunchTest, AudioForAChildThatDiedEndsThePumpNotTheProcess) {
    const fs::path argv = dir / "argv";
    auto running = start(fake("argv " + argv.string() + "\nexit 0\n"));
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(logged("stderr stream ended"));
    // Its standard error may end before the process does: wait for the exit without reaping, so the control thread
    // stays the only reaper and the input's read end is surely closed.
    const std::string pid_line = lines_of(read(argv)).back();
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(std::stoi(pid_line.substr(pid_line.find('=') + 1))), &info,
                       WEXITED | WNOWAIT),
              0);
    // Accepted only means that the frame was queued. The pump meets the closed pipe later, when it
    // writes.
    ASSERT_EQ(running->handles.pcm_sender.try_send(SharedBytes::from(std::vector<std::uint8_t>(2400))).status,
              PcmSendStatus::Accepted);
    // The write fails with EPIPE (SIGPIPE is ignored, as in the application) and the pump stops.
    EXPECT_TRUE(logged("pcm pump exiting"));
    // The failed write doesn't change the record: the child had already left with code 0.
    EXPECT_EQ(running->stop_and_wait(), (DiarizerExit{0, true}));
}

TEST_F(DiarizerLaunchTest, AChildIgnoringTheEndOfItsInputIsKilledAfterTheGrace) {
    const fs::path argv = dir / "argv";
    auto config = fake("argv " + argv.string() + "\nstderr started\nhang\n");
    config.shutdown_grace = 200ms;
    // The sending end goes to the supervisor, and the test watches the receiving end to learn when
    // it is let go.
    auto [notify, notified] = make_close_signal();
    config.exit_notify = std::move(notify);
    auto running = start(std::move(config));
    ASSERT_TRUE(running) << running.error();
    // A wait of zero only looks: while the child runs, the notifier must still be held.
    EXPECT_FALSE(notified.wait_for(0ms));
    // A slow start must not let the grace end before the child has told its pid.
    ASSERT_TRUE(logged("started"));

    // The two steps of stop_and_wait are done by hand here, so the notifier can be checked before
    // the completion is asked for.
    running->handles.pcm_sender = {};
    running->stop.release();
    // The notifier goes only once the child is reaped: no process of that pid is left, not even a zombie.
    ASSERT_TRUE(notified.wait_for(kLongWait));
    ASSERT_TRUE(fs::exists(argv));
    const std::string pid_line = lines_of(read(argv)).back();
    const pid_t pid = std::stoi(pid_line.substr(pid_line.find('=') + 1));
    // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means that it
    // doesn't.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // SIGKILL ended the child, so there is no exit code, as with any other signal.
    EXPECT_EQ(running->completion.wait(kLongWait), (DiarizerExit{std::nullopt, false}));
    EXPECT_TRUE(logged("child overstayed grace — SIGKILL backstop"));
}

TEST_F(DiarizerLaunchTest, TwoChildrenAtOnceBothSeeTheEndOfTheirInput) {
    // A stdin write end inherited by the second child would keep the first one waiting for input forever.
    auto first = start(fake("drain\ninput " + (dir / "first").string() + "\n"));
    ASSERT_TRUE(first) << first.error();
    auto second = start(fake("drain\ninput " + (dir / "second").string() + "\n"));
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(first->handles.pcm_sender.try_send(SharedBytes::from({1, 2})).status, PcmSendStatus::Accepted);
    ASSERT_EQ(second->handles.pcm_sender.try_send(SharedBytes::from({3, 4})).status, PcmSendStatus::Accepted);

    // The first child is ended while the second still runs. Stopping both before waiting would
    // hide an inherited write end, because the second child's exit would close it.
    first->handles.pcm_sender = {};
    first->stop.release();
    EXPECT_EQ(first->completion.wait(kLongWait), (DiarizerExit{0, true}));
    EXPECT_EQ(read(dir / "first"), std::string("\x01\x02", 2));
    EXPECT_EQ(second->stop_and_wait(), (DiarizerExit{0, true}));
    EXPECT_EQ(read(dir / "second"), std::string("\x03\x04", 2));
}

TEST_F(DiarizerLaunchTest, StandardErrorLinesReachTheLiveState) {
    // A line in the record format becomes an interval in the shared map; any other line goes to
    // the log as it stands.
    auto running =
        start(fake("stderr [speaker] ts_ms=1000 end_ms=2500 speaker_id=speaker-1\n"
                   "stderr not a record\n"
                   "drain\n"));
    ASSERT_TRUE(running) << running.error();
    EXPECT_TRUE(logged("not a record"));
    EXPECT_EQ(running->stop_and_wait(), (DiarizerExit{0, true}));
    // This line comes when the reader is done, so the map is complete before it is queried below.
    // The time 1800 lies within the record's range of 1000 to 2500.
    EXPECT_TRUE(logged("stderr stream ended"));
    EXPECT_EQ(map::speaker_covering(*running->intervals, 1800), "speaker-1");
}

TEST_F(DiarizerLaunchTest, LaunchRefusalsStartNoChild) {
    // The file exists but has no execute permission, so it passes the search for the program and
    // fails only when it is run. By then the seed file has been written, which is why this case
    // also checks its removal.
    const fs::path not_executable = dir / "not-executable";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    struct Case {
        std::string name;
        std::optional<std::string> diarize;
        fs::path program;
        std::optional<CannotLinkSnapshot> seed;
        std::string error;
    };
    // Another seed with a version that isn't supported; it is refused before a child is started.
    CannotLinkSnapshot future = some_seed();
    future.version = 2;
    // In the NUL case the path as a C string would end at the NUL and name the real program, yet
    // it has to be refused as not found. The explicit length 2 keeps the NUL and the x in the
    // string; without it the literal would count as empty.
    const std::vector<Case> cases = {
        {"switched off", "0", testing::fake_diarizer_path(), std::nullopt, "disabled via HALVET_DIARIZE=0"},
        {"missing program", std::nullopt, dir / "halvet-diarizer-onnx", std::nullopt,
         "halvet-diarizer not found at " + (dir / "halvet-diarizer-onnx").string()},
        {"a NUL cuts the path short", std::nullopt,
         fs::path(testing::fake_diarizer_path().string() + std::string("\0x", 2)), std::nullopt,
         "halvet-diarizer not found at " + testing::fake_diarizer_path().string() + std::string("\0x", 2)},
        {"refused seed", std::nullopt, testing::fake_diarizer_path(), future,
         "invalid initial cannot-link evidence: UnsupportedSnapshotVersion(2)"},
        {"program that cannot run", std::nullopt, not_executable, some_seed(),
         "spawn halvet-diarizer: Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.diarize) {
            ::setenv("HALVET_DIARIZE", c.diarize->c_str(), 1);
        } else {
            ::unsetenv("HALVET_DIARIZE");
        }
        auto config = fake("exit 0\n");
        config.program = c.program;
        // The backend that passes a seed through a file; with "cluster" the last case would have
        // no file to clean up.
        config.backend = "v3";
        config.cannot_link_seed = c.seed;
        auto [notify, notified] = make_close_signal();
        config.exit_notify = std::move(notify);
        auto running = start(std::move(config));
        ASSERT_FALSE(running) << c.name;
        EXPECT_EQ(running.error(), c.error) << c.name;
        // Everything handed in is released, and a seed file already written is gone.
        EXPECT_TRUE(notified.closed()) << c.name;
        EXPECT_EQ(seed_files(), std::vector<fs::path>{}) << c.name;
    }
}

// The comparison is with the exact text "0": no trimming, no number parsing and no words for
// false. Each of these values must start a child that runs and ends normally.
TEST_F(DiarizerLaunchTest, OnlyTheExactZeroSwitchesTheDiarizerOff) {
    for (const std::string value : {"false", "00", " 0", "1"}) {
        ::setenv("HALVET_DIARIZE", value.c_str(), 1);
        auto running = start(fake("drain\n"));
        ASSERT_TRUE(running) << "'" << value << "': " << running.error();
        EXPECT_EQ(running->stop_and_wait(), (DiarizerExit{0, true})) << value;
    }
}

TEST_F(DiarizerLaunchTest, TheSeedFileIsExclusiveOwnerOnlyAndGoneAfterTheShutdown) {
    auto seeded = [&](const std::string& name) {
        auto config = fake("argv " + (dir / name).string() + "\nstderr " + name + " ready\ndrain\n");
        config.backend = "v3";
        config.cannot_link_seed = some_seed();
        return config;
    };
    // Finds the value after the option. If the option is missing or comes last the path is empty,
    // so the checks below fail instead of reading past the list.
    auto seed_argument = [&](const std::string& name) -> fs::path {
        const auto args = lines_of(read(dir / name));
        const auto at = std::find(args.begin(), args.end(), "--cannot-links");
        return at == args.end() || at + 1 == args.end() ? fs::path() : fs::path(*(at + 1));
    };
    auto first = start(seeded("first"));
    ASSERT_TRUE(first) << first.error();
    auto second = start(seeded("second"));
    ASSERT_TRUE(second) << second.error();
    // Each child wrote its arguments before its line.
    ASSERT_TRUE(logged("first ready"));
    ASSERT_TRUE(logged("second ready"));
    const fs::path first_seed = seed_argument("first");
    const fs::path second_seed = seed_argument("second");
    // A seed file's name is made of this process's pid and a counter that goes up by one for each
    // file.
    const std::string prefix = "halvet-cannot-links-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(first_seed.parent_path(), dir / "tmp");
    ASSERT_EQ(first_seed.filename().string().rfind(prefix, 0), 0u) << first_seed;
    // Read from the first name, since earlier tests in the same process may have used up numbers.
    // The conversion stops at the point, so "7.json" gives 7; the second child must then have 8,
    // and 9 is the name planted below.
    const std::uint64_t counter = std::stoull(first_seed.filename().string().substr(prefix.size()));
    EXPECT_EQ(second_seed, dir / "tmp" / (prefix + std::to_string(counter + 1) + ".json"));

    EXPECT_EQ(
        read(first_seed),
        R"({"version":1,"evidence":[{"pair":{"first":"speaker-a","second":"speaker-b"},"source_range":{"start_ms":1000,"end_ms":2500},"source":"seed","confidence":0.75}],"decisions":[]})");
    struct stat info {};
    ASSERT_EQ(::stat(first_seed.c_str(), &info), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next name is taken already: never overwritten, no child.
    const fs::path taken = dir / "tmp" / (prefix + std::to_string(counter + 2) + ".json");
    std::ofstream(taken) << "planted";
    auto third = start(seeded("third"));
    ASSERT_FALSE(third);
    // The error names the file and the system's reason, and the planted contents must still be
    // there.
    EXPECT_EQ(third.error(), "create " + taken.string() + ": File exists");
    EXPECT_EQ(read(taken), "planted");
    // Removed by the test itself, so that the last check sees only files the supervisor should
    // have deleted.
    fs::remove(taken);

    EXPECT_EQ(first->stop_and_wait(), (DiarizerExit{0, true}));
    EXPECT_EQ(second->stop_and_wait(), (DiarizerExit{0, true}));
    // The control threads remove the files before their last line.
    EXPECT_TRUE(logged("control thread exited; child reaped", 2));
    EXPECT_EQ(seed_files(), std::vector<fs::path>{});
}

// With the "cluster" backend from fake(), the seed becomes the starting state of the in-process
// graph, and the child is told nothing about it.
TEST_F(DiarizerLaunchTest, AnotherBackendKeepsTheSeedAsItsGraphWithoutAFile) {
    const fs::path argv = dir / "argv";
    auto config = fake("argv " + argv.string() + "\ndrain\n");
    config.cannot_link_seed = some_seed();
    auto running = start(std::move(config));
    ASSERT_TRUE(running) << running.error();
    // A snapshot taken from the graph must equal the seed, so building the graph from it loses
    // nothing.
    EXPECT_EQ(running->handles.cannot_link->read([](const CannotLinkGraph& g) { return g.snapshot(); }), some_seed());
    EXPECT_EQ(running->stop_and_wait(), (DiarizerExit{0, true}));
    const auto args = lines_of(read(argv));
    EXPECT_EQ(std::count(args.begin(), args.end(), "--cannot-links"), 0);
    EXPECT_EQ(seed_files(), std::vector<fs::path>{});
}

// 16-bit little-endian PCM at 24 kHz: a 440 Hz tone at about -15 dBFS or nothing, over a steady background.
void append_audio(std::vector<std::uint8_t>& pcm, double seconds, bool tone, int noise_amplitude,
                  std::uint32_t& noise_state) {
    // Half a second is 12000 samples, or 24000 bytes.
    const auto samples = static_cast<std::size_t>(seconds * 24000);
    for (std::size_t i = 0; i < samples; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so one starting state gives the same noise on
        // every run. The state is the caller's, so the noise continues from one segment to the
        // next instead of starting over.
        noise_state = noise_state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), which is stretched to [-1, 1) and
        // scaled. An even spread of amplitude 568 has an RMS of about 328, roughly -40 dBFS.
        const double noise = noise_amplitude * ((static_cast<double>(noise_state >> 8) / (1u << 24)) * 2.0 - 1.0);
        // The peak of 8000 plus noise of 568 stays well within 16 bits, so the sum can be
        // converted without clipping.
        const double wave = tone ? 8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 24000.0) : 0;
        const auto value = static_cast<std::int16_t>(wave + noise);
        pcm.push_back(static_cast<std::uint8_t>(value & 0xff));
        pcm.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
    }
}

TEST_F(DiarizerLaunchTest, TheShippedSidecarReportsTheBurstsOfOneToneAsOneSpeaker) {
    // Background, then tone 1 s, background 2 s (the map joins a speaker's intervals up to 1.5 s apart), tone
    // 2.5 s, background 1 s. The backgrounds: digital silence, and steady noise at about -40 dBFS.
    for (const int noise : {0, 568}) {
        std::uint32_t noise_state = 1;
        std::vector<std::uint8_t> pcm;
        // The tones lie at 500 to 1500 ms and 3500 to 6000 ms of a 7 second signal.
        append_audio(pcm, 0.5, false, noise, noise_state);
        append_audio(pcm, 1.0, true, noise, noise_state);
        append_audio(pcm, 2.0, false, noise, noise_state);
        append_audio(pcm, 2.5, true, noise, noise_state);
        append_audio(pcm, 1.0, false, noise, noise_state);
        // The second round must not be satisfied by the first one's lines, neither the end of the
        // stream nor the timeline origin.
        log->clear();
        SupervisorConfig config{.program = testing::diarizer_path(),
                                .backend = "v3",
                                .embedding_model = "campplus",
                                .profiles_out = dir / "profiles.json",
                                .session_clusters_out = dir / "clusters.json",
                                .exit_poll = 10ms,
                                .log = log};
        auto running = start(std::move(config));
        ASSERT_TRUE(running) << running.error();
        // Offered as capture does, in 50 ms frames, waiting for room when the child is busy.
        for (std::size_t at = 0; at < pcm.size(); at += 2400) {
            const auto end = pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + 2400));
            SharedBytes frame = SharedBytes::from({pcm.begin() + static_cast<std::ptrdiff_t>(at), end});
            // The same frame is offered again until there is room, so no audio is dropped. A
            // status other than Full ends the loop.
            while (running->handles.pcm_sender.try_send(frame).status == PcmSendStatus::Full) {
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(running->stop_and_wait(), (DiarizerExit{0, true})) << noise;
        // Once the stream has ended, all reports are in the log and the map, and both can be read
        // below.
        EXPECT_TRUE(logged("stderr stream ended")) << noise;
        // Both output files are written even with nothing to store, as an empty JSON array.
        EXPECT_EQ(read(dir / "profiles.json"), "[]") << noise;
        EXPECT_EQ(read(dir / "clusters.json"), "[]") << noise;

        // The origin line, then the intervals: pieces of one burst touch and merge in the map.
        std::optional<std::uint64_t> origin;
        for (const auto& line : log->lines()) {
            if (line.rfind("timeline origin confirmed: ", 0) == 0) {
                // The prefix is 27 characters long, so the number starts right after it.
                origin = std::stoull(line.substr(27));
            }
        }
        ASSERT_TRUE(origin) << noise;
        // Copies the intervals out through the map's read access, so the loop works on its own
        // copy.
        const auto intervals = running->intervals->read([](const map::Intervals& all) { return all; });
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        for (const auto& [start, interval] : intervals) {
            EXPECT_EQ(interval.speaker_id, "speaker-1");
            // Map times are absolute, so the origin is taken off to compare with positions in the
            // audio. The numbers are unsigned: an interval before the origin would wrap to a huge
            // value and fail the comparison.
            found.emplace_back(start - *origin, interval.end_ms - *origin);
        }
        // Each burst padded 100 ms at both edges, within one 20 ms frame at the onset and two at the end.
        ASSERT_EQ(found.size(), 2u) << noise << ": " << ::testing::PrintToString(found);
        // The tone from 500 to 1500 becomes 400 to 1600, and 3500 to 6000 becomes 3400 to 6100.
        // The gap left between them, 1800 ms, is still over the 1500 ms at which the map would
        // join them.
        const std::pair<std::uint64_t, std::uint64_t> bursts[] = {{400, 1600}, {3400, 6100}};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(static_cast<double>(found[i].first), static_cast<double>(bursts[i].first), 20.0) << noise;
            EXPECT_NEAR(static_cast<double>(found[i].second), static_cast<double>(bursts[i].second), 40.0) << noise;
        }
    }
}

}  // namespace
}  // namespace halvet
