// The meeting database "halvet.db": opening (schema, additive upgrades, data migrations), meeting ids and times.
// Every operation opens its own connection; functions whose names end in "_on" take the caller's connection and
// run inside the caller's transaction.
//
//   auto conn = db::open();                       // "halvet.db" in app_paths::app_data_dir(), or db::open_at(path)
//   std::int64_t row = db::sid_i64("42");         // 0 for text that is not a decimal 64-bit integer
//   auto id = db::insertable_sid("007");          // error: writers that insert refuse non-canonical ids
//
// Thread rule: free functions, safe on any thread; each connection stays on the thread that opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/store/sqlite.h"
#include "base/result.h"

namespace halvet::db {

inline constexpr std::string_view kDatabaseFileName = "halvet.db";
inline constexpr int kBusyTimeoutMs = 5000;

// Where db::open finds the application data folder; empty (the default): app_paths::app_data_dir(). Tests
// point it at a temporary folder.
using DataDirSource = std::function<Result<std::filesystem::path>()>;
void set_app_data_dir_source(DataDirSource source);

// Opens "halvet.db" in the application data folder.
Result<Connection> open();
// Opens (creating folders, file and schema as needed) and upgrades the database at `path`.
Result<Connection> open_at(const std::filesystem::path& path);

// Decimal text with an optional sign to the row id; anything else (blanks included) gives 0.
std::int64_t sid_i64(std::string_view text);
// The row id of a meeting id that a writer may insert rows under: the canonical decimal text of a non-zero id
// ("42", "-1"). "", "0", "007", "+4" and "abc" are refused instead of landing under row 0 or another id.
Result<std::int64_t> insertable_sid(std::string_view text);

// Whole Unix seconds, 0 before 1970. The source is replaceable for tests.
std::int64_t now_secs();
using Clock = std::function<std::int64_t()>;
// Installs a clock (empty: the system clock); returns the previous one.
Clock set_clock(Clock clock);

// Warnings of the store ("skip unreadable session row: {}"); empty sink: the process logger.
using LogSink = std::function<void(std::string_view)>;
LogSink set_log_sink(LogSink sink);
void warn(std::string_view line);

// The two data migrations; run by open_at, exposed for tests and messages.
Result<Ok> normalize_tag_names(Connection& conn);
Result<Ok> migrate_profiles_to_persons(Connection& conn);

// PRAGMA user_version, or nothing when it cannot be read.
std::optional<std::int64_t> user_version(Connection& conn);

}  // namespace halvet::db
