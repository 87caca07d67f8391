/*
 * Carries a request to export or import a meeting from the click to the closing notification. The
 * public methods check and prepare on the UI thread, a coroutine waits for the panel's answer, a
 * job runs on a worker thread, and a second wait brings its result back to the UI thread. The
 * state they share is Inner: the controller owns it, the coroutines hold it weakly and lock it
 * only after their last wait. A cancelled panel ends the chain silently, while an error returned
 * by a job is shown to the user.
 */
#include "app/core/session_io/session_io_controller.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/i18n/i18n.h"
#include "app/core/services/analytics.h"
#include "app/core/session_io/bundle.h"
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/support/logging.h"
#include "base/text.h"
#include "base/thread.h"

#include <utility>

namespace halvet {

namespace session_io {

// Only the last dot counts: "a.tar.gz" gives "gz" and ".halvet" gives nothing. A trailing dot, as
// in "notes.", gives an empty extension, which is not the same as none.
std::optional<std::string> file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// Appends and never replaces, so a dot inside a typed name survives: "plan v1.2" with "srt"
// becomes "plan v1.2.srt". The comparison is case-sensitive, so "a.SRT" becomes "a.SRT.srt".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
    if (file_extension(path) == extension) {
        return path;
    }
    return std::filesystem::path(path.string() + "." + std::string(extension));
}

std::string suggested_file_name(std::string_view title, std::string_view date, std::string_view extension) {
    std::string cleaned(title);
    // A "/" left in the title would split the suggested name into folders. Going byte by byte
    // keeps multi-byte UTF-8 characters whole, since none of their bytes equals an ASCII one.
    for (char& c : cleaned) {
        if (c == '/' || c == ':') {
            c = '-';
        }
    }
    return fmt::format("{} {}.{}", cleaned, date, extension);
}

// Judges the name alone and never touches the disk, so a folder or a missing file with the right
// name passes and is left for the import job to report. Case matters: "a.HALVET" is refused.
bool is_bundle_path(const std::filesystem::path& path) {
    const std::filesystem::path last = path.filename();
    if (last.empty() || last == "." || last == "..") {
        return false;
    }
    const auto extension = file_extension(last);
    return extension && text::is_valid_utf8(*extension) && *extension == kExtension;
}

std::vector<std::filesystem::path> dropped_bundles(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> out;
    for (const auto& path : paths) {
        if (is_bundle_path(path)) {
            out.push_back(path);
        }
    }
    return out;
}

}  // namespace session_io

SessionIoJobs SessionIoJobs::standard() {
    return SessionIoJobs{
        .export_bundle =
            [](const std::string& id, const std::filesystem::path& destination) {
                return session_io::export_bundle(id, destination);
            },
        .export_script = [](const session_io::ScriptRequest& request) { return session_io::export_script(request); },
        .import_bundle = [](const std::filesystem::path& path,
                            const std::string& failure_text) { return session_io::import_bundle(path, failure_text); },
    };
}

// `prompt` and `revealer` are borrowed, so whoever builds the controller must keep both alive as
// long as it. The rest is owned here.
struct SessionIoController::Inner {
    SessionIoWindow window;
    PathPrompt& prompt;
    platform::FileRevealer& revealer;
    app_paths::Environment env;
    SessionIoJobs jobs;
};

namespace {

// Runs `job` on a thread of its own and hands its result to the returned receiver; a thread that cannot start
// drops the sender, which the waiting task takes as "no result".
template <typename T, typename Job>
entity::ReplyReceiver<T> run_job(std::string thread_name, Job job) {
    auto [sender, receiver] = entity::reply_channel<T>();
    // The closure takes the sender with it, so the sender's life ends with the job, or with the
    // closure if no thread starts; either way the waiting side is released.
    auto thread = NamedThread::spawn(
        thread_name, [sender = std::move(sender), job = std::move(job)]() mutable { sender.send(job()); });
    if (!thread) {
        log::warn("session_io", "spawn {}: {}", thread_name, thread.error());
    } else {
        // Nobody joins the thread: it owns its job and sender, and a job already started runs to
        // its end even if the window closes meanwhile.
        thread->detach();
    }
    // `receiver` is a structured binding, which a plain return would try to copy; the move has to
    // be spelled out.
    return std::move(receiver);
}

}  // namespace

// The coroutines below hold the controller weakly: once the window is gone, an answer changes nothing.
namespace {

// A template because `SessionIoController::Inner` is private: a free function cannot name the type
// but can deduce it. The coroutines below do the same.
template <typename Inner>
void remember_folder(Inner& inner, const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has no parent; storing that would wipe the folder remembered earlier.
    if (parent.empty()) {
        return;
    }
    inner.window.set_last_export_dir(text::decode_utf8_lossy(parent.string()));
}

// Every parameter is taken by value because the coroutine outlives the call that started it; a
// reference would dangle after the first wait.
template <typename Inner>
entity::Task finish_export(std::weak_ptr<Inner> weak, std::string extension, entity::ReplyReceiver<PathAnswer> panel,
                           std::function<Result<Ok>(const std::filesystem::path&)> job) {
    auto answer = co_await std::move(panel);
    // Stops before any work when the panel gave no reply, when the user cancelled, or when the
    // controller went away while the panel was open.
    if (!answer || !*answer || weak.expired()) {
        co_return;
    }
    // The job, the remembered folder and the reveal all use this completed path, not the one typed
    // in the panel.
    const std::filesystem::path path = session_io::with_extension(**answer, extension);
    auto body = [job = std::move(job), path] { return job(path); };
    auto worker = run_job<Result<Ok>>("halvet-export", std::move(body));
    auto result = co_await std::move(worker);
    // Locked only after the last wait: a strong reference held across a wait would keep Inner
    // alive after the controller is gone. The file may already be written by then; only the
    // follow-up is skipped.
    auto inner = weak.lock();
    if (!inner || !result) {
        co_return;
    }
    // Two layers: an empty outer value means the worker delivered nothing, and the inner Result
    // tells whether the job succeeded. The folder is remembered only on success.
    if (*result) {
        remember_folder(*inner, path);
        inner->window.notify_info(i18n::tr("main.toast.exported"));
        inner->revealer.reveal(path);
    } else {
        inner->window.notify_error(i18n::tr_with("main.toast.export_failed", {{"err", result->error()}}));
    }
}

template <typename Inner>
entity::Task finish_import(std::weak_ptr<Inner> weak, entity::ReplyReceiver<Result<std::int64_t>> worker) {
    auto result = co_await std::move(worker);
    auto inner = weak.lock();
    if (!inner || !result) {
        co_return;
    }
    if (*result) {
        // The reload must come first, as it brings the imported meeting into the window's records;
        // only then can its row be selected. Rows go by the id as text, so 42 becomes "42".
        inner->window.reload_persisted();
        inner->window.select_row(std::to_string(**result));
        inner->window.notify_info(i18n::tr("main.toast.imported"));
    } else {
        inner->window.notify_error(i18n::tr_with("main.toast.import_failed", {{"err", result->error()}}));
    }
    inner->window.redraw();
}

// Knows nothing of the controller: the callback itself has to check that its target still exists.
entity::Task await_open_panel(entity::ReplyReceiver<PathAnswer> panel,
                              std::function<void(const std::filesystem::path&)> import) {
    auto answer = co_await std::move(panel);
    if (!answer || !*answer) {
        co_return;
    }
    import(**answer);
}

}  // namespace

SessionIoController::SessionIoController(SessionIoWindow window, PathPrompt& prompt, platform::FileRevealer& revealer,
                                         app_paths::Environment env, SessionIoJobs jobs)
    : m_inner(std::make_shared<Inner>(Inner{std::move(window), prompt, revealer, std::move(env), std::move(jobs)})) {}

// Releasing `m_inner` expires the weak pointers held by waiting coroutines, which is how they
// learn that the window is gone.
SessionIoController::~SessionIoController() = default;

void SessionIoController::export_session(const std::string& session_id) {
    auto& window = m_inner->window;
    if (window.meeting_busy(session_id)) {
        window.notify_info(i18n::tr("main.toast.export_busy"));
        return;
    }
    const auto record = window.find_record(session_id);
    if (!record) {
        return;
    }
    // Counted before the panel opens, so exports that the user then cancels are included.
    analytics::track("export_meeting", {});
    auto panel = m_inner->prompt.save_path(
        export_start_dir(), session_io::suggested_file_name(record->title, record->date, session_io::kExtension));
    // Runs on the worker thread, so it carries its own copies of the function and the id and never
    // reaches back into the controller.
    auto job = [export_bundle = m_inner->jobs.export_bundle, session_id](const std::filesystem::path& path) {
        return export_bundle(session_id, path);
    };
    finish_export(std::weak_ptr<Inner>(m_inner), std::string(session_io::kExtension), std::move(panel), std::move(job))
        .detach();
}

void SessionIoController::export_script(const std::string& session_id, session_io::ScriptFormat format) {
    auto& window = m_inner->window;
    const auto record = window.find_record(session_id);
    if (!record) {
        window.notify_info(i18n::tr("main.toast.export_busy"));
        return;
    }
    const std::string extension(session_io::script_extension(format));
    analytics::track("export_script", {{"format", extension}});
    // Everything the worker needs from the window is copied now, on the UI thread. Names and
    // labels are therefore those of the moment of the request, even if they change while the panel
    // is open.
    session_io::ScriptRequest request{
        .session_id = session_id,
        .destination = {},
        .format = format,
        .authority = record->speaker_authority,
        .mode = record->mode,
        .person_names = window.person_names(),
        .labels = speakers::localized_speaker_consumer_labels(),
    };
    auto panel = m_inner->prompt.save_path(export_start_dir(),
                                           session_io::suggested_file_name(record->title, record->date, extension));
    // Mutable because the destination is filled in last, once the panel has answered and the
    // extension is settled.
    auto job = [export_script = m_inner->jobs.export_script,
                request = std::move(request)](const std::filesystem::path& path) mutable {
        request.destination = path;
        return export_script(request);
    };
    finish_export(std::weak_ptr<Inner>(m_inner), extension, std::move(panel), std::move(job)).detach();
}

void SessionIoController::import_session() {
    auto panel = m_inner->prompt.open_path(i18n::tr("main.import_panel_prompt"));
    // The task outlives nothing of ours: it calls back only while the controller's state is alive.
    await_open_panel(std::move(panel), [weak = std::weak_ptr<Inner>(m_inner), this](const std::filesystem::path& path) {
        // The controller is what keeps Inner alive, so an unexpired pointer also vouches for
        // `this`.
        if (!weak.expired()) {
            import_session_from_path(path);
        }
    }).detach();
}

void SessionIoController::import_session_from_path(const std::filesystem::path& path) {
    auto& window = m_inner->window;
    // Checked here and not before the panel, since a recording may start while the panel is open.
    if (window.recording()) {
        window.notify_info(i18n::tr("main.toast.import_recording"));
        return;
    }
    // The open panel is given no file type to filter by, so a wrong choice is caught here, before
    // a worker starts.
    if (!session_io::is_bundle_path(path)) {
        window.notify_error(i18n::tr("main.toast.import_wrong_file"));
        return;
    }
    // Translated now, in the language of the moment; the worker puts the cause where "{err}" stands.
    std::string failure_text = i18n::tr_with("main.import.audio_extract_failed", {{"err", "{err}"}});
    auto body = [import = m_inner->jobs.import_bundle, path, failure_text = std::move(failure_text)] {
        return import(path, failure_text);
    };
    auto worker = run_job<Result<std::int64_t>>("halvet-import", std::move(body));
    finish_import(std::weak_ptr<Inner>(m_inner), std::move(worker)).detach();
}

std::filesystem::path SessionIoController::export_start_dir() const {
    const std::string remembered = m_inner->window.last_export_dir();
    if (!remembered.empty()) {
        std::error_code ec;
        // The error_code form answers false for a folder that is gone or cannot be read, where the
        // other form could throw; the search then falls through to the home folder.
        if (std::filesystem::is_directory(remembered, ec)) {
            return remembered;
        }
    }
    // "Documents" is handed over without checking that it exists.
    if (auto home = app_paths::home_dir(m_inner->env)) {
        return *home / "Documents";
    }
    return "/";
}

void SessionIoController::remember_export_dir(const std::filesystem::path& path) {
    remember_folder(*m_inner, path);
}

}  // namespace halvet
