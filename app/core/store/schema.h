// The schema of "halvet.db": the creating batches and the additive upgrades that db::open_at runs.
//
//   conn.exec(schema::kMainBatch); conn.exec(schema::kRosterBatch);
//   for (auto sql : schema::kUpgrades) std::ignore = conn.exec(sql);
//   std::ignore = conn.exec(schema::kMarkKeptCandidatesRetryable);   // every later open, when kKeptCandidatesToMark
//   conn.exec(schema::kMoveUnfinishedInputs);                          // once, below kInputsMovedVersion
//
// Thread rule: constants only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvet::db::schema {

// The user version of a file that every batch, upgrade and data migration of this build has reached. A first open
// that finds it (or a later one) skips them all; raise it with every change below.
inline constexpr std::int64_t kVersion = 6;
// The user version that the move of unfinished jobs' inputs to their own table stamps.
inline constexpr std::int64_t kInputsMovedVersion = 4;

// Tables 1 to 17 with their indexes.
extern const std::string_view kMainBatch;
// The roster-version table, the alias backfill candidates, their index and the three roster triggers.
extern const std::string_view kRosterBatch;
// Meetings with speakers but no roster version start at version 1 (?1 = now).
extern const std::string_view kRosterBackfill;
// Run one by one when a file is first opened; their failures (duplicate columns) are ignored.
extern const std::array<std::string_view, 29> kUpgrades;
// The one upgrade that acts on every open: unfinished jobs with a kept candidate become retryable. The query says
// whether any row needs it, so that an open with nothing to mark does not wait for the write lock.
extern const std::string_view kMarkKeptCandidatesRetryable;
extern const std::string_view kKeptCandidatesToMark;
// A job's input lives beside its row, so that the commit which completes the job does not rewrite it. Files from
// before keep it in the row: the unfinished jobs' inputs move; a completed job's stays, since nothing writes that
// row again and its readers read either place.
extern const std::string_view kMoveUnfinishedInputs;

}  // namespace halvet::db::schema
