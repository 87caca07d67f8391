/*
 * Keeps the API keys and the Doubao region in one owner-only JSON file with a cached copy. Reads
 * go through load_cached(), which fills the cache on first use; every set or clear goes through
 * change_field(), which loads the record, changes one field, rewrites the whole file and only then
 * updates the cache. The public functions for each key just pick the field and the error text.
 * Records are trimmed both after parsing and before writing, so a cached field that is present is
 * not blank.
 */
#include "app/core/shell/secrets.h"

#include "app/core/support/data_file.h"
#include "app/core/support/set_aside.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/text.h"

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace halvet {

namespace {

// Turns " abc " into "abc" and a value of spaces alone into none, so that the callers can test for
// presence only.
void trim_or_drop(std::optional<std::string>& value) {
    if (!value) {
        return;
    }
    std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) {
        value.reset();
    } else if (trimmed.size() != value->size()) {
        *value = std::string(trimmed);
    }
}

}  // namespace

SecretsFile SecretsFile::sanitized() && {
    trim_or_drop(openai_api_key);
    trim_or_drop(doubao_api_key);
    trim_or_drop(doubao_region);
    trim_or_drop(deepseek_api_key);
    return std::move(*this);
}

namespace secrets {
namespace {

constexpr std::string_view kLogTarget = "secrets";

using Resolved = data_file::Context;

// The module's settings and its cache, each behind its own mutex, never held together.
struct State {
    data_file::Shared<Resolved> options{data_file::complete({})};
    std::mutex cache_mutex;
    std::optional<SecretsFile> cache;
};

State& state() {
    static State instance;
    return instance;
}

Resolved current_options() {
    return state().options.copy();
}

// Lets change_field() tell the two kinds of failure apart: with `damaged` set it may move the file
// away and start afresh, without it the file must be left alone.
struct LoadError {
    std::string text;
    std::optional<std::filesystem::path> damaged;  // the file, when its contents are at fault
};

// The reader's errors quote the value at fault, and this file holds keys: keep the words before the first quoted
// value, and the position. A quoted field name ("duplicate field `x`") is no value and stays.
std::string without_values(std::string_view error) {
    std::string_view position;
    if (std::size_t at = error.rfind(" at line "); at != std::string_view::npos) {
        position = error.substr(at);
        error = error.substr(0, at);
    }
    std::size_t quote = error.find_first_of("`\"'");
    // Steps over quoted field names: after "field " the search resumes behind the closing quote,
    // so "duplicate field `x`" is kept whole while a value quoted later is still cut.
    while (quote != std::string_view::npos && error.substr(0, quote).ends_with("field ")) {
        const std::size_t close = error.find(error[quote], quote + 1);
        quote = close == std::string_view::npos ? close : error.find_first_of("`\"'", close + 1);
    }
    if (quote == std::string_view::npos) {
        return fmt::format("{}{}", error, position);
    }
    return fmt::format("{} (value not shown){}", text::trim(error.substr(0, quote)), position);
}

// The cache lock is held across a first read, so concurrent first readers read the file once.
Expected<SecretsFile, LoadError> load_cached(const Resolved& options) {
    // The mutex is not recursive, so nothing called from here on may lock the cache again.
    std::lock_guard lock(state().cache_mutex);
    if (state().cache) {
        return *state().cache;
    }
    auto folder = app_paths::app_data_dir(options.env);
    if (!folder) {
        return std::unexpected(LoadError{folder.error(), std::nullopt});
    }
    const std::filesystem::path path = *folder / kFileName;
    auto text = file_io::read_file_if_exists(path);
    if (!text) {
        std::optional<std::filesystem::path> damaged;
        // Only an unusable file counts as damaged. Another read error may pass, and the keys in
        // the file may still be good.
        if (text.error().unusable) {
            damaged = path;
        }
        return std::unexpected(LoadError{std::move(text.error().text), damaged});
    }
    // With no file yet, this empty record is the successful result and is cached like any other.
    SecretsFile record;
    if (text->has_value()) {
        auto parsed = json::read<SecretsFile>(**text);
        if (!parsed) {
            return std::unexpected(
                LoadError{fmt::format("parse {}: {}", path.string(), without_values(parsed.error())), path});
        }
        record = std::move(*parsed).sanitized();
    }
    // Reached on success alone. Errors are not cached, so the next call tries the file again.
    state().cache = record;
    return record;
}

Result<Ok> write_file(const Resolved& options, const SecretsFile& record) {
    auto folder = app_paths::app_data_dir(options.env);
    if (!folder) {
        return err(folder.error());
    }
    if (auto made = file_io::create_folders(*folder); !made) {
        return made;
    }
    return file_io::write_atomic(*folder / kFileName, json::write_pretty(record), file_io::kOwnerOnlyFile);
}

using Field = std::optional<std::string> SecretsFile::*;

// Read, change one field, write, then replace the cache. A damaged file is kept aside instead of blocking every
// later save; the user enters the keys again.
Result<Ok> change_field(Field field, std::optional<std::string> value) {
    // One copy serves the load, the move and the write, so a configure() in between cannot split
    // the change across two folders.
    const Resolved options = current_options();
    auto current = load_cached(options);
    SecretsFile record;
    if (current) {
        record = std::move(*current);
    } else if (current.error().damaged) {
        const std::filesystem::path& path = *current.error().damaged;
        auto aside = set_aside::move(path, "damaged", options.clock());
        // If the damaged file cannot be moved, the change stops with the load error, before the
        // write that would replace the only copy.
        if (!aside) {
            return err(current.error().text);
        }
        // The kept copy holds keys too: owner-only whatever it had.
        ::chmod(aside->c_str(), file_io::kOwnerOnlyFile);
        // The parse error is not logged: it may quote the file's text.
        log_to(*options.log, LogLevel::Warn, kLogTarget, "moved unreadable {} to {}", path.string(), aside->string());
    } else {
        // The file could not be read but may be intact. Going on with an empty record would wipe
        // the other keys.
        return err(std::move(current.error().text));
    }
    // No value clears the field; the other fields are written back as loaded.
    record.*field = std::move(value);
    record = std::move(record).sanitized();
    // On failure the cache keeps the earlier record, in step with the file that was not replaced.
    if (auto written = write_file(options, record); !written) {
        return written;
    }
    std::lock_guard lock(state().cache_mutex);
    state().cache = std::move(record);
    return Ok{};
}

Result<Ok> set_key(Field field, std::string_view key) {
    // Refused here because sanitized() would drop a blank key, turning a set into a silent clear.
    if (text::is_blank(key)) {
        return err(std::string(kEmptyKeyError));
    }
    return change_field(field, std::string(key));
}

Result<std::string> get_key(Field field, std::string_view absent_error) {
    auto record = load_file();
    if (!record) {
        return err(std::move(record.error()));
    }
    if (!((*record).*field)) {
        return err(std::string(absent_error));
    }
    return *((*record).*field);
}

// A failed read looks the same as a key that is not set; get_key() is the one that tells them
// apart.
ApiKeyStatus key_status(Field field) {
    auto record = load_file();
    if (!record || !((*record).*field)) {
        return ApiKeyStatus{};
    }
    return ApiKeyStatus{true, last4(*((*record).*field))};
}

}  // namespace

std::string last4(std::string_view key) {
    const std::string_view trimmed = text::trim(key);
    const std::size_t count = text::code_point_count(trimmed);
    if (count == 0) {
        return {};
    }
    // Counted in code points, so a multi-byte character is not split. Eight or fewer give the
    // mask, as four shown characters would be half the key or more; for nine, "abcdefghi", the
    // slice starts at 5 and gives "fghi".
    if (count <= 8) {
        return std::string(kShortKeyMask);
    }
    return std::string(text::slice_code_points(trimmed, count - 4));
}

Result<SecretsFile> load_file() {
    auto record = load_cached(current_options());
    if (!record) {
        return err(std::move(record.error().text));
    }
    return std::move(*record);
}

// Does not read the file: the result is none until a load or change has succeeded since start or
// the last configure(). It can still wait while a first read holds the lock.
std::optional<SecretsFile> cached_file() {
    std::lock_guard lock(state().cache_mutex);
    return state().cache;
}

Result<std::string> get_api_key() {
    return get_key(&SecretsFile::openai_api_key, "OpenAI API key is not configured");
}
Result<Ok> set_api_key(std::string_view key) {
    return set_key(&SecretsFile::openai_api_key, key);
}
// Rewrites the file without this key and leaves the file itself in place.
Result<Ok> clear_api_key() {
    return change_field(&SecretsFile::openai_api_key, std::nullopt);
}
ApiKeyStatus status() {
    return key_status(&SecretsFile::openai_api_key);
}

Result<std::string> get_doubao_api_key() {
    return get_key(&SecretsFile::doubao_api_key, "Doubao API key is not configured");
}
Result<Ok> set_doubao_api_key(std::string_view key) {
    return set_key(&SecretsFile::doubao_api_key, key);
}
Result<Ok> clear_doubao_api_key() {
    return change_field(&SecretsFile::doubao_api_key, std::nullopt);
}
ApiKeyStatus doubao_status() {
    return key_status(&SecretsFile::doubao_api_key);
}

Result<std::string> get_deepseek_api_key() {
    return get_key(&SecretsFile::deepseek_api_key, "DeepSeek API key is not configured");
}
Result<Ok> set_deepseek_api_key(std::string_view key) {
    return set_key(&SecretsFile::deepseek_api_key, key);
}
Result<Ok> clear_deepseek_api_key() {
    return change_field(&SecretsFile::deepseek_api_key, std::nullopt);
}
ApiKeyStatus deepseek_status() {
    return key_status(&SecretsFile::deepseek_api_key);
}

// An unreadable file, a missing entry and a name that does not parse all give Cn, so the caller
// has no error to handle.
DoubaoRegion get_doubao_region() {
    auto record = load_file();
    if (!record || !record->doubao_region) {
        return DoubaoRegion::Cn;
    }
    return parse_doubao_region(*record->doubao_region).value_or(DoubaoRegion::Cn);
}

Result<Ok> set_doubao_region(DoubaoRegion region) {
    return change_field(&SecretsFile::doubao_region, std::string(doubao_region_name(region)));
}

void configure(Options options) {
    // Options first, cache second: a load that starts after the reset then reads with the new
    // options.
    state().options.set(data_file::complete(std::move(options)));
    std::lock_guard lock(state().cache_mutex);
    state().cache.reset();
}

}  // namespace secrets
}  // namespace halvet
