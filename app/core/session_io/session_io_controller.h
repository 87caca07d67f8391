// The main window's meeting bundles and transcript exports: the requests and their busy rules, the save and open
// panels, the worker threads and the notifications they end in. `MainWindow` forwards its methods here.
//
//   SessionIoController io(window_seams, prompt, revealer, app_paths::Environment::process());
//   io.export_session("42");                 // busy check, panel, worker, "main.toast.exported" and a reveal
//   io.export_script("42", ScriptFormat::Srt);
//   io.import_session_from_path(path);       // entry checks, worker, reload and select the new meeting
//
// Thread rule: UI thread only. Every job runs on its own named thread; its result comes back through a one-shot
// reply to a UI task that does nothing once the controller is gone.
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/session_io/path_prompt.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/store/persisted_session.h"
#include "app/core/support/app_paths.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

namespace session_io {

// The extension as the panels judge it: the text after the last "." of the file name; a name whose only "." is
// its first character, and "..", have none.
std::optional<std::string> file_extension(const std::filesystem::path& path);
// `path` with "." and `extension` appended unless its extension is exactly `extension`.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);
// "{title} {date}.{extension}" with every "/" and ":" of the title as "-".
std::string suggested_file_name(std::string_view title, std::string_view date, std::string_view extension);
// Whether a path names a bundle file: a plain last component whose extension is exactly "halvet".
bool is_bundle_path(const std::filesystem::path& path);
// The dropped paths that are bundle files, in order.
std::vector<std::filesystem::path> dropped_bundles(const std::vector<std::filesystem::path>& paths);

}  // namespace session_io

// What the controller reads of and asks of the rest of the window.
struct SessionIoWindow {
    std::function<std::optional<PersistedSession>(std::string_view session_id)> find_record;  // loaded records
    // The live meeting, or one whose recording is still being finished.
    std::function<bool(std::string_view session_id)> meeting_busy;
    std::function<bool()> recording;
    std::function<std::map<std::int64_t, std::string>()> person_names;
    std::function<std::string()> last_export_dir;
    std::function<void(std::string folder)> set_last_export_dir;  // through the preferences store's update
    std::function<void(std::string text)> notify_info;
    std::function<void(std::string text)> notify_error;
    std::function<void()> reload_persisted;
    std::function<void(const std::string& session_id)> select_row;
    std::function<void()> redraw;
};

// The worker jobs; tests may swap them.
struct SessionIoJobs {
    std::function<Result<Ok>(const std::string& session_id, const std::filesystem::path& destination)> export_bundle;
    std::function<Result<Ok>(const session_io::ScriptRequest& request)> export_script;
    std::function<Result<std::int64_t>(const std::filesystem::path& path, const std::string& failure_text)>
        import_bundle;

    static SessionIoJobs standard();
};

class SessionIoController {
public:
    SessionIoController(SessionIoWindow window, PathPrompt& prompt, platform::FileRevealer& revealer,
                        app_paths::Environment env, SessionIoJobs jobs = SessionIoJobs::standard());
    ~SessionIoController();
    SessionIoController(const SessionIoController&) = delete;
    SessionIoController& operator=(const SessionIoController&) = delete;

    void export_session(const std::string& session_id);
    void export_script(const std::string& session_id, session_io::ScriptFormat format);
    void import_session();
    void import_session_from_path(const std::filesystem::path& path);

    // The remembered folder when it still exists, else the home folder's "Documents", else "/".
    std::filesystem::path export_start_dir() const;
    // Remembers the folder holding `path`; nothing for a path without a parent.
    void remember_export_dir(const std::filesystem::path& path);

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet
