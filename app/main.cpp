// halvet-app: one running copy per user; builds the composition root and runs the event loop.
#include "app/core/audio/coreaudio.h"
#include "app/core/diarizer_launch/diarizer_engine.h"
#include "app/core/entity/globals.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/live/interrupted_meetings.h"
#include "app/core/platform/audio_system.h"
#include "app/core/services/update_install.h"
#include "app/core/session_io/bundle_import.h"
#include "app/core/shell/instance_socket.h"
#include "app/core/shell/opened_files.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/single_instance.h"
#include "app/core/startup/launch.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/support/app_info.h"
#include "app/core/support/app_paths.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main_window.h"
#include "app/ui/quit_on_signal.h"
#include "app/ui/startup_host.h"
#include "base/fd.h"
#include "base/process_setup.h"
#include "base/rt/runtime.h"
#include "base/thread.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

using namespace halvet;

// The name under which the audio layer creates the application's aggregate device.
constexpr std::string_view kAggregateDeviceUid = "halvet_aggregate";
// By then the work start-up leaves for after the first frame is done.
constexpr int kStartupSettledMs = 3000;

void report(std::string_view log_message, std::string_view stderr_text) {
    log::error("startup", "{}", log_message);
    std::ignore = fd::write_all(STDERR_FILENO, stderr_text);  // already in the log
}

std::vector<std::string> launch_file_urls(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return instance_socket::file_urls_from_arguments(arguments, ec ? std::filesystem::path("/") : cwd);
}

}  // namespace

int main(int argc, char** argv) {
    // Workers of a meeting's end may still hash while a quit exits the process.
    keep_crypto_through_exit();
    init_logging();
    // The meeting store's data folder, clock and log: this process's environment, the system clock, the log above.
    db::configure({});
    // Broken pipes and sockets surface as EPIPE errors instead of ending the process.
    ignore_sigpipe();
    // One worker: the runtime's work is small and frequent (each channel's 50 ms frames), and with two every
    // hand-over between tasks woke the other thread. Blocking work has its own pool.
    if (!rt::configure_shared({.worker_threads = 1})) {
        log::warn("startup", "the runtime started before it was configured: it keeps its workers");
    }
    // The diarizer engine follows the preference as it stands when each channel starts.
    diarizer_engine::set_preference_reader([] { return preferences::load().diarizer_engine; });

    const std::vector<std::string> file_urls = launch_file_urls(argc, argv);
    // Started by an update of the copy that is quitting: let it end first, or it would take us for a second copy.
    if (auto previous = updater::after_update_pid(std::vector<std::string>(argv + 1, argv + argc))) {
        if (!updater::wait_for_process_end(*previous, std::chrono::seconds(30))) {
            log::warn("startup", "the updated copy (pid {}) is still running", *previous);
        }
    }
    const auto socket_path = instance_socket::socket_path();
    auto admitted = single_instance::admit({
        .data_dir = app_paths::app_data_dir(),
        .activate =
            [&](const single_instance::RunningCopy&) {
                return socket_path &&
                       instance_socket::hand_over(*socket_path, {std::string(instance_socket::kActivate), file_urls});
            },
    });
    if (!admitted) {
        report(admitted.error().log_message, admitted.error().stderr_text);
        return admitted.error().exit_status;
    }
    const fd::UniqueFd instance_lock = std::move(*admitted);

    // A device left by an earlier run; neither start-up nor quitting waits for its removal.
    auto cleanup = run_detached("halvet-aggregate-cleanup", [] {
        auto system = platform::make_audio_system();
        if (auto removed = coreaudio::destroy_aggregate(*system, kAggregateDeviceUid); !removed) {
            log::warn("startup", "stale Halvet Aggregate cleanup failed: {}", removed.error());
        }
    });
    if (!cleanup) {
        log::warn("startup", "{}", cleanup.error());
    }

    // What a killed run left behind, mended before anything can record or import again: the meetings it was
    // recording, and the staging folders of the imports it was running.
    (void)recover_interrupted_meetings();
    if (const std::size_t removed = session_io::remove_stale_import_staging(db::environment()); removed > 0) {
        log::info("startup", "removed {} staging folders of interrupted imports", removed);
    }

    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(app_info::kName.data(), app_info::kName.size()));
        QApplication::setApplicationVersion(QString::fromUtf8(app_info::kVersion.data(), app_info::kVersion.size()));
        entity::install_executor(application);

        OpenedFilesQueue opened_files;
        if (!file_urls.empty()) {
            opened_files.push(file_urls);
        }
        ui::StartupHost host(application);
        InstanceServer instance_server([&](instance_socket::Request request) {
            if (request.command == instance_socket::kActivate) {
                host.activate_from_another_launch();
            }
            if (!request.urls.empty()) {
                opened_files.push(std::move(request.urls));
            }
        });
        if (!socket_path) {
            log::warn("startup", "later launches cannot reach this copy: {}", socket_path.error());
        } else if (auto listening = instance_server.listen(*socket_path); !listening) {
            log::warn("startup", "later launches cannot reach this copy: {}", listening.error());
        }

        startup::Launch launch(host, opened_files);
        if (auto launched = launch.run(); !launched) {
            report(launched.error(), "Halvet: " + launched.error() + "\n");
            status = 1;
        } else {
            // Installed once the window is up, so a supervisor that sees the handler knows start-up is done.
            ui::quit_on_termination_signals(application);
            // What start-up freed, on this thread and the workers that read the list after the first frame.
            QTimer::singleShot(kStartupSettledMs, &application, [] { release_free_heap(); });
            status = QApplication::exec();
        }
        // The entities go before the application object they were made under.
        entity::globals::remove<ImportTarget>();
        entity::globals::remove<GlobalServices>();
    }
    rt::shutdown_shared();
    return status;
}
