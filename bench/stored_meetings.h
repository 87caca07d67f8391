// A private home's store filled with meetings as the application writes them, for the benchmarks that launch the
// executable over a store of many meetings.
#pragma once

#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "tests/app_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::bench {

// The store of the home's data folder holds `count` meetings more; false when one was not stored.
inline bool store_meetings(const testing_app::PrivateHome& home, int count) {
    db::configure(
        {.env = app_paths::Environment{
             .variable = [data = (home.path() / "data").string()](std::string_view name) -> std::optional<std::string> {
                 return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
             },
             .user_db_home = [] { return std::optional<std::string>(); },
         }});
    bool stored = true;
    for (int i = 0; i < count && stored; ++i) {
        PersistedSession record;
        record.title = "Weekly sync " + std::to_string(i);
        record.date = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
        record.start = "10:3" + std::to_string(i % 10);
        stored = db::insert_session(record, 1'700'000'000 + static_cast<std::int64_t>(i) * 3600).has_value();
    }
    db::configure({});
    return stored;
}

}  // namespace halvet::bench
