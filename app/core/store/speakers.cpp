/*
 * Moves speakers between the SQLite table speakers and PersistedSpeaker, and between
 * PersistedSpeaker and the view model's Speaker. Reads prepare a statement, walk its rows with
 * each and copy them into owned values, so results outlive the connection; the first failing step
 * drops what was gathered and returns its error. A save replaces the whole roster of one session
 * within a single Write, which counts only once its commit succeeds. The two bulk name loads feed
 * lookups across sessions, and the prune removes leftover automatic speakers on the caller's
 * connection.
 */
#include "app/core/store/speakers.h"

#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "base/text.h"

#include <fmt/format.h>

namespace halvet::db {

// Opens a connection that lasts just for this call and delegates to load_speakers_on. Several
// loads that must see the same state should share one connection and call the `_on` form.
Result<std::vector<PersistedSpeaker>> load_speakers(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_speakers_on(*conn, session_id);
}

// A session without speakers gives an empty vector, not an error. The column numbers below are
// 0-based positions in this SELECT list, so adding or moving a column means renumbering the reads;
// the parameter ?1 counts from 1.
Result<std::vector<PersistedSpeaker>> load_speakers_on(Connection& conn, std::string_view session_id) {
    auto stmt = conn.prepare(
        "SELECT cluster_sid, label, name, display_name_user_set, role, color, turns, talk_pct, person_id, "
        "provenance_kind, provenance_evidence, origin_sid FROM speakers WHERE session_id = ?1 ORDER BY label;");
    if (!stmt) {
        return errf("prepare load speakers: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("query speakers: {}", bound.error());
    }
    std::vector<PersistedSpeaker> speakers;
    auto rows = stmt->each([&] {
        PersistedSpeaker s;
        s.sid = stmt->column_text(0);
        s.key = stmt->column_text(1);
        s.name = stmt->column_text(2);
        s.display_name_user_set = stmt->column_int64(3) != 0;
        s.role = stmt->column_text(4);
        // Saved as a 64-bit integer, so the full unsigned range survives: 4294967295 is stored as
        // that positive number and the cast returns it unchanged.
        s.color = static_cast<std::uint32_t>(stmt->column_int64(5));
        s.turns = static_cast<std::uint32_t>(stmt->column_int64(6));
        s.talk_pct = static_cast<float>(stmt->column_double(7));
        // NULL becomes nullopt, which keeps "no person" apart from an id of 0. The three optional
        // texts below likewise keep NULL apart from an empty string.
        s.person_id = stmt->column_optional_int64(8);
        s.provenance_kind = stmt->column_optional_text(9);
        s.provenance_evidence = stmt->column_optional_text(10);
        s.origin_sid = stmt->column_optional_text(11);
        speakers.push_back(std::move(s));
    });
    if (!rows) {
        return errf("speaker row: {}", rows.error());
    }
    return speakers;
}

// The passed list becomes the complete roster: rows missing from it are gone afterwards, and an
// empty list clears the session. Because rows are deleted and inserted anew, created_at also takes
// the time of this save.
Result<Ok> save_speakers(std::string_view session_id, const std::vector<PersistedSpeaker>& speakers) {
    auto write = Write::begin(session_id, "save speakers");
    if (!write) {
        return err(std::move(write.error()));
    }
    Connection& conn = write->conn();
    const std::int64_t row_id = write->row_id();
    std::int64_t now = now_secs();
    // Must precede the inserts, which would otherwise join the old rows instead of replacing them.
    if (auto done = execute(conn, "DELETE FROM speakers WHERE session_id = ?1;", row_id); !done) {
        return errf("clear speakers: {}", done.error());
    }
    auto insert = conn.prepare(
        "INSERT INTO speakers (session_id, cluster_sid, label, name, display_name_user_set, role, color, turns, "
        "talk_pct, person_id, provenance_kind, provenance_evidence, origin_sid, created_at, updated_at) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15);");
    if (!insert) {
        return errf("prepare speaker insert: {}", insert.error());
    }
    // One prepared statement serves the whole loop, since run_with rebinds its parameters and
    // resets it after each success. The arguments follow ?1 to ?15 by position, so they must keep
    // the order of the column list above.
    for (const auto& s : speakers) {
        auto done =
            insert->run_with(row_id, s.sid, s.key, s.name, s.display_name_user_set ? 1 : 0, s.role, s.color, s.turns,
                             s.talk_pct, s.person_id, s.provenance_kind, s.provenance_evidence, s.origin_sid, now, now);
        if (!done) {
            return errf("insert speaker {}: {}", s.key, done.error());
        }
    }
    // Runs on the same connection before the commit, so it can already see the new rows. A failure
    // is only logged: the roster is still committed, even if the search text stays behind.
    if (auto refreshed = refresh_search_text_on(conn, session_id); !refreshed) {
        warn(fmt::format("refresh search_text after save_speakers: {}", refreshed.error()));
    }
    if (auto committed = write->commit(); !committed) {
        return errf("commit speakers: {}", committed.error());
    }
    return Ok{};
}

// Only the exact role "me" maps to Role::Me; other text, including an empty string, becomes
// Role::Peer. A stored "guest" would therefore come back from speaker_from_model as "peer".
Speaker speaker_to_model(const PersistedSpeaker& speaker) {
    Speaker out;
    out.label = speaker.key;
    out.name = speaker.name;
    out.sid = speaker.sid;
    out.role = speaker.role == "me" ? Role::Me : Role::Peer;
    // Derived from the sid and not stored: "mic-0" gives true, "spk-0" false.
    out.is_mic = speaker.sid.starts_with("mic-");
    out.turns = speaker.turns;
    out.talk_pct = speaker.talk_pct;
    out.color = speaker.color;
    out.display_name_user_set = speaker.display_name_user_set;
    out.person_id = speaker.person_id;
    out.provenance_kind = speaker.provenance_kind;
    out.provenance_evidence = speaker.provenance_evidence;
    out.origin_sid = speaker.origin_sid;
    return out;
}

// is_mic is left out because speaker_to_model works it out from the sid again; changing that flag
// alone on a model is lost in a round trip.
PersistedSpeaker speaker_from_model(const Speaker& speaker) {
    PersistedSpeaker row;
    row.sid = speaker.sid;
    row.key = speaker.label;
    row.name = speaker.name;
    row.display_name_user_set = speaker.display_name_user_set;
    row.role = speaker.role == Role::Me ? "me" : "peer";
    row.turns = speaker.turns;
    row.talk_pct = speaker.talk_pct;
    row.color = speaker.color;
    row.person_id = speaker.person_id;
    row.provenance_kind = speaker.provenance_kind;
    row.provenance_evidence = speaker.provenance_evidence;
    row.origin_sid = speaker.origin_sid;
    return row;
}

// Builds a map from the session id as decimal text to the distinct, meaningful names in that
// session. The query has no ORDER BY, so callers can't rely on the order inside a list.
Result<std::map<std::string, std::vector<SessionParticipant>>> load_all_speaker_names() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto stmt = conn->prepare("SELECT session_id, label, name, person_id FROM speakers;");
    if (!stmt) {
        return errf("prepare speaker names: {}", stmt.error());
    }
    std::map<std::string, std::vector<SessionParticipant>> table;
    auto rows = stmt->each([&] {
        std::string label = stmt->column_text(1);
        std::string raw = stmt->column_text(2);
        std::string name(text::trim(raw));
        // Skips names that tell the reader nothing. For label "A", the names "", " A ", "我" and
        // "发言人 A" are dropped after trimming, while "Guest" is kept.
        if (name.empty() || name == label || name == "我" || name == fmt::format("发言人 {}", label)) {
            return;
        }
        std::optional<std::int64_t> person = stmt->column_optional_int64(3);
        // Looked up after the filter, because operator[] creates the entry: a session with
        // placeholder names alone gets no key at all.
        auto& list = table[std::to_string(stmt->column_int64(0))];
        bool known = false;
        for (const auto& p : list) {
            // Name and person together decide a duplicate. "Guest" with person 7 and "Guest"
            // without a person stay two entries; a second "Guest" with person 7 is dropped.
            known = known || (p.name == name && p.person_id == person);
        }
        if (!known) {
            list.push_back({std::move(name), person});
        }
    });
    if (!rows) {
        return errf("speaker name row: {}", rows.error());
    }
    return table;
}

// A person whose name is NULL still gets an entry, with an empty string, since column_text turns
// NULL into that.
Result<std::map<std::int64_t, std::string>> load_person_names() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto stmt = conn->prepare("SELECT id, name FROM persons;");
    if (!stmt) {
        return errf("prepare person names: {}", stmt.error());
    }
    std::map<std::int64_t, std::string> names;
    auto rows = stmt->each([&] { names[stmt->column_int64(0)] = stmt->column_text(1); });
    if (!rows) {
        return errf("person name row: {}", rows.error());
    }
    return names;
}

// Covers every session in one statement and begins no transaction, so a caller's open transaction
// decides whether the deletion lasts. The name is compared exactly, without trimming. A row with
// label "B" and name "发言人 B" goes only if its session has no turn with speaker_key "B"; a NULL
// role or name fails the comparison and keeps the row.
Result<std::int64_t> prune_ghost_speakers_on(Connection& conn) {
    auto deleted = conn.exec(
        "DELETE FROM speakers\n"
        "         WHERE role != 'me'\n"
        "           AND name = '发言人 ' || label\n"
        "           AND NOT EXISTS (\n"
        "             SELECT 1 FROM turns\n"
        "             WHERE turns.session_id = speakers.session_id\n"
        "               AND turns.speaker_key = speakers.label);");
    if (!deleted) {
        return errf("prune ghost speakers: {}", deleted.error());
    }
    // Read at once, because the next INSERT, UPDATE or DELETE on this connection replaces the
    // count. It is 0 when nothing matched.
    return conn.changes();
}

}  // namespace halvet::db
