/*
 * Loads, caches and writes the user's settings as one JSON record. load() answers from the cache
 * or falls through to read_file(), which turns a failed lookup, read or parse into the defaults;
 * save() writes the file first and the cache second. configure() swaps the folder, locale
 * detector, clock and log, then empties the cache. AppPreferences::defaults() also feeds the
 * strict reader, so a key missing from the file gets the value a new record would have.
 */
#include "app/core/shell/preferences.h"

#include "app/core/i18n/i18n.h"
#include "app/core/support/logging.h"
#include "app/core/support/set_aside.h"
#include "base/file_io.h"
#include "base/text.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <utility>

namespace halvet {

namespace preferences {
namespace {

struct Resolved {
    data_file::Context files;
    std::function<i18n::UiLocale()> detect_locale;
};

// Fills the gaps before the options are stored, so the code below calls the detector, clock and
// log without testing for them.
Resolved resolve(Options options) {
    Resolved out{data_file::complete(std::move(options.files)), std::move(options.detect_locale)};
    if (!out.detect_locale) {
        out.detect_locale = [] { return i18n::detect_default(); };
    }
    return out;
}

// The module's settings and its cache, each behind its own mutex, never held together.
struct State {
    data_file::Shared<Resolved> options{resolve(Options{})};
    std::mutex cache_mutex;
    std::optional<AppPreferences> cache;
};

State& state() {
    static State instance;
    return instance;
}

Resolved current_options() {
    return state().options.copy();
}

// Works on a copy of the options, so the detector runs without holding up a configure() on another
// thread.
std::string detected_code() {
    auto detect = current_options().detect_locale;
    return std::string(i18n::ui_locale_code(detect()));
}

void store_in_cache(const AppPreferences& prefs) {
    std::lock_guard lock(state().cache_mutex);
    state().cache = prefs;
}

// Keeps a file we cannot use out of the way of the next save, which would otherwise replace the user's settings.
void move_aside(const Resolved& options, const std::filesystem::path& path, std::string_view reason) {
    auto aside = set_aside::move(path, "rejected", options.files.clock());
    // A failed move is only logged: the caller goes on to the defaults either way, and the
    // rejected file stays under its own name.
    if (!aside) {
        log_to(*options.files.log, LogLevel::Warn, kLogTarget, "rejected {} ({}) and could not move it aside: {}",
               path.string(), reason, aside.error());
        return;
    }
    log_to(*options.files.log, LogLevel::Warn, kLogTarget, "rejected {} ({}); moved it to {}", path.string(), reason,
           aside->string());
}

AppPreferences read_file(const Resolved& options) {
    auto folder = app_paths::app_data_dir(options.files.env);
    // Without a folder there is no file to read or move, and nothing is logged; save() reports the
    // same failure to its caller.
    if (!folder) {
        return AppPreferences::defaults();
    }
    const std::filesystem::path path = *folder / kFileName;
    auto text = file_io::read_file_if_exists(path);
    if (!text) {
        if (text.error().unusable) {
            // A folder, a FIFO or a huge file of that name: the next save could never replace it.
            move_aside(options, path, text.error().text);
            return AppPreferences::defaults();
        }
        // Left in place (it may be readable again later); the next save replaces it.
        log_to(*options.files.log, LogLevel::Warn, kLogTarget, "{}; using the default preferences", text.error().text);
        return AppPreferences::defaults();
    }
    // The outer result tells a failed read, the inner optional a missing file. A missing file is
    // normal on a first launch, so it is neither logged nor moved.
    if (!text->has_value()) {
        return AppPreferences::defaults();
    }
    auto prefs = parse(**text);
    if (!prefs) {
        // The parse error serves as the logged reason, so the warning tells where the file went
        // wrong.
        move_aside(options, path, prefs.error());
        return AppPreferences::defaults();
    }
    log_to(*options.files.log, LogLevel::Info, kLogTarget, "loaded preferences from {}: provider={}", path.string(),
           provider_kind_text(prefs->provider));
    return std::move(*prefs);
}

}  // namespace

std::string default_routing() {
    return "voice-over";
}

std::string default_ui_locale() {
    return detected_code();
}

std::string default_peer_lang() {
    return detected_code();
}

std::string default_self_lang() {
    return self_lang_for(detected_code());
}

std::string default_color_theme() {
    return "default";
}

std::string default_diarizer_engine() {
    return "campplus";
}

std::string self_lang_for(std::string_view ui_locale_code) {
    // Lowered first, so "EN-gb" gives "zh-CN"; "ja" or an empty code gives "en-US".
    const std::string lower = text::to_lower(ui_locale_code);
    return lower.size() >= 2 && lower.starts_with("en") ? "zh-CN" : "en-US";
}

Result<AppPreferences> parse(std::string_view text) {
    // nlohmann skips a leading byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return err("unexpected byte-order mark at line 1 column 1");
    }
    return json::read<AppPreferences>(text);
}

std::string serialize(const AppPreferences& prefs) {
    return json::write_pretty(prefs);
}

AppPreferences load() {
    {
        // The lock ends with this block. store_in_cache() takes the same non-recursive mutex
        // further down, so holding it any longer would deadlock.
        std::lock_guard lock(state().cache_mutex);
        if (state().cache) {
            return *state().cache;
        }
    }
    AppPreferences prefs = read_file(current_options());
    store_in_cache(prefs);
    return prefs;
}

Result<Ok> save(const AppPreferences& prefs) {
    const Resolved options = current_options();
    auto folder = app_paths::app_data_dir(options.files.env);
    if (!folder) {
        return err(folder.error());
    }
    if (auto made = file_io::create_folders(*folder); !made) {
        return made;
    }
    // A failure here or above returns before the cache is touched, so a cached load() keeps
    // answering with the earlier record.
    if (auto written = file_io::write_atomic(*folder / kFileName, serialize(prefs), file_io::kOwnerOnlyFile);
        !written) {
        return written;
    }
    store_in_cache(prefs);
    return Ok{};
}

void configure(Options options) {
    Resolved resolved = resolve(std::move(options));
    // The new options go in before the cache is emptied, so a load() that starts after the reset
    // reads from the new folder.
    state().options.set(std::move(resolved));
    std::lock_guard lock(state().cache_mutex);
    state().cache.reset();
}

}  // namespace preferences

AppPreferences AppPreferences::defaults() {
    AppPreferences prefs;
    // Only members whose default is computed or named by a function are set here; the rest keep
    // their in-class initialisers. The detector is asked three times: for a detected "en", the
    // peer language and UI locale are "en" and the own language "zh-CN".
    prefs.peer_target_lang = preferences::default_peer_lang();
    prefs.self_target_lang = preferences::default_self_lang();
    prefs.routing = preferences::default_routing();
    prefs.color_theme = preferences::default_color_theme();
    prefs.ui_locale = preferences::default_ui_locale();
    prefs.diarizer_engine = preferences::default_diarizer_engine();
    return prefs;
}

}  // namespace halvet
