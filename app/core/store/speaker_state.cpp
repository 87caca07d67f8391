/*
 * Reads and writes the speaker data kept beside a meeting's turns in SQLite. The three snapshot
 * kinds share one set of templates: a SnapshotKind constant supplies the SQL, codec and model
 * check, a load runs select, decode, validate, and a save runs id check, validate, encode, upsert.
 * Overrides leave that common path because their state is split between a whole snapshot and later
 * attribution rows, tied together by a version that both writers compare inside their SQL. A load
 * merges the two halves, and a whole save absorbs the rows and deletes them. Materialising then
 * compares the previous and new override layers and updates the turn rows whose shown speaker
 * differs, so the previous state has to be read before the save.
 */
#include "app/core/store/speaker_state.h"

#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "diarization/anchors_codec.h"
#include "diarization/override_codec.h"
#include "diarization/timeline_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

namespace halvet::db {

namespace {

// What the three per-meeting snapshot tables differ in: statements, codec, validating model and error phrases.
template <typename Snapshot>
struct SnapshotKind {
    // Takes the meeting's row id as ?1 and gives the snapshot text as its first column, which is
    // the one read_snapshot_text_on fetches.
    std::string_view select_sql;
    // The parameter order is not the same for each kind: the timeline and the cannot-links take
    // id, text, time, while the overrides take id, version, text, time. A statement used through
    // upsert_snapshot_text_on must keep the first layout.
    std::string_view upsert_sql;
    std::string_view load_phrase;      // "load speaker timeline"
    std::string_view decode_phrase;    // "decode speaker timeline"
    std::string_view validate_phrase;  // "validate speaker timeline"
    std::string_view save_phrase;      // "save speaker timeline"
    // Gives the snapshot or the codec's own error; decode_snapshot puts decode_phrase in front of
    // it.
    Result<Snapshot> (*decode)(std::string_view text);
    std::string (*encode)(const Snapshot& snapshot);
    // The model's error text, or nothing when a model builds from a copy of the snapshot.
    std::optional<std::string> (*invalid)(const Snapshot& snapshot);
};

// Building the model is the check itself, so the rules for a valid timeline stay in
// SpeakerTimeline and are not repeated here. The built model is dropped;
// CheckedSpeakerTimeline::check is the variant that keeps it.
std::optional<std::string> invalid_timeline(const SpeakerTimelineSnapshot& snapshot) {
    auto built = SpeakerTimeline::from_snapshot(snapshot);
    return built ? std::nullopt : std::optional<std::string>(built.error().to_string());
}

std::optional<std::string> invalid_overrides(const SpeakerOverrideSnapshot& snapshot) {
    auto built = SpeakerOverrideLayer::from_snapshot(snapshot);
    return built ? std::nullopt : std::optional<std::string>(to_string(built.error()));
}

std::optional<std::string> invalid_cannot_links(const CannotLinkSnapshot& snapshot) {
    auto built = CannotLinkGraph::from_snapshot(snapshot);
    return built ? std::nullopt : std::optional<std::string>(built.error().to_string());
}

// Gives the codec call the exact signature the encode pointer of SnapshotKind needs.
std::string encode_timeline(const SpeakerTimelineSnapshot& snapshot) {
    return timeline_codec::serialize(snapshot);
}

// On a conflict created_at is left out of the update, so it keeps the time of the first save. A
// timeline first saved at 100 and again at 250 ends with created_at 100 and updated_at 250. There
// is no version guard: the last save wins.
const SnapshotKind<SpeakerTimelineSnapshot> kTimeline{
    "SELECT data FROM speaker_timelines WHERE session_id = ?1;",
    "INSERT INTO speaker_timelines (session_id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT(session_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at;",
    "load speaker timeline",
    "decode speaker timeline",
    "validate speaker timeline",
    "save speaker timeline",
    &timeline_codec::deserialize_snapshot,
    &encode_timeline,
    &invalid_timeline,
};

// The guard weighs the attribution rows recorded since the last whole write too: their versions count as stored.
const SnapshotKind<SpeakerOverrideSnapshot> kOverrides{
    "SELECT data FROM speaker_overrides WHERE session_id = ?1;",
    "INSERT INTO speaker_overrides (session_id, version, data, created_at, updated_at) SELECT ?1, ?2, ?3, ?4, ?4 "
    "WHERE ?2 >= (SELECT COALESCE(MAX(version), 0) FROM speaker_attributions WHERE session_id = ?1) "
    "ON CONFLICT(session_id) DO UPDATE SET version = excluded.version, data = excluded.data, "
    "updated_at = excluded.updated_at WHERE excluded.version >= speaker_overrides.version;",
    "load speaker overrides",
    "decode speaker overrides",
    "validate speaker overrides",
    "save speaker overrides",
    &override_codec::deserialize,
    &override_codec::serialize,
    &invalid_overrides,
};

// Same statement shape as kTimeline, with the text as ?2 and the time as ?3, which lets both go
// through save_snapshot_on. A later save replaces the text whatever it held.
const SnapshotKind<CannotLinkSnapshot> kCannotLinks{
    "SELECT data FROM speaker_cannot_links WHERE session_id = ?1;",
    "INSERT INTO speaker_cannot_links (session_id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT(session_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at;",
    "load speaker cannot-links",
    "decode speaker cannot-links",
    "validate speaker cannot-links",
    "save speaker cannot-links",
    &cannot_link::read_snapshot,
    &cannot_link::write_snapshot,
    &invalid_cannot_links,
};

// The stored text as it is; none when the meeting has no row.
template <typename Snapshot>
Result<std::optional<std::string>> read_snapshot_text_on(Connection& conn, std::string_view session_id,
                                                         const SnapshotKind<Snapshot>& kind) {
    // Prepare, bind and step report under the same phrase with the meeting id, so a caller sees
    // one kind of load error whichever step failed.
    auto stmt = conn.prepare(kind.select_sql);
    if (!stmt) {
        return errf("{} {}: {}", kind.load_phrase, session_id, stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("{} {}: {}", kind.load_phrase, session_id, bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("{} {}: {}", kind.load_phrase, session_id, row.error());
    }
    // No row is a normal answer, not an error: the outer Result succeeds and the inner optional is
    // empty. The loads built on this keep that distinction.
    if (!*row) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(stmt->column_text(0));
}

// Shares its parameter list with decode_valid_snapshot, so read_decoded_on can be handed either
// one. The overrides need this unvalidated form because their snapshot is checked after the
// attribution rows are merged in.
template <typename Snapshot>
Result<Snapshot> decode_snapshot(std::string_view text, const SnapshotKind<Snapshot>& kind) {
    auto snapshot = kind.decode(text);
    if (!snapshot) {
        return errf("{}: {}", kind.decode_phrase, snapshot.error());
    }
    return snapshot;
}

template <typename Snapshot>
Result<Snapshot> decode_valid_snapshot(std::string_view text, const SnapshotKind<Snapshot>& kind) {
    auto snapshot = decode_snapshot(text, kind);
    // A failed decode skips the model check and is returned as it is, so the error carries the
    // decode phrase and not the validate phrase.
    if (snapshot) {
        if (auto invalid = kind.invalid(*snapshot)) {
            return errf("{}: {}", kind.validate_phrase, *invalid);
        }
    }
    return snapshot;
}

// The stored text decoded by `decode`; none when the meeting has no row.
template <typename Snapshot, typename Decode>
Result<std::optional<Snapshot>> read_decoded_on(Connection& conn, std::string_view session_id,
                                                const SnapshotKind<Snapshot>& kind, Decode decode) {
    // There are three outcomes to pass on: a read error, no row, and a text to decode. The decoder
    // runs for the last one alone, so a meeting without a row cannot fail with a decode error.
    auto text = read_snapshot_text_on(conn, session_id, kind);
    if (!text) {
        return err(std::move(text.error()));
    }
    if (!*text) {
        return std::optional<Snapshot>();
    }
    auto snapshot = decode(**text, kind);
    if (!snapshot) {
        return err(std::move(snapshot.error()));
    }
    return std::optional<Snapshot>(std::move(*snapshot));
}

// The stored text, decoded but not yet validated.
template <typename Snapshot>
Result<std::optional<Snapshot>> read_snapshot_on(Connection& conn, std::string_view session_id,
                                                 const SnapshotKind<Snapshot>& kind) {
    return read_decoded_on(conn, session_id, kind, &decode_snapshot<Snapshot>);
}

// The ordinary load: a snapshot that decodes but does not build its model is an error here, not an
// empty result.
template <typename Snapshot>
Result<std::optional<Snapshot>> load_snapshot_on(Connection& conn, std::string_view session_id,
                                                 const SnapshotKind<Snapshot>& kind) {
    return read_decoded_on(conn, session_id, kind, &decode_valid_snapshot<Snapshot>);
}

// A turn's automatic attribution recorded after the override snapshot was last written whole, with the layer's
// version once recorded.
struct AttributionRow {
    AutomaticSpeakerAttribution attribution;
    std::uint64_t version = 0;
};

// The meeting's attribution rows in the order their turns were first recorded.
Result<std::vector<AttributionRow>> load_attribution_rows_on(Connection& conn, std::string_view session_id) {
    // Ordering by id gives first-recorded order because the upsert in
    // record_speaker_attribution_on updates a turn's row in place and does not touch its id.
    // merge_attribution_rows relies on this order when it appends new turns.
    auto stmt = conn.prepare(
        "SELECT segmentation, seq, speaker_id, revised_at_ms, revision_source, version FROM speaker_attributions "
        "WHERE session_id = ?1 ORDER BY id;");
    if (!stmt) {
        return errf("load speaker overrides {}: {}", session_id, stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load speaker overrides {}: {}", session_id, bound.error());
    }
    std::vector<AttributionRow> rows;
    // A version below zero is read as 0. Cast directly, a stored -1 would become
    // 18446744073709551615 and win the maximum taken in merge_attribution_rows.
    auto read = stmt->each([&] {
        rows.push_back({
            .attribution =
                {
                    .turn = {stmt->column_text(0) == "source" ? TranscriptSegmentation::Source
                                                              : TranscriptSegmentation::Translation,
                             static_cast<std::uint32_t>(stmt->column_int64(1))},
                    .speaker_id = stmt->column_text(2),
                    .revised_at_ms = static_cast<std::uint64_t>(stmt->column_int64(3)),
                    .revision_source = stmt->column_text(4),
                },
            .version = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt->column_int64(5), 0)),
        });
    });
    if (!read) {
        return errf("load speaker overrides {}: {}", session_id, read.error());
    }
    return rows;
}

// The rows over the snapshot, as the layer recorded them: a turn already listed keeps its place and takes the
// row's values, a new one goes after all others; the version is the newest of all.
void merge_attribution_rows(SpeakerOverrideSnapshot& snapshot, std::vector<AttributionRow> rows) {
    // Maps a turn to its index in `merged`, which keeps the merge linear in the number of entries.
    // With a snapshot listing turns A, B at version 5 and rows for B at 6 and C at 7, the result
    // is A, the row's B, C, at version 7.
    std::unordered_map<TranscriptTurnRef, std::size_t, TranscriptTurnRefHash> place;
    std::vector<AutomaticSpeakerAttribution> merged;
    merged.reserve(snapshot.automatic.size() + rows.size());
    auto put = [&](AutomaticSpeakerAttribution attribution) {
        // The index offered is the current size, the slot the push_back below fills when the turn
        // is new. For a known turn try_emplace leaves the stored index alone, and the later
        // attribution overwrites that slot.
        auto [at, fresh] = place.try_emplace(attribution.turn, merged.size());
        if (fresh) {
            merged.push_back(std::move(attribution));
        } else {
            merged[at->second] = std::move(attribution);
        }
    };
    // The snapshot goes in before the rows, so its turns claim their places first and a row for
    // the same turn replaces the older value. Swapping the two loops would let stale values win.
    for (auto& attribution : snapshot.automatic) {
        put(std::move(attribution));
    }
    for (auto& row : rows) {
        // The maximum keeps the snapshot's own version when a row carries a smaller one.
        snapshot.version = std::max(snapshot.version, row.version);
        put(std::move(row.attribution));
    }
    snapshot.automatic = std::move(merged);
}

// Opens a connection for this one load; a failed open is returned with its own text, without the
// load phrase.
template <typename Snapshot>
Result<std::optional<Snapshot>> load_snapshot(std::string_view session_id, const SnapshotKind<Snapshot>& kind) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_snapshot_on(*conn, session_id, kind);
}

// The checks before a save writes anything: an insertable meeting id and a snapshot that builds its model. Gives
// the meeting's row id and the encoded text.
template <typename Snapshot>
Result<std::pair<std::int64_t, std::string>> prepare_save(std::string_view session_id, const Snapshot& snapshot,
                                                          const SnapshotKind<Snapshot>& kind) {
    // Inserts go through insertable_sid, which can refuse an id, whereas the loads use sid_i64. A
    // refused id is reported under the save phrase before the snapshot is looked at.
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("{} {}: {}", kind.save_phrase, session_id, row_id.error());
    }
    if (auto invalid = kind.invalid(snapshot)) {
        return errf("{}: {}", kind.validate_phrase, *invalid);
    }
    // Encoding comes last, so a snapshot that fails its check is not serialized.
    return std::pair(*row_id, kind.encode(snapshot));
}

template <typename Snapshot>
Result<Ok> upsert_snapshot_text_on(Connection& conn, std::string_view session_id, std::int64_t row_id,
                                   std::string_view text, const SnapshotKind<Snapshot>& kind) {
    // Binds id, text and time as ?1 to ?3. That fits kTimeline and kCannotLinks but not
    // kOverrides, whose statement expects the version as ?2; save_speaker_overrides_on therefore
    // runs its own upsert.
    if (auto done = execute(conn, kind.upsert_sql, row_id, text, now_secs()); !done) {
        return errf("{} {}: {}", kind.save_phrase, session_id, done.error());
    }
    return Ok{};
}

template <typename Snapshot>
Result<Ok> save_snapshot_on(Connection& conn, std::string_view session_id, const Snapshot& snapshot,
                            const SnapshotKind<Snapshot>& kind) {
    auto prepared = prepare_save(session_id, snapshot, kind);
    if (!prepared) {
        return err(std::move(prepared.error()));
    }
    return upsert_snapshot_text_on(conn, session_id, prepared->first, prepared->second, kind);
}

}  // namespace

Result<std::optional<SpeakerTimelineSnapshot>> load_speaker_timeline(std::string_view session_id) {
    return load_snapshot(session_id, kTimeline);
}

Result<std::optional<SpeakerTimelineSnapshot>> load_speaker_timeline_on(Connection& conn, std::string_view session_id) {
    return load_snapshot_on(conn, session_id, kTimeline);
}

Result<std::optional<std::string>> load_speaker_timeline_text_on(Connection& conn, std::string_view session_id) {
    return read_snapshot_text_on(conn, session_id, kTimeline);
}

Result<SpeakerTimelineSnapshot> decode_speaker_timeline(std::string_view text) {
    return decode_valid_snapshot(text, kTimeline);
}

Result<Ok> save_speaker_timeline_on(Connection& conn, std::string_view session_id,
                                    const SpeakerTimelineSnapshot& snapshot) {
    return save_snapshot_on(conn, session_id, snapshot, kTimeline);
}

// Builds the timeline directly instead of calling kTimeline.invalid, because that helper drops the
// model it builds. Here the model is moved into the result next to the encoded text, and both come
// from the same snapshot.
Result<CheckedSpeakerTimeline> CheckedSpeakerTimeline::check(const SpeakerTimelineSnapshot& snapshot) {
    auto built = SpeakerTimeline::from_snapshot(snapshot);
    if (!built) {
        return errf("{}: {}", kTimeline.validate_phrase, built.error().to_string());
    }
    return CheckedSpeakerTimeline(std::move(*built), kTimeline.encode(snapshot));
}

// The id is the one check left to do. The private constructor means a CheckedSpeakerTimeline comes
// from check(), so its text belongs to a snapshot that built a timeline.
Result<Ok> save_checked_speaker_timeline_on(Connection& conn, std::string_view session_id,
                                            const CheckedSpeakerTimeline& timeline) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("{} {}: {}", kTimeline.save_phrase, session_id, row_id.error());
    }
    return upsert_snapshot_text_on(conn, session_id, *row_id, timeline.text(), kTimeline);
}

Result<std::optional<SpeakerOverrideSnapshot>> load_speaker_overrides(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_speaker_overrides_on(*conn, session_id);
}

Result<std::optional<SpeakerOverrideSnapshot>> load_speaker_overrides_on(Connection& conn,
                                                                         std::string_view session_id) {
    // Read without validation: what has to be valid is the merged state, which is checked once
    // further down.
    auto stored = read_snapshot_on(conn, session_id, kOverrides);
    if (!stored) {
        return stored;
    }
    auto rows = load_attribution_rows_on(conn, session_id);
    if (!rows) {
        return err(std::move(rows.error()));
    }
    // None is returned when both halves are missing. Rows alone are enough for a snapshot, as in a
    // meeting that has recorded turns but not yet had a whole write.
    if (!*stored && rows->empty()) {
        return stored;
    }
    // Without a stored snapshot the rows are laid over a default one, so the result holds their
    // attributions and at least their newest version.
    SpeakerOverrideSnapshot snapshot = *stored ? std::move(**stored) : SpeakerOverrideSnapshot{};
    if (!rows->empty()) {
        merge_attribution_rows(snapshot, std::move(*rows));
    }
    if (auto invalid = kOverrides.invalid(snapshot)) {
        return errf("{}: {}", kOverrides.validate_phrase, *invalid);
    }
    return std::optional<SpeakerOverrideSnapshot>(std::move(snapshot));
}

Result<bool> save_speaker_overrides_on(Connection& conn, std::string_view session_id,
                                       const SpeakerOverrideSnapshot& snapshot) {
    auto prepared = prepare_save(session_id, snapshot, kOverrides);
    if (!prepared) {
        return err(std::move(prepared.error()));
    }
    // SQLite integers are signed 64-bit, so a version above 9223372036854775807 would turn
    // negative in the cast below and lose each later comparison in the guard.
    if (snapshot.version > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return err("speaker override version exceeds SQLite BIGINT");
    }
    // The upsert has two guards. With attribution rows up to version 8, a snapshot at 7 selects
    // nothing to insert, while one at 8 passes. If a snapshot is already stored, the conflict
    // clause also refuses a version smaller than its own. Equal versions are written, so repeating
    // a save succeeds.
    auto done = execute(conn, kOverrides.upsert_sql, prepared->first, static_cast<std::int64_t>(snapshot.version),
                        prepared->second, now_secs());
    if (!done) {
        return errf("save speaker overrides {}: {}", session_id, done.error());
    }
    // Zero changed rows means a guard held the write back. The count has to be read before the
    // DELETE below, which would replace it, and returning here leaves the newer attribution rows
    // in place.
    if (conn.changes() == 0) {
        return false;
    }
    // The whole snapshot holds what the rows recorded.
    if (auto cleared = execute(conn, "DELETE FROM speaker_attributions WHERE session_id = ?1;", prepared->first);
        !cleared) {
        return errf("save speaker overrides {}: {}", session_id, cleared.error());
    }
    return true;
}

Result<bool> record_speaker_attribution_on(Connection& conn, std::string_view session_id,
                                           const AutomaticSpeakerAttribution& attribution, std::uint64_t version) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("save speaker attribution {}: {}", session_id, row_id.error());
    }
    // The layer's own rule for an attribution, so that no stored row can make the loaded snapshot invalid.
    if (auto invalid = kOverrides.invalid({.automatic = {attribution}})) {
        return errf("{}: {}", kOverrides.validate_phrase, *invalid);
    }
    // The same limit as for a whole save, checked before the cast to a signed value.
    if (version > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("speaker override version exceeds SQLite BIGINT");
    }
    // The version must reach both the stored snapshot's and the newest row's. With a snapshot at 5
    // and rows up to 7, version 6 writes nothing, while 7 and 8 are written. COALESCE wraps the
    // whole first lookup because a missing snapshot row gives NULL, and a comparison with NULL
    // would drop the insert. Re-recording a turn updates its row in place, so the row keeps its id
    // and created_at.
    auto done = execute(conn,
                        "INSERT INTO speaker_attributions (session_id, segmentation, seq, speaker_id, revised_at_ms, "
                        "revision_source, version, created_at, updated_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8 "
                        "WHERE ?7 >= COALESCE((SELECT version FROM speaker_overrides WHERE session_id = ?1), 0) "
                        "AND ?7 >= (SELECT COALESCE(MAX(version), 0) FROM speaker_attributions WHERE session_id = ?1) "
                        "ON CONFLICT(session_id, segmentation, seq) DO UPDATE SET speaker_id = excluded.speaker_id, "
                        "revised_at_ms = excluded.revised_at_ms, revision_source = excluded.revision_source, "
                        "version = excluded.version, updated_at = excluded.updated_at;",
                        *row_id, to_string(attribution.turn.segmentation), attribution.turn.sequence,
                        attribution.speaker_id, static_cast<std::int64_t>(attribution.revised_at_ms),
                        attribution.revision_source, static_cast<std::int64_t>(version), now_secs());
    if (!done) {
        return errf("save speaker attribution {}: {}", session_id, done.error());
    }
    // False here means the version guard selected nothing; a failed statement has already returned
    // an error above.
    return conn.changes() > 0;
}

Result<std::optional<CannotLinkSnapshot>> load_speaker_cannot_links(std::string_view session_id) {
    return load_snapshot(session_id, kCannotLinks);
}

Result<std::optional<CannotLinkSnapshot>> load_speaker_cannot_links_on(Connection& conn, std::string_view session_id) {
    return load_snapshot_on(conn, session_id, kCannotLinks);
}

Result<Ok> save_speaker_cannot_links_on(Connection& conn, std::string_view session_id,
                                        const CannotLinkSnapshot& snapshot) {
    return save_snapshot_on(conn, session_id, snapshot, kCannotLinks);
}

Result<std::uint64_t> load_speaker_roster_version_on(Connection& conn, std::string_view session_id) {
    auto stmt = conn.prepare("SELECT version FROM speaker_roster_versions WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load speaker roster version: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load speaker roster version: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load speaker roster version: {}", row.error());
    }
    // A missing row reads as version 0, the same value as a stored 0.
    if (!*row) {
        return std::uint64_t{0};
    }
    std::int64_t version = stmt->column_int64(0);
    // A negative value is refused as an error, because the unsigned cast would turn it into a huge
    // version. The attribution loader treats the same case differently and reads it as 0.
    if (version < 0) {
        return err("speaker roster version is negative");
    }
    return static_cast<std::uint64_t>(version);
}

Result<std::vector<PersistedTurnTimingAnchors>> load_transcript_timing_anchors(std::string_view session_id) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return load_transcript_timing_anchors_on(*conn, session_id);
}

Result<std::vector<PersistedTurnTimingAnchors>> load_transcript_timing_anchors_on(Connection& conn,
                                                                                  std::string_view session_id) {
    // The order comes from the database: the set name is compared as text, then seq as the second
    // key.
    auto stmt = conn.prepare(
        "SELECT segmentation, seq, anchors FROM transcript_timing_anchors WHERE session_id = ?1 "
        "ORDER BY segmentation, seq;");
    if (!stmt) {
        return errf("prepare load transcript timing anchors: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load transcript timing anchors {}: {}", session_id, bound.error());
    }
    std::vector<PersistedTurnTimingAnchors> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return errf("read transcript timing anchors: {}", row.error());
        }
        // The end of the rows is the loop's one successful exit. The error returns drop the rows
        // gathered so far, so a caller does not get a partial list.
        if (!*row) {
            return rows;
        }
        auto anchors = anchors_codec::deserialize(stmt->column_text(2));
        if (!anchors) {
            return errf("decode transcript timing anchors: {}", anchors.error());
        }
        // Only the exact set name means the source set; anything else was written for the translation set.
        rows.push_back({
            .segmentation = stmt->column_text(0) == "source" ? SegmentationMode::Source : SegmentationMode::Translation,
            .seq = static_cast<std::uint32_t>(stmt->column_int64(1)),
            .anchors = std::move(*anchors),
        });
    }
}

Result<Ok> save_transcript_timing_anchors_on(Connection& conn, std::string_view session_id,
                                             const std::vector<PersistedTurnTimingAnchors>& anchors) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("clear transcript timing anchors {}: {}", session_id, row_id.error());
    }
    // Old rows go first, so turns absent from `anchors` do not survive the save. An empty list
    // therefore just clears the meeting's anchors.
    if (auto done = execute(conn, "DELETE FROM transcript_timing_anchors WHERE session_id = ?1;", *row_id); !done) {
        return errf("clear transcript timing anchors {}: {}", session_id, done.error());
    }
    // Prepared once and run again for each entry, which spares parsing the same SQL per turn.
    auto insert = conn.prepare(
        "INSERT INTO transcript_timing_anchors (session_id, segmentation, seq, anchors, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5);");
    if (!insert) {
        return errf("prepare transcript timing anchor insert: {}", insert.error());
    }
    // Read once, so the rows of one save share the same created_at and updated_at.
    const std::int64_t now = now_secs();
    for (const auto& entry : anchors) {
        auto done = insert->run_with(*row_id, segmentation_text(entry.segmentation), entry.seq,
                                     anchors_codec::serialize(entry.anchors), now);
        if (!done) {
            return errf("insert transcript timing anchors {}/{}: {}", session_id, entry.seq, done.error());
        }
    }
    return Ok{};
}

Result<Ok> save_and_materialize_speaker_overrides(std::string_view session_id,
                                                  const SpeakerOverrideSnapshot& snapshot) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return save_and_materialize_speaker_overrides_on(*conn, session_id, snapshot);
}

Result<Ok> save_and_materialize_speaker_overrides_on(Connection& conn, std::string_view session_id,
                                                     const SpeakerOverrideSnapshot& snapshot) {
    // Immediate: this reads the stored snapshot, then writes; a deferred reader that later writes can fail busy
    // at once under WAL.
    auto txn = begin_immediate(conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    // This must come before the save. The save replaces the stored snapshot and clears the
    // attribution rows, after which the comparison would set the new state against itself and find
    // no turn to update.
    auto previous = load_speaker_overrides_on(conn, session_id);
    if (!previous) {
        return err(std::move(previous.error()));
    }
    auto written = save_speaker_overrides_on(conn, session_id, snapshot);
    if (!written) {
        return err(std::move(written.error()));
    }
    // A refused save skips the turn rows as well; writing them from this older snapshot would make
    // them disagree with the stored overrides. The commit still ends the transaction, with no
    // override or turn changed.
    if (!*written) {
        // A newer snapshot is stored: the turns already follow it.
        if (auto committed = txn->commit(); !committed) {
            return errf("commit stale speaker overrides: {}", committed.error());
        }
        return Ok{};
    }
    // Runs in the same transaction as the save, and an error here returns before the commit, so
    // the new overrides are not committed without their turn rows.
    if (auto done = materialize_speaker_override_display_diff_on(conn, sid_i64(session_id), snapshot, *previous);
        !done) {
        return done;
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit speaker overrides: {}", committed.error());
    }
    return Ok{};
}

Result<Ok> materialize_speaker_override_display_diff_on(Connection& conn, std::int64_t row_id,
                                                        const SpeakerOverrideSnapshot& snapshot,
                                                        const std::optional<SpeakerOverrideSnapshot>& previous) {
    // The snapshot is built into a layer because display_for, not the raw attribution, decides
    // which speaker a turn shows.
    auto layer = SpeakerOverrideLayer::from_snapshot(snapshot);
    if (!layer) {
        return errf("validate speaker overrides: {}", to_string(layer.error()));
    }
    // A previous snapshot that no longer builds is as good as none: every turn is written.
    std::optional<SpeakerOverrideLayer> before;
    if (previous) {
        if (auto built = SpeakerOverrideLayer::from_snapshot(*previous)) {
            before = std::move(*built);
        }
    }
    // The candidates are the turns with an automatic attribution in the new snapshot. A turn
    // listed in the previous snapshot alone is not visited, and its stored key stays.
    std::vector<TranscriptTurnRef> turns;
    turns.reserve(snapshot.automatic.size());
    for (const auto& attribution : snapshot.automatic) {
        turns.push_back(attribution.turn);
    }
    // std::unique removes neighbouring duplicates, so the sort has to come first. Each turn is
    // then compared and written at most once, in a fixed order.
    std::sort(turns.begin(), turns.end());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());

    std::vector<TurnSpeakerKey> keys;
    for (const auto& turn : turns) {
        auto shown = layer->display_for(turn);
        // A turn for which the layer shows no speaker keeps whatever key its row has.
        if (!shown) {
            continue;
        }
        if (before) {
            auto old = before->display_for(turn);
            // Only the speaker id is compared. If turns 1, 2, 3 showed A, A, A and now show A, B,
            // A, just turn 2 is queued. A turn the old layer had no display for is queued too.
            if (old && old->speaker_id == shown->speaker_id) {
                continue;
            }
        }
        keys.push_back({turn, shown->speaker_id});
    }
    if (auto written = write_turn_speaker_keys_on(conn, row_id, keys); !written) {
        return errf("materialize speaker override: {}", written.error());
    }
    return Ok{};
}

Result<Ok> write_turn_speaker_keys_on(Connection& conn, std::int64_t row_id, const std::vector<TurnSpeakerKey>& keys) {
    // No changed turns is a common result of the comparison above, and returning here avoids
    // preparing a statement for nothing.
    if (keys.empty()) {
        return Ok{};
    }
    auto update = conn.prepare(
        "UPDATE turns SET speaker_key = ?1, updated_at = ?2 WHERE session_id = ?3 AND segmentation = ?4 AND seq = ?5;");
    if (!update) {
        return err(std::move(update.error()));
    }
    const std::int64_t now = now_secs();
    for (const TurnSpeakerKey& key : keys) {
        // A key whose turn has no row matches nothing and still counts as success. Errors leave
        // here without a phrase of their own; the materialising caller adds one.
        if (auto done = update->run_with(key.key, now, row_id, to_string(key.turn.segmentation), key.turn.sequence);
            !done) {
            return err(std::move(done.error()));
        }
    }
    return Ok{};
}

Result<Ok> write_speaker_display_on(Connection& conn, std::string_view session_id, std::string_view label,
                                    std::string_view name) {
    // Sets display_name_user_set along with the name in one statement, so the flag and the name
    // cannot get out of step. The number of changed rows is not looked at, which is why a label
    // without a row still gives Ok.
    auto done = execute(conn,
                        "UPDATE speakers SET name = ?1, display_name_user_set = 1, updated_at = ?2 WHERE session_id "
                        "= ?3 AND label = ?4",
                        name, now_secs(), sid_i64(session_id), label);
    if (!done) {
        return errf("rename speaker display: {}", done.error());
    }
    return Ok{};
}

}  // namespace halvet::db
