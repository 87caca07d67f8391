// UI thread only. The live preferences of the running application and the one way the UI changes them.
//
//   auto* store = new PreferencesStore(preferences::load(), parent);
//   entity::subscribe(store, window, [window](const PreferencesEvent&) { window->sync(); });
//   entity::subscribe(&store->save_failures(), window, [](const PreferencesSaveFailed& f) { show_notice(f.error); });
//   store->update([](AppPreferences& p) { p.hud_enabled = false; });   // saves, logs, one event, notify
//
// Every update emits exactly one PreferencesEvent, also when the save fails: the change stays in prefs() and the
// next successful save writes it. A failed save is also announced with a PreferencesSaveFailed for the user.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/shell/preferences.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace halvet {

// "The preferences may have changed": observers read prefs() again.
struct PreferencesEvent {};

// A change could not be written to disk; `error` is the save's error text.
struct PreferencesSaveFailed {
    std::string error;
};

// UI thread only. The emitter of PreferencesSaveFailed, owned by the store.
class PreferencesSaveFailures : public entity::EventEmitter<PreferencesSaveFailed> {
public:
    using EventEmitter::EventEmitter;
};

class PreferencesStore : public entity::EventEmitter<PreferencesEvent> {
public:
    struct Options {
        std::function<Result<Ok>(const AppPreferences&)> save;  // default: preferences::save
        LogSink* log = nullptr;                                 // default: the application log
        int stderr_fd = 2;
    };

    explicit PreferencesStore(AppPreferences prefs, QObject* parent = nullptr);
    PreferencesStore(AppPreferences prefs, Options options, QObject* parent = nullptr);

    const AppPreferences& prefs() const { return m_prefs; }
    // The error of the last save while it has not succeeded since; none after a successful save.
    const std::optional<std::string>& save_error() const { return m_save_error; }
    PreferencesSaveFailures& save_failures() { return m_save_failures; }

    // Applies `change` to the record, saves it and announces it.
    template <typename F>
    void update(F&& change) {
        std::forward<F>(change)(m_prefs);
        persist_and_announce();
    }

    // Changes the record in memory only: no save, no event. For a value already written to the file by other means,
    // which every later save through the store then keeps.
    template <typename F>
    void adopt(F&& change) {
        std::forward<F>(change)(m_prefs);
    }

private:
    void persist_and_announce();

    AppPreferences m_prefs;
    Options m_options;
    std::optional<std::string> m_save_error;
    PreferencesSaveFailures m_save_failures;
};

}  // namespace halvet
