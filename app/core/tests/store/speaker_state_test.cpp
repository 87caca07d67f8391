// The per-meeting speaker-state tables and the materialisation of the shown speaker into the turn rows, against
// real database files.
#include "app/core/store/speaker_state.h"

#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/store/test_support.h"
#include "diarization/override_codec.h"
#include "diarization/timeline_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace halvet::db {
namespace {

using test::overrides;

// The tests reach the store in two ways: the `_on` functions run on a connection the test holds,
// while loads such as load_speaker_overrides take just the meeting id. Assertions on keys() and on
// the version column therefore read what really reached the database file.
class SpeakerStateTest : public test::StoreTest {
protected:
    // A meeting "id" with `count` translation and source turns keyed "live".
    void add_meeting(const std::string& id, std::uint32_t count = 3) {
        // This helper returns void because ASSERT_TRUE leaves a failing function with a plain
        // return, which does not compile in a function that returns a value.
        auto c = conn();
        test::insert_meeting(c, test::meeting_record(id, "Meeting " + id));
        auto done = replace_turn_sets_on(c, id, test::turn_sets(count), 1);
        ASSERT_TRUE(done.has_value()) << done.error();
    }

    // Reads the translation set, the default of turn_keys, so "1B" means translation turn 1
    // carries speaker key "B". Source turns are not covered by these expectations.
    std::vector<std::string> keys(const std::string& id) {
        auto c = conn();
        return test::turn_keys(c, id);
    }

    // The id is spliced into the SQL as a number, so it must be all digits.
    std::int64_t stored_override_version(const std::string& id) {
        auto c = conn();
        return scalar(c, "SELECT version FROM speaker_overrides WHERE session_id = " + id);
    }
};

// What the three whole-snapshot tables share, one row per table.
struct SnapshotCase {
    std::string name;
    // Both timeline cases name the same table, which is why the test empties it at the start of
    // every case.
    std::string table;
    std::function<Result<Ok>(Connection&, const std::string&)> save_valid;
    std::function<Result<Ok>(Connection&, const std::string&)> save_invalid;
    std::string invalid_text;  // the save's error and the load's error once the invalid text is stored
    // The serialised form of the snapshot that save_invalid passes. It must decode without error
    // and break a rule afterwards, otherwise the load would fail with decode_prefix instead of
    // invalid_text.
    std::string invalid_json;
    // There are three outcomes: an error, false for a meeting with no stored snapshot, and true
    // for one that was found.
    std::function<Result<bool>(const std::string&)> load;  // whether a snapshot came back
    std::string decode_prefix;
    // Text the decode error must mention when the stored data is an empty JSON object.
    std::string missing_field;
};

// Each case wraps its save and load functions to one shared signature, so that a single test body
// can drive tables whose snapshot types and return types differ.
std::vector<SnapshotCase> snapshot_cases() {
    CannotLinkSnapshot unsupported;
    unsupported.version = 2;
    // A manual override on turn 0 with no automatic attribution for that turn, which validation
    // rejects as NoAutomaticAttribution.
    const auto bad_layer = overrides(1, {}, {{0, "B"}});
    // Turns a load result that may hold an optional snapshot into "was there one", and passes a
    // load error on unchanged. It is generic because the snapshot type differs by table.
    auto found = [](auto loaded) -> Result<bool> {
        if (!loaded) {
            return err(loaded.error());
        }
        return loaded->has_value();
    };
    // Here validation happens in check(), before the store is called. The case expects the same
    // error text as the plain timeline save, so the two routes must report an invalid timeline
    // identically.
    const auto save_checked = [](Connection& c, const std::string& id,
                                 const SpeakerTimelineSnapshot& snapshot) -> Result<Ok> {
        auto checked = CheckedSpeakerTimeline::check(snapshot);
        if (!checked) {
            return err(checked.error());
        }
        return save_checked_speaker_timeline_on(c, id, *checked);
    };
    // The lambdas outlive this function inside the returned vector, so they capture their locals
    // by value; a reference would dangle.
    return {
        {"timeline", "speaker_timelines",
         [](Connection& c, const std::string& id) { return save_speaker_timeline_on(c, id, test::timeline(3)); },
         [](Connection& c, const std::string& id) {
             // The spans 0 to 1000 and 500 to 1500 share 500 to 1000, which gives
             // OverlappingSpans.
             return save_speaker_timeline_on(c, id, test::overlapping_timeline());
         },
         "validate speaker timeline: OverlappingSpans", timeline_codec::serialize(test::overlapping_timeline()),
         [found](const std::string& id) { return found(load_speaker_timeline(id)); },
         "decode speaker timeline: ", "`revisions`"},
        {"checked timeline", "speaker_timelines",
         [save_checked](Connection& c, const std::string& id) { return save_checked(c, id, test::timeline(3)); },
         [save_checked](Connection& c, const std::string& id) {
             return save_checked(c, id, test::overlapping_timeline());
         },
         "validate speaker timeline: OverlappingSpans", timeline_codec::serialize(test::overlapping_timeline()),
         [found](const std::string& id) { return found(load_speaker_timeline(id)); },
         "decode speaker timeline: ", "`revisions`"},
        {"overrides", "speaker_overrides",
         [](Connection& c, const std::string& id) -> Result<Ok> {
             // This save answers with a bool for "written or refused as stale". The bool is
             // dropped to fit the shared signature, so a stale refusal would look like success
             // here; version 1 is never behind in this test.
             auto saved = save_speaker_overrides_on(c, id, overrides(1, {{0, "A"}}));
             return saved ? Result<Ok>(Ok{}) : err(saved.error());
         },
         [bad_layer](Connection& c, const std::string& id) -> Result<Ok> {
             auto saved = save_speaker_overrides_on(c, id, bad_layer);
             return saved ? Result<Ok>(Ok{}) : err(saved.error());
         },
         "validate speaker overrides: NoAutomaticAttribution", override_codec::serialize(bad_layer),
         [found](const std::string& id) { return found(load_speaker_overrides(id)); },
         "decode speaker overrides: ", "`version`"},
        {"cannot-links", "speaker_cannot_links",
         [](Connection& c, const std::string& id) { return save_speaker_cannot_links_on(c, id, CannotLinkSnapshot{}); },
         [unsupported](Connection& c, const std::string& id) {
             return save_speaker_cannot_links_on(c, id, unsupported);
         },
         "validate speaker cannot-links: UnsupportedSnapshotVersion(2)", cannot_link::write_snapshot(unsupported),
         [found](const std::string& id) { return found(load_speaker_cannot_links(id)); },
         "decode speaker cannot-links: ", "`version`"},
    };
}

TEST_F(SpeakerStateTest, SnapshotTablesValidateOnLoadAndSaveAndKeepCreatedAt) {
    for (const auto& kind : snapshot_cases()) {
        SCOPED_TRACE(kind.name);
        auto c = conn();
        exec(c, "DELETE FROM " + kind.table + ";");

        // A meeting without a row is a successful load that holds nothing, not an error.
        EXPECT_EQ(kind.load("42"), false);

        // An invalid snapshot is refused before anything is written.
        auto refused = kind.save_invalid(c, "42");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kind.invalid_text);
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + kind.table), 0);

        // Ids a writer may not insert under never reach the table.
        for (const char* bad_id : {"", "0", "007", "abc"}) {
            auto saved = kind.save_valid(c, bad_id);
            ASSERT_FALSE(saved.has_value()) << bad_id;
            // Searches inside the message rather than comparing it whole, because text may come
            // before this part, as in "save speaker attribution live-x: invalid meeting id".
            EXPECT_NE(saved.error().find(fmt::format("invalid meeting id \"{}\"", bad_id)), std::string::npos)
                << saved.error();
        }
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + kind.table), 0);

        const std::int64_t first_save = m_now;
        ASSERT_TRUE(kind.save_valid(c, "42").has_value());
        EXPECT_EQ(kind.load("42"), true);
        // The store's timestamps follow m_now, so moving it by 60 makes the second save
        // distinguishable: created_at must stay at the first value while updated_at moves.
        m_now += 60;
        // The overrides case saves version 1 a second time, which works because the version guard
        // accepts an equal version.
        ASSERT_TRUE(kind.save_valid(c, "42").has_value());
        EXPECT_EQ(scalar(c, "SELECT created_at FROM " + kind.table + " WHERE session_id = 42"), first_save);
        EXPECT_EQ(scalar(c, "SELECT updated_at FROM " + kind.table + " WHERE session_id = 42"), first_save + 60);

        // Stored texts are checked on every load and never repaired.
        exec(c, "UPDATE " + kind.table + " SET data = '{}';");
        // "{}" is well-formed JSON, so the failure comes from the missing field and not from the
        // parser.
        auto undecodable = kind.load("42");
        ASSERT_FALSE(undecodable.has_value());
        EXPECT_TRUE(undecodable.error().starts_with(kind.decode_prefix)) << undecodable.error();
        EXPECT_NE(undecodable.error().find(kind.missing_field), std::string::npos) << undecodable.error();

        // The text is bound as a parameter, so its quotes need no escaping.
        auto store_invalid = c.prepare("UPDATE " + kind.table + " SET data = ?1;");
        ASSERT_TRUE(store_invalid.has_value());
        ASSERT_TRUE(store_invalid->run_with(kind.invalid_json).has_value());
        auto invalid = kind.load("42");
        ASSERT_FALSE(invalid.has_value());
        // Loading reports the same text as the refused save did, so validation on both paths must
        // keep the same wording and prefix.
        EXPECT_EQ(invalid.error(), kind.invalid_text);
    }
}

// Every case starts from a stored version 5 and then saves another. A lower version is refused, an
// equal one replaces the data, and a higher one replaces both data and version.
TEST_F(SpeakerStateTest, OverrideVersionGuardKeepsTheNewestSnapshot) {
    struct Case {
        std::uint64_t version;
        Result<bool> result;
        std::int64_t stored;
    };
    // 2^63 is 9223372036854775808, one more than the largest signed 64-bit integer, so it cannot
    // be held in the version column.
    const std::uint64_t beyond = std::uint64_t{1} << 63;
    const Case cases[] = {
        {4, false, 5},
        {5, true, 5},
        {6, true, 6},
        {beyond, err("speaker override version exceeds SQLite BIGINT"), 5},
    };
    for (const auto& the : cases) {
        SCOPED_TRACE(the.version);
        auto c = conn();
        exec(c, "DELETE FROM speaker_overrides;");
        ASSERT_EQ(save_speaker_overrides_on(c, "42", overrides(5, {{0, "A"}})), true);
        const std::string before = text(c, "SELECT data FROM speaker_overrides");

        auto saved = save_speaker_overrides_on(c, "42", overrides(the.version, {{0, "B"}}));
        // A stale version is a success holding false, whereas a version that does not fit is an
        // error. Callers have to tell the two apart.
        EXPECT_EQ(saved, the.result);
        EXPECT_EQ(stored_override_version("42"), the.stored);
        // Folds the stale refusal and the error into "not written", since both must leave the
        // stored data as it was.
        const bool written = saved.value_or(false);
        EXPECT_EQ(text(c, "SELECT data FROM speaker_overrides") != before, written);
        auto loaded = load_speaker_overrides("42");
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        EXPECT_EQ((*loaded)->automatic.front().speaker_id, written ? "B" : "A");
    }
}

TEST_F(SpeakerStateTest, RacingOverrideWritersLeaveTheGreaterVersion) {
    auto save = [this](std::uint64_t version) {
        // Each thread opens its own connection, so the writers meet in the database and not on a
        // shared connection object.
        auto c = db::open();
        ASSERT_TRUE(c.has_value()) << c.error();
        auto saved = save_speaker_overrides_on(*c, "42", overrides(version, {{0, "v" + std::to_string(version)}}));
        // Checks for success and not for true, because version 7 arriving after 8 is refused with
        // false and that is a correct outcome.
        EXPECT_TRUE(saved.has_value()) << saved.error();
    };
    for (const auto& order : {std::pair<std::uint64_t, std::uint64_t>{7, 8}, {8, 7}}) {
        auto c = conn();
        // Clearing the table lets the second order start fresh. Otherwise the 8 left by the first
        // order would already decide the outcome.
        exec(c, "DELETE FROM speaker_overrides;");
        std::thread(save, order.first).join();
        std::thread(save, order.second).join();
        EXPECT_EQ(stored_override_version("42"), 8);
        // Both at once, many times: whichever lands last, 8 stays.
        for (int round = 0; round < 20; ++round) {
            std::thread a(save, order.first);
            std::thread b(save, order.second);
            a.join();
            b.join();
            EXPECT_EQ(stored_override_version("42"), 8);
        }
        auto loaded = load_speaker_overrides("42");
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        // The speaker id is built from the version, so "v8" shows that the data belongs to the
        // same writer as the version column.
        EXPECT_EQ((*loaded)->automatic.front().speaker_id, "v8");
    }
}

TEST_F(SpeakerStateTest, AttributionRowsReadBackAsTheLayerRecordedThem) {
    using enum TranscriptSegmentation;
    const TranscriptTurnRef t0{Translation, 0};
    const TranscriptTurnRef t1{Translation, 1};
    const TranscriptTurnRef t2{Translation, 2};
    const TranscriptTurnRef s1{Source, 1};
    SpeakerOverrideLayer layer;
    // The in-memory layer is the reference: it records first, and then its attribution and its new
    // version go to the store. Recording must come first, or automatic_for(ref) and version()
    // would describe the state before the change.
    auto record = [&](const std::string& id, const TranscriptTurnRef& ref, const std::string& speaker) {
        layer.record_automatic(ref, speaker, 100 + layer.version(), "live-diarizer-relabel");
        auto c = conn();
        EXPECT_EQ(record_speaker_attribution_on(c, id, *layer.automatic_for(ref), layer.version()), true);
    };
    // Rows alone, as a live meeting stores them before anything is saved whole.
    record("43", t1, "A");
    // Turn 0 is recorded after turn 1 on purpose. The loaded snapshot must list them in recording
    // order, not by sequence number.
    record("43", t0, "B");
    EXPECT_EQ(load_speaker_overrides("43").value(), std::optional(layer.snapshot()));

    // Rows over a whole snapshot that holds a manual override: a listed turn keeps its place and takes the row's
    // values, a new one goes last, a row recorded again keeps its place; the other set's turn is its own.
    layer = SpeakerOverrideLayer();
    layer.record_automatic(t0, "A", 10, "provider-final");
    layer.record_automatic(t1, "B", 11, "provider-final");
    // The manual override is possible because t1 already has an automatic attribution.
    ASSERT_TRUE(layer.record_manual(t1, "Z", 12, "user-speaker-correction", "op").has_value());
    {
        auto c = conn();
        ASSERT_EQ(save_speaker_overrides_on(c, "42", layer.snapshot()), true);
    }
    // The snapshot lists t0 and t1. After the four recordings the expected automatic order is t0
    // "E", t1 "B", t2 "F", s1 "D": t0 is replaced in place, t2 and s1 are appended, and the second
    // t2 changes the speaker without moving the turn.
    record("42", t2, "C");
    record("42", s1, "D");
    record("42", t0, "E");
    record("42", t2, "F");
    auto loaded = load_speaker_overrides("42");
    EXPECT_EQ(loaded.value(), std::optional(layer.snapshot()));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    // The manual override lives in the whole snapshot alone and must survive the merge with the
    // rows, so t1 shows "Z" and not its automatic "B".
    EXPECT_EQ(SpeakerOverrideLayer::from_snapshot(**loaded)->display_for(t1)->speaker_id, "Z");
    auto c = conn();
    // Four recordings leave three rows, because t2 was recorded twice and has one row.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions WHERE session_id = 42"), 3);

    // A whole save holds them all: the rows go, and the same snapshot reads back.
    ASSERT_EQ(save_speaker_overrides_on(c, "42", layer.snapshot()), true);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions WHERE session_id = 42"), 0);
    // The cleanup is limited to the saved meeting; the two rows of meeting 43 are still the sole
    // record of its speakers.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions WHERE session_id = 43"), 2);
    EXPECT_EQ(load_speaker_overrides("42").value(), std::optional(layer.snapshot()));
}

// The guard compares a new version with the greatest one stored, whether that sits in the whole
// snapshot or in an attribution row. The steps below build on each other, so their order matters.
TEST_F(SpeakerStateTest, AttributionRowsCountInTheVersionGuard) {
    const auto attribution = [](std::uint32_t seq, std::string speaker) {
        return AutomaticSpeakerAttribution{{TranscriptSegmentation::Translation, seq}, std::move(speaker), 1, "live"};
    };
    const std::uint64_t beyond = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    auto c = conn();
    // No whole snapshot yet: the rows alone guard the first one.
    ASSERT_EQ(record_speaker_attribution_on(c, "42", attribution(0, "A"), 7), true);
    // Version 6 is behind the row's 7, so the snapshot is refused even though speaker_overrides is
    // still empty.
    EXPECT_EQ(save_speaker_overrides_on(c, "42", overrides(6, {{0, "B"}})), false);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_overrides"), 0);
    ASSERT_EQ(save_speaker_overrides_on(c, "42", overrides(7, {{0, "B"}})), true);
    // Behind the whole snapshot: a row is refused; at its version it counts.
    EXPECT_EQ(record_speaker_attribution_on(c, "42", attribution(1, "C"), 6), false);
    // The row at version 7 went away when the whole snapshot at 7 was saved, and the refused one
    // at 6 added nothing.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions"), 0);
    // The step from 7 to 9 is accepted: versions must not go back, but they need not be
    // consecutive.
    EXPECT_EQ(record_speaker_attribution_on(c, "42", attribution(1, "C"), 9), true);
    // Behind another row: refused, and a whole snapshot behind it too.
    EXPECT_EQ(record_speaker_attribution_on(c, "42", attribution(2, "D"), 8), false);
    // Version 8 is ahead of the whole snapshot's 7 but behind the row's 9, so saving it would lose
    // the newer attribution.
    EXPECT_EQ(save_speaker_overrides_on(c, "42", overrides(8, {{0, "E"}})), false);
    auto loaded = load_speaker_overrides("42");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << loaded.error();
    // The merged snapshot takes the greater version, 9 from the row over 7 from the whole
    // snapshot. Turn 0 comes from the snapshot and turn 1 from the row.
    EXPECT_EQ((*loaded)->version, 9U);
    ASSERT_EQ((*loaded)->automatic.size(), 2U);
    EXPECT_EQ((*loaded)->automatic[0].speaker_id, "B");
    EXPECT_EQ((*loaded)->automatic[1].speaker_id, "C");

    // Refusals that write nothing.
    EXPECT_EQ(record_speaker_attribution_on(c, "42", attribution(3, "F"), beyond),
              err("speaker override version exceeds SQLite BIGINT"));
    // A speaker id of nothing but whitespace counts as empty. Version 10 is ahead of the stored 9,
    // so the version guard is not what refuses it.
    EXPECT_EQ(record_speaker_attribution_on(c, "42", attribution(3, " \t"), 10),
              err("validate speaker overrides: EmptySpeakerId"));
    EXPECT_EQ(record_speaker_attribution_on(c, "live-x", attribution(3, "F"), 10),
              err("save speaker attribution live-x: invalid meeting id \"live-x\""));
    // What remains is the row for turn 1 at version 9.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM speaker_attributions"), 1);
}

TEST_F(SpeakerStateTest, OverridesOfAnEarlierFileStillRead) {
    // A file of the version before the attribution rows: the whole snapshot alone, a turn listed twice in it.
    SpeakerOverrideSnapshot earlier = overrides(4, {{0, "A"}, {1, "B"}, {0, "C"}}, {{1, "Z"}});
    {
        auto c = conn();
        // Nothing in the test creates the table again, so the load and the recordings further down
        // also show that an older file becomes usable just by being opened.
        exec(c, "DROP TABLE speaker_attributions;");
        // The serialised text is spliced into a quoted SQL literal, so it must not contain a
        // single quote; the ids used here are plain letters. The version column repeats the
        // snapshot's own version, 4.
        exec(c, "INSERT INTO speaker_overrides (session_id, version, data, created_at, updated_at) VALUES (42, 4, '" +
                    override_codec::serialize(earlier) + "', 1, 1);");
    }
    // Opened by this version: it reads exactly as stored.
    EXPECT_EQ(load_speaker_overrides("42").value(), std::optional(earlier));

    // A live meeting resumed from it records turn by turn over it.
    auto layer = SpeakerOverrideLayer::from_snapshot(earlier);
    ASSERT_TRUE(layer.has_value());
    const TranscriptTurnRef t0{TranscriptSegmentation::Translation, 0};
    const TranscriptTurnRef t2{TranscriptSegmentation::Translation, 2};
    auto c = conn();
    // t0 is the turn listed twice and t2 is new. The store's merge must match the layer's own
    // handling of both, or the loaded snapshot would differ from layer->snapshot().
    for (const auto& ref : {t0, t2}) {
        layer->record_automatic(ref, "D", 50, "live-diarizer-relabel");
        ASSERT_EQ(record_speaker_attribution_on(c, "42", *layer->automatic_for(ref), layer->version()), true);
    }
    EXPECT_EQ(load_speaker_overrides("42").value(), std::optional(layer->snapshot()));
}

TEST_F(SpeakerStateTest, RosterVersion) {
    auto c = conn();
    // A meeting with no roster row has version 0, not an error.
    EXPECT_EQ(load_speaker_roster_version_on(c, "42"), std::uint64_t{0});
    exec(c, "INSERT INTO speaker_roster_versions (session_id, version, created_at, updated_at) VALUES (42, 3, 0, 0);");
    EXPECT_EQ(load_speaker_roster_version_on(c, "42"), std::uint64_t{3});
    // The column is signed and the result unsigned, so a negative value is reported as an error
    // instead of turning into a huge version.
    exec(c, "UPDATE speaker_roster_versions SET version = -1;");
    EXPECT_EQ(load_speaker_roster_version_on(c, "42"), err("speaker roster version is negative"));
}

TEST_F(SpeakerStateTest, TimingAnchorsReplaceLoadInOrderAndFailWhole) {
    const PersistedTurnTimingAnchors translation{SegmentationMode::Translation, 1, {{{100, 2}, {300, 9}}}};
    const PersistedTurnTimingAnchors source{SegmentationMode::Source, 3, {{{50, 1}}}};
    auto c = conn();
    // Saved with the translation set first but loaded with the source set first, so the load order
    // is not the order of saving.
    ASSERT_TRUE(save_transcript_timing_anchors_on(c, "42", {translation, source}).has_value());
    EXPECT_EQ(load_transcript_timing_anchors("42"),
              (std::vector<PersistedTurnTimingAnchors>{source, translation}));  // source set first

    // A repeated turn fails on its second row; the caller's rollback keeps what was stored.
    {
        // The save replaces the meeting's anchors row by row and can fail halfway. The caller
        // needs a transaction around it; this one is never committed, so leaving the block undoes
        // the partial work.
        auto txn = Transaction::begin(c, TransactionMode::Immediate);
        ASSERT_TRUE(txn.has_value());
        auto saved = save_transcript_timing_anchors_on(c, "42", {source, source});
        ASSERT_FALSE(saved.has_value());
        // "42/3" is the meeting id and the turn's sequence number, naming the row that failed.
        EXPECT_TRUE(saved.error().starts_with("insert transcript timing anchors 42/3: UNIQUE")) << saved.error();
    }
    EXPECT_EQ(load_transcript_timing_anchors("42"), (std::vector<PersistedTurnTimingAnchors>{source, translation}));

    // Only the exact set name is the source set.
    exec(c, "UPDATE transcript_timing_anchors SET segmentation = 'Source' WHERE seq = 3;");
    auto loaded = load_transcript_timing_anchors("42");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    // A set name other than the exact source name reads as the translation set. Sequence number 3
    // on the next line confirms that this is the former source row.
    EXPECT_EQ(loaded->front().segmentation, SegmentationMode::Translation);  // "Source" sorts first
    EXPECT_EQ(loaded->front().seq, 3u);

    // One unreadable row fails the whole load, even though the other row is still good.
    exec(c, "UPDATE transcript_timing_anchors SET anchors = '{not json' WHERE seq = 1;");
    auto broken = load_transcript_timing_anchors("42");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("decode transcript timing anchors: ")) << broken.error();

    // Saving an empty list clears the meeting's anchors.
    ASSERT_TRUE(save_transcript_timing_anchors_on(c, "42", {}).has_value());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM transcript_timing_anchors"), 0);
}

// Materialising compares the shown speaker of each turn before and after, and writes the turns
// where it differs. The shown speaker is the manual one if present, otherwise the automatic one.
TEST_F(SpeakerStateTest, MaterialisationWritesOnlyTurnsWhoseShownSpeakerChanged) {
    struct Case {
        std::string name;
        std::optional<SpeakerOverrideSnapshot> stored;  // saved without touching the turns
        SpeakerOverrideSnapshot next;
        std::vector<std::string> keys;
        std::int64_t version;
    };
    // save_speaker_overrides_on leaves the turns at "live", so a "live" in the expected keys means
    // that materialising did not write that turn. With base stored and turn 1 going from "B" to
    // "C", the result is "0live", "1C".
    const auto base = overrides(1, {{0, "A"}, {1, "B"}});
    const Case cases[] = {
        {"no stored overrides: every attributed turn", std::nullopt, base, {"0A", "1B", "2live"}, 1},
        {"manual override naming the automatic speaker",
         base,
         overrides(2, {{0, "A"}, {1, "B"}}, {{0, "A"}}),
         {"0live", "1live", "2live"},
         2},
        {"automatic speaker changed on one turn",
         base,
         overrides(2, {{0, "A"}, {1, "C"}}),
         {"0live", "1C", "2live"},
         2},
        {"stale version", overrides(5, {{0, "A"}}), overrides(4, {{0, "X"}, {1, "Y"}}), {"0live", "1live", "2live"}, 5},
    };
    int meeting = 0;
    for (const auto& the : cases) {
        SCOPED_TRACE(the.name);
        // A new meeting for each case, so that no turns or overrides carry over.
        const std::string id = std::to_string(++meeting);
        add_meeting(id);
        if (the.stored) {
            auto c = conn();
            ASSERT_EQ(save_speaker_overrides_on(c, id, *the.stored), true);
        }
        auto saved = save_and_materialize_speaker_overrides(id, the.next);
        // The stale case passes here too: it is a success that changes neither the turns nor the
        // stored version 5.
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(keys(id), the.keys);
        EXPECT_EQ(stored_override_version(id), the.version);
    }
}

TEST_F(SpeakerStateTest, ManualOverrideIsWrittenAndUndoneOnItsTurnOnly) {
    add_meeting("42");
    ASSERT_TRUE(save_and_materialize_speaker_overrides("42", overrides(1, {{0, "A"}, {1, "B"}})).has_value());
    ASSERT_TRUE(
        save_and_materialize_speaker_overrides("42", overrides(2, {{0, "A"}, {1, "B"}}, {{1, "C"}})).has_value());
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0A", "1C", "2live"}));

    // Another writer touches turn 0; only the turn whose shown speaker changes back is written.
    auto c = conn();
    // The "edited" key is a marker: it would be overwritten if turn 0 were written again.
    exec(c, "UPDATE turns SET speaker_key = 'edited' WHERE seq = 0 AND segmentation = 'translation';");
    // Without the manual override turn 1 goes from "C" back to the automatic "B", while turn 0 is
    // "A" before and after and so keeps its marker.
    ASSERT_TRUE(save_and_materialize_speaker_overrides("42", overrides(3, {{0, "A"}, {1, "B"}})).has_value());
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0edited", "1B", "2live"}));
}

TEST_F(SpeakerStateTest, PreviousSnapshotThatDoesNotBuildCountsAsNone) {
    add_meeting("42");
    auto c = conn();
    // The previous snapshot overrides turn 1 without an automatic attribution there, so no layer
    // can be built from it. Had it counted, both turns would show the same speaker before and
    // after and stay "live"; treated as none, both are written.
    auto done = materialize_speaker_override_display_diff_on(c, 42, overrides(2, {{0, "A"}, {1, "B"}}),
                                                             overrides(1, {{0, "A"}}, {{1, "B"}}));  // no automatic 1
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0A", "1B", "2live"}));

    // The new snapshot gets no such leniency: if it does not build, the call fails.
    EXPECT_EQ(materialize_speaker_override_display_diff_on(c, 42, overrides(3, {}, {{0, "A"}}), std::nullopt),
              err("validate speaker overrides: NoAutomaticAttribution"));
}

TEST_F(SpeakerStateTest, FailedMaterialisationStoresNothing) {
    add_meeting("42");
    {
        auto c = conn();
        ASSERT_EQ(save_speaker_overrides_on(c, "42", overrides(1, {{0, "A"}})), true);
        // The trigger aborts the write to turn 1. Turn 0 also changes, from "A" to "B", so it
        // would show a partial write if the update were not undone as a whole.
        exec(c,
             "CREATE TRIGGER lock_turn BEFORE UPDATE OF speaker_key ON turns WHEN NEW.seq = 1 "
             "BEGIN SELECT RAISE(ABORT, 'turn 1 is locked'); END;");
    }
    EXPECT_EQ(save_and_materialize_speaker_overrides("42", overrides(2, {{0, "B"}, {1, "B"}})),
              err("materialize speaker override: turn 1 is locked"));
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0live", "1live", "2live"}));
    // The override row was part of the same unit of work, so version 2 is gone along with the turn
    // updates.
    EXPECT_EQ(stored_override_version("42"), 1);

    // A stored text that no longer decodes stops the save before anything is written.
    auto c = conn();
    // The array is valid JSON of the wrong shape. The version column still says 1, so version 3
    // would pass the guard, and the failure comes from decoding the previous snapshot needed for
    // the comparison.
    exec(c, "UPDATE speaker_overrides SET data = '[]';");
    auto saved = save_and_materialize_speaker_overrides("42", overrides(3, {{0, "C"}}));
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("decode speaker overrides: ")) << saved.error();
    EXPECT_EQ(stored_override_version("42"), 1);
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0live", "1live", "2live"}));
}

TEST_F(SpeakerStateTest, DisplayNameWriteMarksTheRowAndRaisesTheRoster) {
    auto c = conn();
    exec(c,
         "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at, "
         "updated_at) VALUES (42, 'spk-1', 'A', 'Speaker A', 'peer', 0, 0, 0, 0, 0);");
    // Read after the insert and used as the baseline, so the test does not depend on what the
    // insert itself does to the roster version.
    const auto before = load_speaker_roster_version_on(c, "42");
    ASSERT_TRUE(before.has_value()) << before.error();

    // A label that matches no speaker is a success without effect, so the roster version must not
    // move.
    ASSERT_TRUE(write_speaker_display_on(c, "42", "Z", "Nobody").has_value());
    EXPECT_EQ(load_speaker_roster_version_on(c, "42"), *before);

    ASSERT_TRUE(write_speaker_display_on(c, "42", "A", "Ada").has_value());
    EXPECT_EQ(text(c, "SELECT name FROM speakers WHERE label = 'A'"), "Ada");
    // The flag records that the name was set through this call, in contrast to the "Speaker A"
    // inserted above.
    EXPECT_EQ(scalar(c, "SELECT display_name_user_set FROM speakers WHERE label = 'A'"), 1);
    EXPECT_EQ(load_speaker_roster_version_on(c, "42"), *before + 1);
}

}  // namespace
}  // namespace halvet::db
