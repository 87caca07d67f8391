/*
 * Runs the whole logging pipeline, from a write call through the filter and the queue to the daily
 * file or standard error. The LoggingPipeline fixture supplies a temporary home, a fake
 * environment, a settable clock and a plain file in place of standard error. File output is
 * written by a separate thread, so tests flush or destroy the pipeline before they read the file,
 * and a Gate can hold that thread still. The InitLogging tests use the real process environment
 * and the process-wide pipeline instead.
 */
#include "app/core/support/logging.h"
#include "app/core/tests/support/shell_test_support.h"
#include "model-sdk/log.h"

#include <QtCore/QtGlobal>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::logging {
namespace {

using namespace std::chrono_literals;
using testing_shell::FakeClock;
using testing_shell::FakeEnv;
using testing_shell::read_file;
using testing_shell::TempDir;
using testing_shell::utc;

// Holds the writer thread inside write_line until released, so tests control when lines reach the file.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true after release, so the gate holds back the writer just once and later lines pass
    // straight through.
    bool open = false;
    // Set by the writer thread and not reset, so it tells that a first line has arrived, not how
    // many.
    bool entered = false;

    // Returns once the writer has taken a line off the queue. The predicate is checked under the
    // mutex, so an arrival before this call is noticed too.
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        // The test thread and the writer share one condition variable, so all waiters are woken
        // and each checks its own predicate.
        changed.notify_all();
    }
};

// Wraps the real file writer and stops in front of it. The Gate is shared with the test, so it
// stays valid whichever side lets go of it first.
class GateWriter : public LineWriter {
public:
    GateWriter(std::unique_ptr<LineWriter> inner, std::shared_ptr<Gate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate)) {}
    void write_line(std::string_view line) override {
        {
            std::unique_lock lock(m_gate->mutex);
            m_gate->entered = true;
            m_gate->changed.notify_all();
            // Waiting gives up the mutex, which lets release() take it and open the gate.
            m_gate->changed.wait(lock, [&] { return m_gate->open; });
        }
        // The lock has ended with the block above, so the real write runs without holding the
        // mutex. Because it starts only after the gate opens, the inner writer sees the clock as
        // it is then.
        m_inner->write_line(line);
    }

private:
    std::unique_ptr<LineWriter> m_inner;
    std::shared_ptr<Gate> m_gate;
};

class LoggingPipeline : public ::testing::Test {
protected:
    // The members are built before this body runs, so home and env can be used here. HOME points
    // into the temporary folder, which keeps the tests out of the user's own log folder.
    LoggingPipeline() {
        env.variables["HOME"] = home.path().string();
        stderr_path = home.path() / "stderr.txt";
        // Opened without O_APPEND, so writes go to the current offset. A test that empties the
        // file must also seek back to 0, or the next write would leave a gap of zero bytes.
        stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    // Pipelines are local to the test bodies and are gone by now, so the descriptor is closed
    // after its last use.
    ~LoggingPipeline() override { ::close(stderr_fd); }

    // Builds a pipeline from the current state of env, so variables have to be set before the
    // call. The clock callback captures this, so the pipeline must not outlive the fixture. With a
    // gate, the file writer is wrapped so that the test decides when lines reach the file.
    std::unique_ptr<Pipeline> make(std::shared_ptr<Gate> gate = nullptr) {
        Options options{.env = env.environment(), .clock = [this] { return clock.now(); }, .stderr_fd = stderr_fd};
        if (gate) {
            options.wrap_file_writer = [gate](std::unique_ptr<LineWriter> inner) -> std::unique_ptr<LineWriter> {
                return std::make_unique<GateWriter>(std::move(inner), gate);
            };
        }
        return Pipeline::create(std::move(options));
    }

    std::filesystem::path log_folder() const { return home.path() / ".local/state/Halvet/logs"; }
    std::string log_file(std::string_view date) const {
        return read_file(log_folder() / (std::string("halvet.log.") + std::string(date)));
    }
    std::string captured_stderr() const { return read_file(stderr_path); }

    TempDir home;
    FakeEnv env;
    // Appears in the expected lines as 2026-03-09T08:05:03.042117Z and stays there until a test
    // sets another time.
    FakeClock clock{utc(2026, 3, 9, 8, 5, 3, 42117)};
    std::filesystem::path stderr_path;
    int stderr_fd = -1;
};

// Splits at newlines and leaves them out: "a\nb\n" gives "a" and "b" with no empty entry at the
// end, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(LoggingPipeline, FilterStatesDecideWhichLevelsAppear) {
    struct Row {
        std::optional<std::string> value;
        bool started_line;
        std::string_view levels;  // one letter per level that appears: t d i w e
        std::string_view warnings;
    };
    // The start-up line is an Info record of target halvet, so it shows up in just those rows
    // whose levels include i.
    const Row rows[] = {
        {std::nullopt, true, "iwe", ""},
        {"", false, "e", ""},
        {"debug", true, "diwe", ""},
        {"warn", false, "we", ""},
        {"debug,bogus=", true, "diwe", "ignoring `bogus=`: missing level\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.value_or("<absent>"));
        // The clock stays on one date, so rows sharing a home would append to the same file and
        // see each other's lines.
        TempDir fresh_home;
        env.variables["HOME"] = fresh_home.path().string();
        // Removes the value left by the previous row, so that a row with nullopt really runs
        // without the variable.
        env.variables.erase(std::string(kFilterVariable));
        if (row.value) {
            env.variables[std::string(kFilterVariable)] = *row.value;
        }
        // Empties the capture file, so the warnings compared below come from this row alone.
        ASSERT_EQ(::ftruncate(stderr_fd, 0), 0);
        ::lseek(stderr_fd, 0, SEEK_SET);

        auto pipeline = make();
        ASSERT_EQ(pipeline->output(), Output::File);
        pipeline->log_started();
        // Ordered from most to least verbose, which gives the letters collected in seen the same
        // order as row.levels.
        const std::pair<LogLevel, char> levels[] = {{LogLevel::Trace, 't'},
                                                    {LogLevel::Debug, 'd'},
                                                    {LogLevel::Info, 'i'},
                                                    {LogLevel::Warn, 'w'},
                                                    {LogLevel::Error, 'e'}};
        for (auto [level, letter] : levels) {
            pipeline->write(level, "halvet::shell", std::string("event ") + letter);
        }
        // Lines are written by another thread, so reading the file before the queue is drained
        // could miss some.
        ASSERT_TRUE(pipeline->flush(5s));

        auto text = read_file(fresh_home.path() / ".local/state/Halvet/logs/halvet.log.2026-03-09");
        std::string seen;
        for (auto [level, letter] : levels) {
            if (text.find(std::string("event ") + letter) != std::string::npos) {
                seen += letter;
            }
        }
        EXPECT_EQ(seen, row.levels);
        EXPECT_EQ(text.starts_with("2026-03-09T08:05:03.042117Z  INFO halvet: Halvet 0.8.5 started\n"),
                  row.started_line);
        // Filter warnings go to standard error even though the output is a file, because they are
        // raised while the pipeline is being made.
        EXPECT_EQ(captured_stderr(), row.warnings);
    }
}

TEST_F(LoggingPipeline, SwitchesFilesAtUtcMidnightByWriteTime) {
    // Half a second before midnight UTC, so the date changes between logging the first line and
    // writing it.
    clock.set(utc(2026, 3, 9, 23, 59, 59, 500000));
    auto gate = std::make_shared<Gate>();
    auto pipeline = make(gate);
    pipeline->write(LogLevel::Info, "t", "before midnight");
    // The line already carries its time and now waits in front of the file writer. Moving the
    // clock before this point could change the stamp instead of the file.
    gate->wait_entered();
    // Written only after midnight: lands in the new day's file but keeps the time it was logged at.
    clock.set(utc(2026, 3, 10, 0, 0, 0, 250000));
    gate->release();
    ASSERT_TRUE(pipeline->flush(5s));
    clock.set(utc(2026, 3, 10, 12, 0, 0));
    // The gate is still open from the release above, so this line is written without another step.
    pipeline->write(LogLevel::Info, "t", "noon");
    ASSERT_TRUE(pipeline->flush(5s));
    // Two days without a line leave no file; the next line goes to its own day.
    clock.set(utc(2026, 3, 13, 0, 0, 1));
    pipeline->write(LogLevel::Info, "t", "later");
    ASSERT_TRUE(pipeline->flush(5s));

    EXPECT_EQ(log_file("2026-03-09"), "");  // opened at start-up
    EXPECT_EQ(lines_of(log_file("2026-03-10")),
              (std::vector<std::string>{"2026-03-09T23:59:59.500000Z  INFO t: before midnight",
                                        "2026-03-10T12:00:00.000000Z  INFO t: noon"}));
    EXPECT_EQ(log_file("2026-03-13"), "2026-03-13T00:00:01.000000Z  INFO t: later\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(log_folder())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"halvet.log.2026-03-09", "halvet.log.2026-03-10", "halvet.log.2026-03-13"}));
}

TEST_F(LoggingPipeline, RunsOnOneDayAppendToOneFileInOwnerOnlyFolder) {
    // The pipeline of the first run is destroyed at the end of its pass, so the second one opens a
    // file that already has lines and must add to it.
    for (int run = 0; run < 2; ++run) {
        auto pipeline = make();
        pipeline->log_started();
        pipeline->write(LogLevel::Info, "t", fmt::format("run {}", run));
    }  // destruction drains the queue
    EXPECT_EQ(lines_of(log_file("2026-03-09")),
              (std::vector<std::string>{"2026-03-09T08:05:03.042117Z  INFO halvet: Halvet 0.8.5 started",
                                        "2026-03-09T08:05:03.042117Z  INFO t: run 0",
                                        "2026-03-09T08:05:03.042117Z  INFO halvet: Halvet 0.8.5 started",
                                        "2026-03-09T08:05:03.042117Z  INFO t: run 1"}));
    // Each folder made on the way is checked, not just the last. The mask keeps the nine
    // permission bits, and owner_all means 0700.
    for (auto dir : {home.path() / ".local", home.path() / ".local/state", log_folder()}) {
        EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << dir;
    }
}

TEST_F(LoggingPipeline, FullQueueDropsWithoutBlockingTheCaller) {
    auto gate = std::make_shared<Gate>();
    auto pipeline = make(gate);
    pipeline->write(LogLevel::Info, "t", "taken by the writer");
    // This first line has left the queue and is held at the gate, so it takes up none of the
    // capacity counted below.
    gate->wait_entered();
    // The writer is stalled: the queue takes exactly its capacity, then drops.
    for (std::size_t i = 0; i < kQueueCapacity + 3; ++i) {
        pipeline->write(LogLevel::Info, "t", "queued");
    }
    // kQueueCapacity + 3 lines were offered to an empty queue, so exactly three find no room. The
    // calls returned although the writer stood still.
    EXPECT_EQ(pipeline->dropped(), 3u);
    // Nothing can drain while the gate is shut, so flush has to give up after its timeout and
    // report false.
    EXPECT_FALSE(pipeline->flush(1ms));
    gate->release();
    ASSERT_TRUE(pipeline->flush(30s));
    // The one line held at the gate plus a full queue; the three dropped lines leave no trace in
    // the file.
    EXPECT_EQ(lines_of(log_file("2026-03-09")).size(), 1 + kQueueCapacity);
}

TEST_F(LoggingPipeline, StandardErrorWhenThereIsNoHomeFolder) {
    struct Row {
        std::optional<std::string> no_color;
        bool colour;
    };
    // An empty NO_COLOR counts as not set, and so does a value that is not UTF-8; "1" turns colour
    // off.
    const Row rows[] = {{std::nullopt, true}, {"", true}, {"1", false}, {std::string("\xff"), true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.no_color.value_or("<unset>"));
        env.variables.erase("HOME");
        // Without HOME the pipeline would take the home folder from the user database, so that
        // source has to be empty as well.
        env.user_db_home = std::nullopt;
        env.variables.erase("NO_COLOR");
        if (row.no_color) {
            env.variables["NO_COLOR"] = *row.no_color;
        }
        ASSERT_EQ(::ftruncate(stderr_fd, 0), 0);
        ::lseek(stderr_fd, 0, SEEK_SET);

        auto pipeline = make();
        EXPECT_EQ(pipeline->output(), Output::Stderr);
        EXPECT_FALSE(pipeline->folder().has_value());
        pipeline->log_started();  // no start-up line on standard error
        pipeline->write(LogLevel::Warn, "t", "on stderr");
        auto plain = "2026-03-09T08:05:03.042117Z  WARN t: on stderr\n";
        // The padding space of WARN lies inside the colour codes, unlike the space that separates
        // it from the time.
        auto coloured = "\x1b[2m2026-03-09T08:05:03.042117Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m on stderr\n";
        // Read without a flush: in this mode the test relies on write having put the line out
        // before it returns.
        EXPECT_EQ(captured_stderr(), row.colour ? coloured : plain);
    }
}

// The realtime services' trace lines reach standard error as their bare message whatever the filter says, and the
// daily file as the filter says; in standard-error output a line the filter lets through is printed once.
TEST_F(LoggingPipeline, ProviderTraceLinesAlsoGoBareToStandardError) {
    const std::string open_line = "[halvet-translate] session open: wss://127.0.0.1:9/v1/realtime/translations";
    const std::string event_line = "[halvet-translate] +12ms response.output_text.delta (4 chars)";
    struct Row {
        bool home;
        std::optional<std::string> filter;
        bool in_file;    // file output: the trace lines are in the daily file
        bool formatted;  // standard-error output: the filter let them through as full lines
    };
    // With a home and the filter "warn" the trace lines are missing from the file but still reach
    // standard error bare. Without a home and without a filter they pass as full lines, and then
    // no bare copy may follow.
    const Row rows[] = {
        {true, std::nullopt, true, false},  {true, "warn", false, false},  {true, "", false, false},
        {false, std::nullopt, false, true}, {false, "warn", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("home {} filter {}", row.home, row.filter.value_or("<absent>")));
        TempDir fresh_home;
        env.variables.erase("HOME");
        env.user_db_home = std::nullopt;
        if (row.home) {
            env.variables["HOME"] = fresh_home.path().string();
        }
        env.variables.erase(std::string(kFilterVariable));
        if (row.filter) {
            env.variables[std::string(kFilterVariable)] = *row.filter;
        }
        // Keeps colour codes out of the full lines, so they can be compared as plain text.
        env.variables["NO_COLOR"] = "1";
        ASSERT_EQ(::ftruncate(stderr_fd, 0), 0);
        ::lseek(stderr_fd, 0, SEEK_SET);

        auto pipeline = make();
        ASSERT_EQ(pipeline->output(), row.home ? Output::File : Output::Stderr);
        // True in every row, even under "warn" or an empty filter, because the bare copy is still
        // wanted. A caller that asks first would otherwise skip the line.
        EXPECT_TRUE(pipeline->enabled(LogLevel::Info, kProviderTraceTarget));
        log_to(*pipeline, LogLevel::Info, kProviderTraceTarget, "{}", open_line);
        // An ordinary provider record between two trace lines: it must not go out bare, and
        // appears on standard error only where the filter lets it through as a full line.
        log_to(*pipeline, LogLevel::Info, kProviderLogTarget, "openai translate: not a trace line");
        log_to(*pipeline, LogLevel::Info, kProviderTraceTarget, "{}", event_line);
        ASSERT_TRUE(pipeline->flush(5s));

        if (row.formatted) {
            EXPECT_EQ(captured_stderr(),
                      "2026-03-09T08:05:03.042117Z  INFO provider.trace: " + open_line + "\n" +
                          "2026-03-09T08:05:03.042117Z  INFO provider: openai translate: not a trace line\n" +
                          "2026-03-09T08:05:03.042117Z  INFO provider.trace: " + event_line + "\n");
        } else {
            // Covers file output as well as standard error with the lines filtered out; both show
            // the two bare lines and nothing of the ordinary record.
            EXPECT_EQ(captured_stderr(), open_line + "\n" + event_line + "\n");
        }
        if (row.home) {
            const std::string file = read_file(fresh_home.path() / ".local/state/Halvet/logs/halvet.log.2026-03-09");
            EXPECT_EQ(file.find("INFO provider.trace: " + open_line + "\n") != std::string::npos, row.in_file);
            EXPECT_EQ(file.find("INFO provider.trace: " + event_line + "\n") != std::string::npos, row.in_file);
        }
    }
}

TEST_F(LoggingPipeline, EmptyHomeUsesUserDatabaseNotWorkingDirectory) {
    TempDir db_home;
    // An empty HOME counts as missing. Joined as it stands, it would give a relative path and put
    // the logs under the working directory.
    env.variables["HOME"] = "";
    env.user_db_home = db_home.path().string();
    auto pipeline = make();
    ASSERT_EQ(pipeline->output(), Output::File);
    EXPECT_EQ(*pipeline->folder(), db_home.path() / ".local/state/Halvet/logs");
}

TEST_F(LoggingPipeline, StandardErrorWhenTheFolderCannotBeMade) {
    // The parent folders exist already, and the next line puts a regular file where the Halvet
    // folder belongs, so creating the log folder has to fail.
    std::filesystem::create_directories(home.path() / ".local/state");
    { std::ofstream blocker(home.path() / ".local/state/Halvet"); }
    env.variables["NO_COLOR"] = "1";
    auto pipeline = make();
    EXPECT_EQ(pipeline->output(), Output::Stderr);
    pipeline->write(LogLevel::Error, "t", "x");
    EXPECT_EQ(captured_stderr(), "2026-03-09T08:05:03.042117Z ERROR t: x\n");
}

TEST_F(LoggingPipeline, AppliesNoiseRuleAndRedactionToEvents) {
    auto pipeline = make();
    // Target and message both match the teardown rule, so this event leaves no line.
    pipeline->event(LogLevel::Error, kWindowTarget, "update failed: window not found", {});
    // The phrase sits in a field and not in the message. The rule looks at the message before the
    // fields are joined to it, so the line is kept.
    pipeline->event(LogLevel::Error, kWindowTarget, "update failed",
                    std::vector<Field>{{"detail", "window not found"}});
    // The second field shows that redaction ends with the credential: status=401 is still readable
    // in the file.
    const Field secret[] = {{"authorization", "Bearer 0123456789abcdef"}, {"status", "401"}};
    pipeline->event(LogLevel::Warn, "provider", "[provider] refused", secret);
    ASSERT_TRUE(pipeline->flush(5s));
    EXPECT_EQ(lines_of(log_file("2026-03-09")),
              (std::vector<std::string>{
                  "2026-03-09T08:05:03.042117Z ERROR halvet::ui::window: update failed detail=window not found",
                  "2026-03-09T08:05:03.042117Z  WARN provider: [provider] refused authorization=[redacted] status=401",
              }));
}

// The only test that installs the process-wide pipeline; it points HOME at a temporary folder first.
TEST(InitLogging, InstallsOnceAndBridgesLibraryAndSpdlogRecords) {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ::setenv(std::string(kFilterVariable).c_str(), "info,quiet=error", 1);

    // Reads the real environment, so HOME and the filter variable had to be set above.
    init_logging();
    auto* first = installed();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->output(), Output::File);
    log::info("halvet::test", "hello {}", 42);
    log::debug("halvet::test", "not written");
    log_to(process_log(), LogLevel::Warn, "diarizer", "[diarizer] from a library");
    // "quiet" is a prefix of "quiet::x" and its directive asks for Error, so this Warn is dropped
    // while the diarizer line passes under info.
    log_to(process_log(), LogLevel::Warn, "quiet::x", "filtered per target");
    spdlog::info("straight through spdlog");
    // Qt messages arrive under the target qt with their own level, so the warning passes and the
    // debug message below fails the info filter.
    qWarning("from qt");
    qDebug("qt debug is filtered");
    init_logging();  // keeps the first pipeline, logs the start-up line again
    EXPECT_EQ(installed(), first);
    ASSERT_TRUE(flush(5s));

    std::string text;
    // This pipeline runs on real time, so the file name is not fixed; the test reads whatever the
    // folder holds.
    for (const auto& entry : std::filesystem::directory_iterator(*first->folder())) {
        text += read_file(entry.path());
    }
    auto lines = lines_of(text);
    // Two start-up lines and four records in between; the debug, quiet and qt debug lines are
    // absent. An ASSERT, as the checks below index into the vector.
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_TRUE(lines[0].ends_with(" INFO halvet: Halvet 0.8.5 started"));
    EXPECT_TRUE(lines[1].ends_with(" INFO halvet::test: hello 42"));
    EXPECT_TRUE(lines[2].ends_with(" WARN diarizer: [diarizer] from a library"));
    EXPECT_TRUE(lines[3].ends_with(" INFO spdlog: straight through spdlog"));
    EXPECT_TRUE(lines[4].ends_with(" WARN qt: from qt"));
    EXPECT_TRUE(lines[5].ends_with(" INFO halvet: Halvet 0.8.5 started"));
    ::unsetenv(std::string(kFilterVariable).c_str());
}

// The child process logs into a pipe that the parent leaves unread until the child is about to exit, so the lines
// are still queued then; they all arrive only if exit waits for the writer.
TEST(InitLogging, OrderlyExitWritesTheQueuedLines) {
    // In this style the child runs the test again from the top, so the code before EXPECT_EXIT is
    // executed in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a fresh run of this binary
    // Its presence marks the child, and its value hands over the folder that the parent has
    // prepared.
    constexpr const char* kHomeVariable = "HALVET_TEST_EXIT_FLUSH_HOME";
    // Far more text than a pipe normally buffers, so the child's writer gets stuck until the
    // parent reads. The lines still have to fit the queue and pipe together, because a full queue
    // drops lines and the count would fail.
    constexpr int kLines = 20000;
    auto logs_in = [](const std::filesystem::path& home) { return home / ".local/state/Halvet/logs"; };
    // Filled in the parent only; the child must use the parent's folder and not make its own.
    std::optional<TempDir> home;
    std::filesystem::path ready_pipe;
    std::thread reader;
    std::string received;
    if (std::getenv(kHomeVariable) == nullptr) {
        home.emplace();
        auto logs = logs_in(home->path());
        std::filesystem::create_directories(logs);
        // Carries the name of today's file in UTC, so the child opens this pipe as its daily log.
        auto log_pipe = logs / ("halvet.log." + utc_date(std::chrono::system_clock::now()));
        ready_pipe = home->path() / "ready";
        ASSERT_EQ(::mkfifo(log_pipe.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(ready_pipe.c_str(), 0600), 0);
        // Both read ends are open before the child starts (a non-blocking open returns at once), so the reader never
        // waits in open() for a child that died before opening its end.
        const int log_fd = ::open(log_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int ready_fd = ::open(ready_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(log_fd, 0);
        ASSERT_GE(ready_fd, 0);
        // Takes the descriptors by value and closes them itself. It appends to received without a
        // lock, so the main thread must not read that string before the join.
        reader = std::thread([log_fd, ready_fd, &received] {
            // Readable once the child has written its byte, or hung up once the last writer has gone.
            pollfd ready{.fd = ready_fd, .events = POLLIN, .revents = 0};
            // Waits without a time limit and tries again when a signal interrupts the call.
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
            ::fcntl(log_fd, F_SETFL, ::fcntl(log_fd, F_GETFL) & ~O_NONBLOCK);
            char buffer[65536];
            ssize_t got = 0;
            // The descriptor is blocking by now, so read waits for more data and returns 0 once no
            // process has the log pipe open for writing.
            while ((got = ::read(log_fd, buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(ready_fd);
            ::close(log_fd);
        });
        ::setenv(kHomeVariable, home->path().c_str(), 1);
    }
    // The block runs in the child. The byte is sent after the last log call, so reading starts
    // only when all lines have been handed over. std::exit runs the normal exit handlers and
    // static destructors, which _exit would skip, and the child has to end with code 0.
    EXPECT_EXIT(
        {
            std::filesystem::path child_home = std::getenv(kHomeVariable);
            ::setenv("HOME", child_home.c_str(), 1);
            ::unsetenv("XDG_STATE_HOME");
            ::unsetenv(std::string(kFilterVariable).c_str());
            init_logging();
            for (int i = 0; i < kLines; ++i) {
                log::info("halvet::test", "line {}", i);
            }
            int ready_fd = ::open((child_home / "ready").c_str(), O_WRONLY | O_CLOEXEC);
            (void)::write(ready_fd, "r", 1);
            ::close(ready_fd);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kHomeVariable);
    // The child is gone. One writer coming and going hangs up the ready pipe, so a reader still waiting for a child
    // that never wrote its byte goes on to find the log pipe without a writer, and ends.
    if (const int hang_up = ::open(ready_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); hang_up >= 0) {
        ::close(hang_up);
    }
    // Ends the only other access to received, so it can be read below without a lock.
    reader.join();
    auto lines = lines_of(received);
    // The start-up line from init_logging plus the 20000 numbered ones; a single line lost at exit
    // makes this fail.
    ASSERT_EQ(lines.size(), 1u + kLines);
    EXPECT_TRUE(lines.back().ends_with(fmt::format("line {}", kLines - 1)));
}

}  // namespace
}  // namespace halvet::logging
