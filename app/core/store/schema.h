// The schema of "halvet.db": the creating batches and the additive upgrades that db::open_at runs.
//
//   conn.exec(schema::kMainBatch); conn.exec(schema::kRosterBatch);
//   for (auto sql : schema::kUpgrades) std::ignore = conn.exec(sql);
//   std::ignore = conn.exec(schema::kMarkKeptCandidatesRetryable);   // every later open, when kKeptCandidatesToMark
//
// Thread rule: constants only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvet::db::schema {

// The user version of a file that every batch, upgrade and data migration of this build has reached. A first open
// that finds it (or a later one) skips them all; raise it with every change below.
inline constexpr std::int64_t kVersion = 3;

// Tables 1 to 17 with their indexes.
extern const std::string_view kMainBatch;
// The roster-version table, the alias backfill candidates, their index and the three roster triggers.
extern const std::string_view kRosterBatch;
// Meetings with speakers but no roster version start at version 1 (?1 = now).
extern const std::string_view kRosterBackfill;
// Run one by one when a file is first opened; their failures (duplicate columns) are ignored.
extern const std::array<std::string_view, 27> kUpgrades;
// The one upgrade that acts on every open: unfinished jobs with a kept candidate become retryable. The query says
// whether any row needs it, so that an open with nothing to mark does not wait for the write lock.
extern const std::string_view kMarkKeptCandidatesRetryable;
extern const std::string_view kKeptCandidatesToMark;

}  // namespace halvet::db::schema
