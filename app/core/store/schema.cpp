/*
 * Holds the SQL text that creates the meeting store's tables, indexes and triggers, brings older
 * files to the same columns, and moves job data into its newer layout. Nothing here opens or
 * changes a database: the statements are compile-time constants for other code to run. Order
 * matters between them, because the triggers, the backfill and the job statements name tables that
 * the main batch creates, and some also name columns that an older file gains only through the
 * upgrade list. At compile time most of this text is hashed and compared with a pinned value, so
 * an edit to it stops the build until the version and the pin are looked at again.
 */
#include "app/core/store/schema.h"

#include <cstdint>

namespace halvet::db::schema {

// Every statement uses IF NOT EXISTS, so the batch can run again, but a table that already exists
// keeps its old columns. A new column therefore goes both here and into kUpgrades. An index on a
// column that older files lack belongs in kUpgrades after the ALTER that adds it, as with the one
// on search_text. Tables are tied by plain id columns without foreign keys, so deleting a session
// row removes nothing else by itself. The UNIQUE constraints carry rules: (session_id, run_id)
// gives one job per run, and job_id on the inputs table is the conflict target that
// kMoveUnfinishedInputs needs.
constexpr std::string_view kMainBatch = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    date TEXT NOT NULL,
    data TEXT NOT NULL,
    search_text TEXT NOT NULL DEFAULT '',
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS recordings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL UNIQUE,
    peaks TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS speakers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    cluster_sid TEXT NOT NULL,
    label TEXT NOT NULL,
    name TEXT NOT NULL,
    display_name_user_set BIGINT NOT NULL DEFAULT 0,
    role TEXT NOT NULL,
    color BIGINT NOT NULL,
    turns BIGINT NOT NULL,
    talk_pct REAL NOT NULL,
    person_id BIGINT,
    provenance_kind TEXT,
    provenance_evidence TEXT,
    origin_sid TEXT,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_speakers_session ON speakers(session_id);
CREATE TABLE IF NOT EXISTS speaker_embeddings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    sid TEXT NOT NULL,
    speaker TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    UNIQUE(session_id, sid)
);
CREATE TABLE IF NOT EXISTS turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    seq BIGINT NOT NULL,
    speaker_key TEXT NOT NULL,
    role TEXT NOT NULL,
    start_sec BIGINT NOT NULL,
    tts_sec BIGINT NOT NULL DEFAULT 0,
    dur_sec BIGINT NOT NULL,
    source_text TEXT NOT NULL,
    target_text TEXT NOT NULL,
    segmentation TEXT NOT NULL DEFAULT 'translation',
    lang_code TEXT,
    chapter_id TEXT,
    f_key BIGINT NOT NULL DEFAULT 0,
    f_decision BIGINT NOT NULL DEFAULT 0,
    f_typed BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_turns_session ON turns(session_id, segmentation, seq);
CREATE TABLE IF NOT EXISTS speaker_timelines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL UNIQUE,
    data TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS transcript_timing_anchors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    segmentation TEXT NOT NULL,
    seq BIGINT NOT NULL,
    anchors TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    UNIQUE(session_id, segmentation, seq)
);
CREATE TABLE IF NOT EXISTS speaker_cannot_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL UNIQUE,
    data TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS speaker_overrides (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL UNIQUE,
    version BIGINT NOT NULL,
    data TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS speaker_attributions (
    id INTEGER PRIMARY KEY,
    session_id BIGINT NOT NULL,
    segmentation TEXT NOT NULL,
    seq BIGINT NOT NULL,
    speaker_id TEXT NOT NULL,
    revised_at_ms BIGINT NOT NULL,
    revision_source TEXT NOT NULL,
    version BIGINT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    UNIQUE(session_id, segmentation, seq)
);
CREATE INDEX IF NOT EXISTS idx_speaker_attributions_version ON speaker_attributions(session_id, version);
CREATE TABLE IF NOT EXISTS final_session_reconciliations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    run_id TEXT NOT NULL,
    status TEXT NOT NULL,
    attempts BIGINT NOT NULL DEFAULT 0,
    input TEXT NOT NULL,
    candidate_ready BIGINT NOT NULL DEFAULT 0,
    retryable BIGINT NOT NULL DEFAULT 0,
    alias_proposal TEXT,
    alias_generation BIGINT,
    alias_disposition TEXT,
    alias_reason TEXT,
    proposal_fingerprint TEXT,
    pre_timeline_fingerprint TEXT,
    current_timeline_fingerprint TEXT,
    committed_timeline_fingerprint TEXT,
    committed_timeline TEXT,
    roster_version BIGINT,
    override_version BIGINT,
    cannot_link_version BIGINT,
    cannot_link_fingerprint TEXT,
    failure_stage TEXT,
    result TEXT,
    lease_token TEXT,
    last_error TEXT,
    result_timeline_is_committed BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    UNIQUE(session_id, run_id)
);
CREATE INDEX IF NOT EXISTS idx_final_reconciliation_status ON final_session_reconciliations(status, updated_at);
CREATE TABLE IF NOT EXISTS final_session_reconciliation_inputs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id BIGINT NOT NULL UNIQUE,
    session_id BIGINT NOT NULL,
    input TEXT NOT NULL,
    input_digest TEXT,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS session_tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    tag_id BIGINT NOT NULL,
    source TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_session_tags_pair ON session_tags(session_id, tag_id);
CREATE INDEX IF NOT EXISTS idx_session_tags_session ON session_tags(session_id);
CREATE TABLE IF NOT EXISTS chat_threads (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    title TEXT NOT NULL DEFAULT '新对话',
    suggestions TEXT NOT NULL DEFAULT '',
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_threads_session ON chat_threads(session_id, updated_at);
CREATE TABLE IF NOT EXISTS chat_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    thread_id BIGINT NOT NULL,
    role TEXT NOT NULL,
    text TEXT NOT NULL,
    citations TEXT NOT NULL DEFAULT '[]',
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_thread ON chat_messages(thread_id, id);
CREATE TABLE IF NOT EXISTS chat_qa (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id BIGINT NOT NULL,
    thread_id BIGINT NOT NULL,
    question TEXT NOT NULL,
    context TEXT NOT NULL DEFAULT '[]',
    answer TEXT NOT NULL DEFAULT '',
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_qa_thread ON chat_qa(thread_id, id);
CREATE TABLE IF NOT EXISTS persons (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS voiceprints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    person_id BIGINT NOT NULL,
    speaker TEXT NOT NULL,
    source TEXT NOT NULL,
    dim BIGINT NOT NULL,
    model TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS owed_extractions (
    session_id BIGINT PRIMARY KEY,
    created_at BIGINT NOT NULL,
    generation BIGINT NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS live_speaker_checkpoints (
    session_id BIGINT PRIMARY KEY,
    timeline TEXT NOT NULL,
    run_key TEXT NOT NULL,
    updated_at BIGINT NOT NULL
);
)sql";

// The trigger body shared by the insert, delete and update triggers. ROW must be a string literal,
// "NEW" or "OLD", because it is joined to its neighbours by literal concatenation; a delete has
// only OLD. The first change for a meeting inserts version 1 and each later one adds 1, so
// inserting three speakers into a meeting without a version gives 1, 2, then 3. In the DO UPDATE
// part, plain `version` is the stored value and `excluded` is the row that could not be inserted.
// The timestamps come from the speaker row, not from a clock.
#define HALVET_ROSTER_UPSERT(ROW)                                                             \
    "    INSERT INTO speaker_roster_versions (session_id, version, created_at, updated_at)\n" \
    "    VALUES (" ROW ".session_id, 1, " ROW ".updated_at, " ROW                             \
    ".updated_at)\n"                                                                          \
    "    ON CONFLICT(session_id) DO UPDATE SET version = version + 1, updated_at = excluded.updated_at;\n"

// The triggers keep a version per meeting that rises with every speaker row added, removed or
// changed in a listed column, whichever code does the write. UPDATE OF fires as soon as a column
// is named in SET, even with an equal value, so WHEN compares old and new: saving the same name
// adds nothing, while changing name and color in one statement adds 1. IS NOT also works on NULL,
// so person_id going from NULL to 7 counts, where <> would yield NULL and skip it. A column to be
// tracked must stand in both lists. An existing trigger keeps its old body, since IF NOT EXISTS
// skips it.
constexpr std::string_view kRosterBatch =
    "CREATE TABLE IF NOT EXISTS speaker_roster_versions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    session_id BIGINT NOT NULL UNIQUE,\n"
    "    version BIGINT NOT NULL,\n"
    "    created_at BIGINT NOT NULL,\n"
    "    updated_at BIGINT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS speaker_alias_backfill_candidates (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    session_id BIGINT NOT NULL,\n"
    "    generation BIGINT NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    proposal TEXT NOT NULL,\n"
    "    decision TEXT,\n"
    "    audit TEXT,\n"
    "    created_at BIGINT NOT NULL,\n"
    "    updated_at BIGINT NOT NULL,\n"
    "    UNIQUE(session_id, generation)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_speaker_alias_backfill_status\n"
    "    ON speaker_alias_backfill_candidates(status, updated_at);\n"
    "CREATE TRIGGER IF NOT EXISTS speaker_roster_version_after_insert AFTER INSERT ON speakers BEGIN\n"
    HALVET_ROSTER_UPSERT("NEW")
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS speaker_roster_version_after_delete AFTER DELETE ON speakers BEGIN\n"
    HALVET_ROSTER_UPSERT("OLD")
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS speaker_roster_version_after_semantic_update\n"
    "AFTER UPDATE OF cluster_sid, label, name, display_name_user_set, color, person_id ON speakers\n"
    "WHEN OLD.cluster_sid IS NOT NEW.cluster_sid OR OLD.label IS NOT NEW.label OR OLD.name IS NOT NEW.name\n"
    "  OR OLD.display_name_user_set IS NOT NEW.display_name_user_set OR OLD.color IS NOT NEW.color\n"
    "  OR OLD.person_id IS NOT NEW.person_id\n"
    "BEGIN\n"
    HALVET_ROSTER_UPSERT("NEW")
    "END;\n";

#undef HALVET_ROSTER_UPSERT

// Only the meetings still without a version: an ignored insert would still take a row id from AUTOINCREMENT's
// sequence, so every open of a file with speakers would change sqlite_sequence.
constexpr std::string_view kRosterBackfill =
    "INSERT INTO speaker_roster_versions (session_id, version, created_at, updated_at) "
    "SELECT DISTINCT session_id, 1, ?1, ?1 FROM speakers "
    "WHERE session_id NOT IN (SELECT session_id FROM speaker_roster_versions);";

// Rows that exist when the retryable column is added get its default of 0, which would keep their
// preserved candidates out of the start-up listing. Running rows are included because recovery
// puts them back to pending. Failed rows keep their value, as the recorded failure decides whether
// they may be retried. Running it again gives the same result.
constexpr std::string_view kMarkKeptCandidatesRetryable =
    "UPDATE final_session_reconciliations SET retryable = 1 "
    "WHERE candidate_ready = 1 AND status IN ('pending', 'running');";

// Yields one row holding 1 or 0: whether the update above still has a row to change. The update
// itself has no test on retryable and would rewrite rows already at 1, while this only reads and
// can stop at the first match. Keep the two conditions in step.
constexpr std::string_view kKeptCandidatesToMark =
    "SELECT EXISTS (SELECT 1 FROM final_session_reconciliations "
    "WHERE candidate_ready = 1 AND status IN ('pending', 'running') AND retryable <> 1);";

// Copies each unfinished job's input to its own row, then empties the job column; the other order
// would lose the text. The column is NOT NULL, so '' marks a moved input, and skipping '' keeps a
// second run from overwriting the copy with nothing. If job 7 holds A and its input row holds B,
// the result is A there and '' in the job, matching kJobInput, where the job's text wins.
// input_digest is left alone, so it stays NULL on a new row and does not vouch for replaced text.
// SQLite also needs the WHERE before ON CONFLICT to parse an INSERT from a SELECT.
constexpr std::string_view kMoveUnfinishedInputs =
    "INSERT INTO final_session_reconciliation_inputs (job_id, session_id, input, created_at, updated_at) "
    "SELECT id, session_id, input, created_at, updated_at FROM final_session_reconciliations "
    "WHERE status <> 'completed' AND input <> '' "
    "ON CONFLICT(job_id) DO UPDATE SET input = excluded.input, updated_at = excluded.updated_at; "
    "UPDATE final_session_reconciliations SET input = '' WHERE status <> 'completed' AND input <> '';";

// Order counts: the retryable update comes after the two columns it reads and writes, and the
// index on search_text after that column. SQLite has no IF NOT EXISTS for ADD COLUMN, so such an
// entry reports a duplicate column on a file that already has it, unlike the index entries, which
// can repeat. An added NOT NULL column needs a non-null default, because existing rows must get a
// value. The array size has to match the list: too small does not compile, too large leaves empty
// statements at the end.
constexpr std::array<std::string_view, 29> kUpgrades = {
    "ALTER TABLE sessions ADD COLUMN search_text TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE turns ADD COLUMN lang_code TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN candidate_ready BIGINT NOT NULL DEFAULT 0;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN retryable BIGINT NOT NULL DEFAULT 0;",
    kMarkKeptCandidatesRetryable,
    "ALTER TABLE final_session_reconciliations ADD COLUMN alias_proposal TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN alias_generation BIGINT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN alias_disposition TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN alias_reason TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN proposal_fingerprint TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN pre_timeline_fingerprint TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN current_timeline_fingerprint TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN committed_timeline_fingerprint TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN committed_timeline TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN roster_version BIGINT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN override_version BIGINT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN cannot_link_version BIGINT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN cannot_link_fingerprint TEXT;",
    "ALTER TABLE final_session_reconciliations ADD COLUMN failure_stage TEXT;",
    // 1 when `result` leaves out its timeline because it is the `committed_timeline` beside it.
    "ALTER TABLE final_session_reconciliations ADD COLUMN result_timeline_is_committed BIGINT NOT NULL DEFAULT 0;",
    "ALTER TABLE speakers ADD COLUMN person_id BIGINT;",
    "ALTER TABLE speakers ADD COLUMN display_name_user_set BIGINT NOT NULL DEFAULT 0;",
    "ALTER TABLE speakers ADD COLUMN provenance_kind TEXT;",
    "ALTER TABLE speakers ADD COLUMN provenance_evidence TEXT;",
    "ALTER TABLE speakers ADD COLUMN origin_sid TEXT;",
    "ALTER TABLE owed_extractions ADD COLUMN generation BIGINT NOT NULL DEFAULT 1;",
    // The digest of a job input as this build wrote it; rows from before have none and are encoded again.
    "ALTER TABLE final_session_reconciliation_inputs ADD COLUMN input_digest TEXT;",
    // The meeting list: its order without a sort (equal times by id, as a sort of the table gives), and the
    // meetings whose search text is still to be built.
    "CREATE INDEX IF NOT EXISTS idx_sessions_created_at ON sessions(created_at DESC, id);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_search_text_empty ON sessions(id) WHERE search_text = '';",
};

namespace {

// The 64-bit FNV-1a step over a text, starting from the hash passed in, so that calls can be
// chained over several texts. It is constexpr because the static_assert below evaluates it during
// compilation.
constexpr std::uint64_t fnv1a(std::uint64_t hash, std::string_view text) {
    for (const char c : text) {
        // The cast matters for the non-ASCII default title in kMainBatch: where char is signed, a
        // byte such as 0xE6 would otherwise widen to 0xFFFFFFFFFFFFFFE6 and the fingerprint would
        // depend on the platform. The unsigned product wraps modulo 2^64, as the algorithm
        // intends.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// Covers the texts in a fixed order, so even a changed space or two swapped upgrades give another
// value. kMarkKeptCandidatesRetryable counts through its place in kUpgrades; kKeptCandidatesToMark
// and kMoveUnfinishedInputs are not part of it, so editing them leaves the value as it was.
constexpr std::uint64_t schema_fingerprint() {
    // The seed is the standard FNV-1a 64-bit offset basis; each later call continues from the
    // previous result.
    std::uint64_t hash = fnv1a(0xcbf29ce484222325ULL, kMainBatch);
    hash = fnv1a(hash, kRosterBatch);
    hash = fnv1a(hash, kRosterBackfill);
    for (std::string_view upgrade : kUpgrades) {
        hash = fnv1a(hash, upgrade);
    }
    return hash;
}

// Files stamped with kVersion skip these batches: a changed schema that kept the version would never reach them.
static_assert(schema_fingerprint() == 0xa4d0e7d809a07b0aULL,
              "the schema changed: raise kVersion, then pin the new fingerprint here");

}  // namespace

}  // namespace halvet::db::schema
