/*
 * Drives the session export and import controller with fakes, and checks the file name rules
 * beside it. The fixture owns the window, path prompt, file revealer and worker jobs, so a request
 * runs from prompt answer to job to window message without a real desktop. Jobs record their calls
 * under a lock, while window messages gather in one unlocked list. Tests therefore set the answers
 * first, make the call, pump events until enough messages have arrived, and only then compare. One
 * test leaves the fake jobs out and imports from real paths.
 */
#include "app/core/session_io/session_io_controller.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/fake_path_prompt.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::test {
namespace {

namespace fs = std::filesystem;
using session_io::ScriptFormat;

TEST(SessionIoPaths, ExtensionIsAppendedNeverReplaced) {
    const std::vector<std::pair<std::string, std::string>> bundle_cases = {
        {"/d/notes", "/d/notes.halvet"},
        {"/d/notes.zip", "/d/notes.zip.halvet"},
        {"/d/notes.HALVET", "/d/notes.HALVET.halvet"},
        {"/d/notes.halvet", "/d/notes.halvet"},
        {"/d/.halvet", "/d/.halvet.halvet"},
        {"/d.x/notes", "/d.x/notes.halvet"},
    };
    for (const auto& [chosen, written] : bundle_cases) {
        EXPECT_EQ(session_io::with_extension(chosen, "halvet"), fs::path(written)) << chosen;
    }
    EXPECT_EQ(session_io::with_extension("/d/notes.srt", "txt"), fs::path("/d/notes.srt.txt"));
    // Colon and slash both become dashes; a slash left in the title would split the suggested name
    // into a folder and a file.
    EXPECT_EQ(session_io::suggested_file_name("Q1: plan/budget", "2025-03-04", "halvet"),
              "Q1- plan-budget 2025-03-04.halvet");
    // An empty title keeps the separator, so the name starts with a space.
    EXPECT_EQ(session_io::suggested_file_name("", "2025-03-04", "srt"), " 2025-03-04.srt");
}

// The match is on the exact bytes of the last path component's extension. A path ending in /.. has
// none, whatever folder precedes it. The byte \xff, which is not valid UTF-8, is accepted in the
// stem but makes the extension differ.
TEST(SessionIoPaths, OnlyExactBundleNamesAreImported) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/d/a.halvet", true},     {"/d/a.tar.halvet", true},  {"/d/a.HALVET", false},
        {"/d/.halvet", false},     {"/d/a.halvet.zip", false}, {"/d/a", false},
        {"/d/a.halvet/..", false}, {"/d/a\xff.halvet", true},  {"/d/a.halv\xff", false},
    };
    for (const auto& [path, accepted] : cases) {
        EXPECT_EQ(session_io::is_bundle_path(path), accepted) << path;
    }
    // Unsuitable entries are dropped without failing the whole list, and the rest keep their
    // order.
    EXPECT_EQ(session_io::dropped_bundles({"/a.halvet", "/b.txt", "/.halvet", "/c.halvet"}),
              (std::vector<fs::path>{"/a.halvet", "/c.halvet"}));
}

// A window whose state the test sets and whose notifications it records.
struct FakeWindow {
    std::vector<PersistedSession> records;
    std::set<std::string> busy;
    bool recording = false;
    std::map<std::int64_t, std::string> persons;
    std::string last_export_dir;
    // Grows in call order across all kinds of notification, so one comparison checks both the
    // texts and their sequence.
    std::vector<std::string> shown;  // "info: ..." / "error: ..." / "reload" / "select 12" / "redraw"

    // The callbacks capture this, so the window must stay at its address and outlive the
    // controller that holds them. They read the fields at call time, which lets a test change
    // busy, recording or persons after the controller is built.
    SessionIoWindow seams() {
        return SessionIoWindow{
            .find_record = [this](std::string_view id) -> std::optional<PersistedSession> {
                for (const auto& r : records) {
                    if (r.id == id) {
                        // Hands out a copy; later edits to records do not reach it.
                        return r;
                    }
                }
                return std::nullopt;
            },
            .meeting_busy = [this](std::string_view id) { return busy.contains(std::string(id)); },
            .recording = [this] { return recording; },
            .person_names = [this] { return persons; },
            .last_export_dir = [this] { return last_export_dir; },
            .set_last_export_dir = [this](std::string folder) { last_export_dir = std::move(folder); },
            .notify_info = [this](std::string text) { shown.push_back("info: " + text); },
            .notify_error = [this](std::string text) { shown.push_back("error: " + text); },
            .reload_persisted = [this] { shown.push_back("reload"); },
            .select_row = [this](const std::string& id) { shown.push_back("select " + id); },
            .redraw = [this] { shown.push_back("redraw"); },
        };
    }
};

// What the worker jobs were asked; their answers are set by the test.
struct JobLog {
    // Guards calls and script, which the jobs write from a worker while the test may be looking.
    std::mutex lock;
    std::vector<std::string> calls;
    Result<Ok> export_result = Ok{};
    // This id comes back from a successful import and shows up as "select 12" in the window's
    // list.
    Result<std::int64_t> import_result = 12;
    session_io::ScriptRequest script;

    // As with the window, the jobs capture this and must not outlive the log. Each one records its
    // arguments before returning the preset result, so a failing job still leaves its call behind.
    SessionIoJobs jobs() {
        return SessionIoJobs{
            .export_bundle = [this](const std::string& id, const fs::path& path) -> Result<Ok> {
                std::lock_guard guard(lock);
                calls.push_back("bundle " + id + " " + path.string());
                return export_result;
            },
            .export_script = [this](const session_io::ScriptRequest& request) -> Result<Ok> {
                std::lock_guard guard(lock);
                calls.push_back("script " + request.session_id + " " + request.destination.string());
                // Keeps the whole request, so a test can check fields that the one-line call text
                // leaves out.
                script = request;
                return export_result;
            },
            .import_bundle = [this](const fs::path& path, const std::string& failure) -> Result<std::int64_t> {
                std::lock_guard guard(lock);
                calls.push_back("import " + path.string() + " | " + failure);
                return import_result;
            },
        };
    }
};

class SessionIoControllerTest : public ::testing::Test {
protected:
    // HOME points into the temporary folder, so the default start folder never depends on the
    // machine. The title contains characters a file name cannot carry over, and Presenter is set
    // so that the mode can be recognised in the script request.
    void SetUp() override {
        fs::create_directories(m_root / "home");
        m_env.variables["HOME"] = (m_root / "home").string();
        PersistedSession record = meeting_record("42", "Q1: plan/budget");
        record.date = "2025-03-04";
        record.mode = SessionMode::Presenter;
        m_window.records = {record};
        make();
    }
    // Ends the controller before any member it refers to is destroyed.
    void TearDown() override { m_controller.reset(); }

    // Also called by a test that changes the environment and needs a controller built from it.
    void make() {
        m_controller = std::make_unique<SessionIoController>(m_window.seams(), m_prompt, m_revealer,
                                                             m_env.environment(), m_jobs.jobs());
    }

    // Waits for a total, not for new messages: shown is cumulative, so a second step in the same
    // test either passes a higher count or clears the list first.
    bool settled(std::size_t shown) {
        return pump_until([&] { return m_window.shown.size() >= shown; });
    }

    testing::TempDir m_temp;
    const fs::path m_root = m_temp.path();
    testing_shell::FakeEnv m_env;
    FakeWindow m_window;
    FakePathPrompt m_prompt;
    platform::FakeFileRevealer m_revealer;
    JobLog m_jobs;
    // Declared last, so it is destroyed first even without TearDown, ahead of the fakes it was
    // built from.
    std::unique_ptr<SessionIoController> m_controller;
};

TEST_F(SessionIoControllerTest, BusyOrUnknownMeetingsOpenNoPanel) {
    m_window.busy = {"42"};
    m_controller->export_session("42");
    m_controller->export_session("7");
    m_window.busy.clear();
    m_controller->export_session("7");
    m_controller->export_script("7", ScriptFormat::Txt);
    EXPECT_TRUE(m_prompt.requests.empty());
    const std::string busy = "info: Meeting is still recording or processing — export after it finishes";
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{busy, busy}));
}

TEST_F(SessionIoControllerTest, ExportWritesTheChosenPathAndRemembersItsFolder) {
    fs::create_directories(m_root / "out");
    m_prompt.script.push_back(m_root / "out" / "notes.zip");
    m_controller->export_session("42");
    ASSERT_TRUE(settled(1));
    ASSERT_EQ(m_prompt.requests.size(), 1u);
    // With nothing remembered, the panel starts in Documents under HOME, although the fixture
    // creates only the home folder itself.
    EXPECT_EQ(m_prompt.requests[0].start_dir, m_root / "home" / "Documents");
    EXPECT_EQ(m_prompt.requests[0].suggested_name, "Q1- plan-budget 2025-03-04.halvet");
    // The job, the revealer and the user's file must all agree on the path with the extension
    // added, not on the notes.zip that was picked.
    const fs::path written = m_root / "out" / "notes.zip.halvet";
    EXPECT_EQ(m_jobs.calls, (std::vector<std::string>{"bundle 42 " + written.string()}));
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{"info: Meeting exported"}));
    EXPECT_EQ(m_revealer.revealed, (std::vector<fs::path>{written}));
    EXPECT_EQ(m_window.last_export_dir, (m_root / "out").string());
    EXPECT_EQ(m_controller->export_start_dir(), m_root / "out");

    // The next export, a transcript, opens there and gets the request's copies of the window state.
    m_window.persons = {{9, "Ana"}};
    m_prompt.script.push_back(m_root / "out" / "notes.srt");
    m_controller->export_script("42", ScriptFormat::Txt);
    // Two, because the message of the first export is still in the list.
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(m_prompt.requests[1].start_dir, m_root / "out");
    EXPECT_EQ(m_prompt.requests[1].suggested_name, "Q1- plan-budget 2025-03-04.txt");
    // The requested format decides the extension: a .srt typed for a Txt export stays as part of
    // the stem.
    EXPECT_EQ(m_jobs.script.destination, m_root / "out" / "notes.srt.txt");
    EXPECT_EQ(m_jobs.script.mode, SessionMode::Presenter);
    EXPECT_EQ(m_jobs.script.person_names, m_window.persons);
}

TEST_F(SessionIoControllerTest, CancelAndFailureRememberNothing) {
    m_window.last_export_dir = "/nowhere/left";
    // An empty answer stands for a cancelled panel.
    m_prompt.script.push_back(std::nullopt);
    m_controller->export_session("42");
    // A cancel produces no message to wait for, so a few event rounds give a wrong one the chance
    // to appear.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(m_jobs.calls.empty());
    EXPECT_TRUE(m_window.shown.empty());

    m_jobs.export_result = err("zip finish: disk full");
    m_prompt.script.push_back(m_root / "x.halvet");
    m_controller->export_session("42");
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{"error: Export failed: zip finish: disk full"}));
    // The folder is remembered only after a successful export; the failed one aimed at m_root and
    // left the old value in place.
    EXPECT_EQ(m_window.last_export_dir, "/nowhere/left");
    EXPECT_TRUE(m_revealer.revealed.empty());
    // A remembered folder that is gone: the home folder's Documents.
    EXPECT_EQ(m_prompt.requests[0].start_dir, m_root / "home" / "Documents");
}

TEST_F(SessionIoControllerTest, ImportEntryChecksAndOutcome) {
    m_window.recording = true;
    m_controller->import_session_from_path(m_root / "a.halvet");
    m_window.recording = false;
    m_controller->import_session_from_path(m_root / "a.HALVET");
    m_controller->import_session_from_path(m_root / ".halvet");
    // Compared without pumping: these refusals are reported during the call itself, before any job
    // starts.
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{"info: Recording in progress — import after it finishes",
                                                        "error: Please pick a .halvet session file",
                                                        "error: Please pick a .halvet session file"}));
    m_window.shown.clear();

    m_prompt.script.push_back(m_root / "a.halvet");
    m_controller->import_session();
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(m_prompt.requests[0].confirm_label, "Import");
    // The list was never cleared, so a single entry also proves that the three refused paths
    // reached no job. The failure text is passed on with its {err} placeholder unfilled.
    EXPECT_EQ(m_jobs.calls, (std::vector<std::string>{"import " + (m_root / "a.halvet").string() +
                                                      " | Audio could not be extracted: {err}"}));
    // The order matters here: the list is reloaded before the new row is selected, and the redraw
    // comes last.
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{"reload", "select 12", "info: Meeting imported", "redraw"}));

    m_window.shown.clear();
    m_jobs.import_result = err("Session bundle is corrupt (missing session.json)");
    m_controller->import_session_from_path(m_root / "b.halvet");
    ASSERT_TRUE(settled(2));
    // A failed import neither reloads nor selects, but still redraws.
    EXPECT_EQ(m_window.shown, (std::vector<std::string>{
                                  "error: Import failed: Session bundle is corrupt (missing session.json)", "redraw"}));
}

TEST_F(SessionIoControllerTest, NothingIsShownOnceTheWindowIsGone) {
    m_controller->export_session("42");  // the panel stays open
    m_controller->import_session_from_path(m_root / "a.halvet");
    // At this point one panel is unanswered and one import has been started, so both have to
    // finish without their controller.
    m_controller.reset();
    m_prompt.answer(m_root / "late.halvet");
    // Waits until the import job has really run; otherwise the empty list below could just mean
    // that nothing had happened yet. The lock is needed because the worker may be adding its entry
    // at this moment.
    pump_until([&] {
        std::lock_guard guard(m_jobs.lock);
        return !m_jobs.calls.empty();
    });
    // Gives a completion that was already queued the chance to be delivered.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(m_window.shown.empty());
    EXPECT_TRUE(m_revealer.revealed.empty());
}

// What lies at a bundle's name but is no file ends the import at once with its open error; a FIFO is never waited
// on, with or without a writer.
TEST_F(SessionIoControllerTest, ImportRefusesWhatIsNoRegularFileWithoutWaiting) {
    // Without the jobs argument the controller uses its default, so the import really opens these
    // paths and JobLog plays no part.
    m_controller = std::make_unique<SessionIoController>(m_window.seams(), m_prompt, m_revealer, m_env.environment());
    const fs::path fifo = m_root / "x.halvet";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = m_root / "y.halvet";
    fs::create_directories(folder);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {fifo, "not a regular file"},
        {folder, "Is a directory"},
    };
    for (const auto& [path, cause] : cases) {
        m_window.shown.clear();
        m_controller->import_session_from_path(path);
        // Two messages end an import, the error and the redraw. The result is stored before the
        // rescue below, so freeing a stuck import cannot turn a failure into a pass.
        const bool ended = settled(2);
        if (!ended && path == fifo) {
            // Lets an import stuck in open() go, so that the failure is reported instead of hanging the run.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        ASSERT_TRUE(ended) << path;
        EXPECT_EQ(m_window.shown,
                  (std::vector<std::string>{"error: Import failed: open " + path.string() + ": " + cause, "redraw"}));
    }
}

TEST_F(SessionIoControllerTest, StartFolderWithoutAHome) {
    m_env.variables.clear();
    make();
    // With no HOME to build Documents from, the panel starts at the root.
    EXPECT_EQ(m_controller->export_start_dir(), fs::path("/"));
    // A bare file name has no parent folder, so there is nothing to remember.
    m_controller->remember_export_dir("file-without-folder");
    EXPECT_EQ(m_window.last_export_dir, "");
}

}  // namespace
}  // namespace halvet::test
