// The global voiceprint registry: a person keeps the 3 newest voiceprints over all models and sources. The
// diarizer's speaker record is kept opaque except for its "id" ("vp-{person}-{voiceprint}") and "name".
//
//   auto id = db::enroll_voiceprint_on(conn, std::nullopt, person_id, speaker_json, "system", 256, model);
//   auto seeds = db::load_voiceprints(model);                  // newest first
//   db::delete_voiceprint(person_id, id); db::restore_voiceprint(kept_row);
//   db::upsert_speaker_embedding_on(conn, session_row, "mic-speaker-2", exported_json);   // kept per meeting
//
// Thread rule: free functions, safe on any thread.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::db {

inline constexpr std::int64_t kVoiceprintsPerPerson = 3;

struct VoiceprintRow {
    std::int64_t person_id = 0;
    std::string speaker;
    friend bool operator==(const VoiceprintRow&, const VoiceprintRow&) = default;
};

struct FullVoiceprintRow {
    std::int64_t id = 0;
    std::int64_t person_id = 0;
    std::string speaker;
    std::string source;
    std::int64_t dim = 0;
    std::string model;
    friend bool operator==(const FullVoiceprintRow&, const FullVoiceprintRow&) = default;
};

// Sets "id" to "vp-{person_id}-{voiceprint_id}" and "name" in place (missing keys appended, "id" first);
// nothing when the text is not a JSON object.
std::optional<std::string> rewrite_speaker_identity(std::string_view speaker_json, std::int64_t person_id,
                                                    std::int64_t voiceprint_id, std::string_view name);

Result<std::vector<VoiceprintRow>> load_voiceprints(std::string_view model);
Result<std::int64_t> enroll_voiceprint_on(Connection& conn, std::optional<std::int64_t> voiceprint_id,
                                          std::int64_t person_id, std::string_view speaker_json,
                                          std::string_view source, std::int64_t dim, std::string_view model);
Result<std::int64_t> restore_voiceprint(const FullVoiceprintRow& row);
Result<Ok> delete_voiceprint(std::int64_t person_id, std::int64_t voiceprint_id);
Result<Ok> delete_voiceprint_on(Connection& conn, std::int64_t person_id, std::int64_t voiceprint_id);
// The whole row, kept by a correction before it deletes; nothing when no row matches both ids.
Result<std::optional<FullVoiceprintRow>> load_full_voiceprint(std::int64_t person_id, std::int64_t voiceprint_id);
Result<std::optional<FullVoiceprintRow>> load_full_voiceprint_on(Connection& conn, std::int64_t person_id,
                                                                 std::int64_t voiceprint_id);

// Keeps an exported speaker object with its meeting: one row per (meeting row id, live speaker id), replaced on
// a later export of the same speaker.
Result<Ok> upsert_speaker_embedding_on(Connection& conn, std::int64_t session_row_id, std::string_view sid,
                                       std::string_view speaker_json);

}  // namespace halvet::db
