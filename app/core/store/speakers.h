// Stored speakers of a meeting, persons and the cross-meeting name table.
//
//   db::save_speakers("42", roster);            // replaces the roster in one transaction, refreshes search text
//   auto roster = db::load_speakers("42");       // ordered by label (byte order: A, AA, B, 我)
//   Speaker view = db::speaker_to_model(roster->front());
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` forms use the
// caller's (one read transaction for several loads).
#pragma once

#include "app/core/store/sqlite.h"
#include "app/core/view_model/session.h"
#include "base/json/json.h"
#include "base/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

struct PersistedSpeaker {
    std::string sid;
    std::string key;
    std::string name;
    bool display_name_user_set = false;
    std::string role;
    std::uint32_t turns = 0;
    float talk_pct = 0;
    std::uint32_t color = 0;
    std::optional<std::int64_t> person_id;
    std::optional<std::string> provenance_kind;
    std::optional<std::string> provenance_evidence;
    std::optional<std::string> origin_sid;
    friend bool operator==(const PersistedSpeaker&, const PersistedSpeaker&) = default;
};

constexpr auto json_description(json::For<PersistedSpeaker>) {
    using S = PersistedSpeaker;
    return json::record<S>(
        "PersistedSpeaker", json::field("sid", &S::sid), json::field("key", &S::key), json::field("name", &S::name),
        json::field("display_name_user_set", &S::display_name_user_set, json::optional), json::field("role", &S::role),
        json::field("turns", &S::turns), json::field("talk_pct", &S::talk_pct), json::field("color", &S::color),
        json::field("person_id", &S::person_id, json::optional),
        json::field("provenance_kind", &S::provenance_kind, json::optional),
        json::field("provenance_evidence", &S::provenance_evidence, json::optional),
        json::field("origin_sid", &S::origin_sid, json::optional));
}

struct SessionParticipant {
    std::string name;
    std::optional<std::int64_t> person_id;
    friend bool operator==(const SessionParticipant&, const SessionParticipant&) = default;
};

namespace db {

Result<std::vector<PersistedSpeaker>> load_speakers(std::string_view session_id);
Result<std::vector<PersistedSpeaker>> load_speakers_on(Connection& conn, std::string_view session_id);
Result<Ok> save_speakers(std::string_view session_id, const std::vector<PersistedSpeaker>& speakers);
Speaker speaker_to_model(const PersistedSpeaker& speaker);

// The stored row of a view-model speaker (role "me" for the user, else "peer"); the inverse of speaker_to_model.
PersistedSpeaker speaker_from_model(const Speaker& speaker);
Result<std::map<std::string, std::vector<SessionParticipant>>> load_all_speaker_names();
Result<std::map<std::int64_t, std::string>> load_person_names();
// Deletes the speaker rows that are not the user, still carry their automatic name "发言人 {label}" and that no turn
// of their meeting names; the number deleted. Error: "prune ghost speakers: {}".
Result<std::int64_t> prune_ghost_speakers_on(Connection& conn);

}  // namespace db

}  // namespace halvet
