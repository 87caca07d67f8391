/*
 * Saves each change to the live preferences and tells observers about it. update() changes the
 * record in memory and then calls persist_and_announce(), which saves, logs, records or clears the
 * save error and emits the events. The save function, log and error descriptor come from Options,
 * with defaults filled in by the constructor.
 */
#include "app/core/shell/preferences_store.h"

#include "base/log_sink.h"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace halvet {
namespace {

// Best effort: standard error may be closed.
void write_all(int fd, std::string_view text) {
    // One write may take only part of the text, so the loop drops what was written and goes on. An
    // interrupted call is repeated; any other error, or zero bytes written, gives up.
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

PreferencesStore::PreferencesStore(AppPreferences prefs, QObject* parent)
    : PreferencesStore(std::move(prefs), Options{}, parent) {}

PreferencesStore::PreferencesStore(AppPreferences prefs, Options options, QObject* parent)
    : EventEmitter(parent), m_prefs(std::move(prefs)), m_options(std::move(options)) {
    if (!m_options.save) {
        m_options.save = [](const AppPreferences& p) { return preferences::save(p); };
    }
    if (m_options.log == nullptr) {
        // The log is held by plain pointer and used at every save, so a caller's own sink must
        // outlive the store.
        m_options.log = &process_log();
    }
}

void PreferencesStore::persist_and_announce() {
    auto saved = m_options.save(m_prefs);
    if (saved) {
        log_to(*m_options.log, LogLevel::Info, preferences::kLogTarget, "preferences saved (provider={})",
               provider_kind_text(m_prefs.provider));
        m_save_error.reset();
    } else {
        log_to(*m_options.log, LogLevel::Error, preferences::kLogTarget, "failed to persist preferences: {}",
               saved.error());
        write_all(m_options.stderr_fd, fmt::format("halvet: failed to persist preferences: {}\n", saved.error()));
        // Set before either event goes out, so an observer that reads save_error() sees the
        // outcome of this save.
        m_save_error = saved.error();
        m_save_failures.emit_event(PreferencesSaveFailed{saved.error()});
    }
    emit_event(PreferencesEvent{});
    notify();
}

}  // namespace halvet
