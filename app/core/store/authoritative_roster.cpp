/*
 * Gives a meeting a `speakers` row for each timeline identity that its stored rows lack. The
 * timeline is checked first, then the stored rows are read and checked, then the new rows are
 * planned in memory, and the inserts come last. In between, the roster is two sets and a peer
 * count, which grow with each planned speaker so that two new speakers cannot get the same key. No
 * transaction is opened here: when an insert fails midway, undoing the earlier ones is up to the
 * caller's transaction.
 */
#include "app/core/store/authoritative_roster.h"

#include "app/core/store/alias_candidates.h"
#include "app/core/store/db.h"
#include "app/core/view_model/speaker_labels.h"
#include "diarization/debug_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvet::db {

namespace {

// A planned row, not yet written: `id` goes to cluster_sid, and `label` to the label column and
// into the default name.
struct NewSpeaker {
    std::string id;
    std::string label;
    std::uint32_t color = 0;
};

// The speaker rows the meeting has: their stable keys, their identities and how many peers.
struct ExistingRoster {
    // The labels of all rows, whatever their role and with or without an identity, since a label
    // in use must not be given out again.
    std::set<std::string, std::less<>> stable_keys;
    std::set<std::string, std::less<>> identities;
    // Rows with role "peer" only; it doubles as the palette index of the next new speaker.
    std::size_t peers = 0;
};

// The timeline's speaker identities in order of first appearance, each checked to be canonical.
Result<std::vector<std::string>> authoritative_identities(const SpeakerTimeline& timeline) {
    std::vector<std::string> authoritative;
    // The set drops repeats while the vector keeps the order, which decides who gets the earlier
    // free key: spans naming x, then y and x, give x, y.
    std::set<std::string, std::less<>> seen;
    for (const auto& span : timeline.current_spans()) {
        for (const auto& id : span.speaker_ids) {
            if (auto canonical = validate_canonical_speaker_identity(id, "authoritative timeline"); !canonical) {
                return err(std::move(canonical.error()));
            }
            if (seen.insert(id).second) {
                authoritative.push_back(id);
            }
        }
    }
    return authoritative;
}

// Refuses the roster at the first row that breaks a rule: a key or identity that is not canonical,
// a repeat of either, or an unknown role. A meeting without rows gives an empty roster, not an
// error.
Result<ExistingRoster> load_existing_roster(Connection& conn, std::int64_t row_id) {
    auto stmt = conn.prepare("SELECT cluster_sid, label, role FROM speakers WHERE session_id = ?1 ORDER BY id;");
    if (!stmt) {
        return errf("prepare authoritative speaker roster: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(row_id); !bound) {
        return errf("load authoritative speaker roster: {}", bound.error());
    }
    ExistingRoster roster;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return errf("decode authoritative speaker roster: {}", row.error());
        }
        if (!*row) {
            break;
        }
        const std::string cluster_sid = stmt->column_text(0);
        const std::string label = stmt->column_text(1);
        const std::string role = stmt->column_text(2);
        if (auto canonical = validate_canonical_speaker_identity(label, "existing stable key"); !canonical) {
            return err(std::move(canonical.error()));
        }
        if (!roster.stable_keys.insert(label).second) {
            return errf("duplicate existing stable key {}", debug_quoted(label));
        }
        // A "me" row does not count as a peer, so it never shifts the colours. Without an identity
        // it still holds its key, entered above.
        if (role == "me") {
            if (cluster_sid.empty()) {
                continue;
            }
        } else if (role == "peer") {
            ++roster.peers;
            // The row of turns that no diarizer speaker carried: a stable key without an identity.
            if (cluster_sid.empty()) {
                continue;
            }
        } else {
            return errf("invalid speaker roster role {}", debug_quoted(role));
        }
        // Rows of both roles get here once they have an identity, so a timeline speaker already
        // stored as "me" is not added again as a peer.
        if (auto canonical = validate_canonical_speaker_identity(cluster_sid, "existing roster"); !canonical) {
            return err(std::move(canonical.error()));
        }
        if (!roster.identities.insert(cluster_sid).second) {
            return errf("duplicate existing speaker identity {}", debug_quoted(cluster_sid));
        }
    }
    stmt->reset();
    return roster;
}

// A row for each authoritative identity the roster lacks: the next free stable key and the next peer colour.
Result<std::vector<NewSpeaker>> missing_speakers(const std::vector<std::string>& authoritative, ExistingRoster roster) {
    std::vector<NewSpeaker> added;
    for (const auto& id : authoritative) {
        if (roster.identities.contains(id)) {
            continue;
        }
        // An identity equal to a stored key, or to one given out earlier in this loop, fails the
        // whole roster, as one text could then stand for two rows. A stored row whose identity
        // equals its own key has been passed over above.
        if (roster.stable_keys.contains(id)) {
            return errf("authoritative speaker identity {} conflicts with an existing stable key", debug_quoted(id));
        }
        auto label = next_materialized_speaker_label(roster.stable_keys);
        if (!label) {
            return err("no unique stable speaker key remains");
        }
        const std::uint32_t color = windows::shared::speaker_palette_color(roster.peers);
        // The working copy takes in the new speaker before the next round. With keys A and B held
        // by two peers, two new identities get C with palette index 2, then D with index 3.
        ++roster.peers;
        roster.stable_keys.insert(*label);
        roster.identities.insert(id);
        added.push_back({id, std::move(*label), color});
    }
    return added;
}

// One statement and one time serve the whole batch, so its rows share created_at and updated_at,
// both bound from ?6. New rows start as peers without turns, talk share or person.
Result<Ok> insert_speakers(Connection& conn, std::int64_t row_id, const std::vector<NewSpeaker>& added) {
    const std::int64_t now = now_secs();
    auto insert = conn.prepare(
        "INSERT INTO speakers (session_id, cluster_sid, label, name, display_name_user_set, role, color, turns, "
        "talk_pct, person_id, provenance_kind, provenance_evidence, origin_sid, created_at, updated_at) VALUES (?1, "
        "?2, ?3, ?4, 0, 'peer', ?5, 0, 0.0, NULL, NULL, NULL, NULL, ?6, ?6);");
    if (!insert) {
        return errf("materialize authoritative speaker roster: {}", insert.error());
    }
    for (const auto& speaker : added) {
        // The default name is built from the key: C is stored as "发言人 C".
        auto done = insert->run_with(row_id, speaker.id, speaker.label, fmt::format("发言人 {}", speaker.label),
                                     static_cast<std::int64_t>(speaker.color), now);
        if (!done) {
            return errf("materialize authoritative speaker roster: {}", done.error());
        }
    }
    return Ok{};
}

}  // namespace

std::optional<std::string> next_materialized_speaker_label(const std::set<std::string, std::less<>>& stable_keys) {
    // The set compares with std::less<>, so a string_view is looked up without building a string.
    return windows::shared::first_free_speaker_label(
        [&](std::string_view label) { return stable_keys.contains(label); });
}

Result<Ok> materialize_authoritative_timeline_roster_on(Connection& conn, std::string_view session_id,
                                                        const SpeakerTimeline& timeline) {
    auto authoritative = authoritative_identities(timeline);
    if (!authoritative) {
        return err(std::move(authoritative.error()));
    }
    const std::int64_t row_id = sid_i64(session_id);
    auto roster = load_existing_roster(conn, row_id);
    if (!roster) {
        return err(std::move(roster.error()));
    }
    // The roster is moved in because planning changes it and nothing here reads it afterwards.
    auto added = missing_speakers(*authoritative, std::move(*roster));
    if (!added) {
        return err(std::move(added.error()));
    }
    return insert_speakers(conn, row_id, *added);
}

}  // namespace halvet::db
