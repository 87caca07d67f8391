// Meeting rows, the list load and its repairs, turns, tags, search text, peaks, chat, speakers and voiceprints
// against real database files.
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/db.h"
#include "app/core/store/peaks.h"
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/store/voiceprints.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::db {
namespace {

// Runs the store's loaders and writers against a database and checks both what they return and
// what the rows then hold. Raw SQL plants the states the writers would not produce, such as broken
// JSON, stale mirrors and triggers that make one statement fail. Looking at the rows matters
// because loading also writes: a list load adds missing tag links and search texts, and later
// checks build on that. The base fixture supplies the clock `m_now`, which the writers stamp into
// rows, and the log `m_log`, where skipped rows show up.
class StoreRowsTest : public test::StoreTest {
protected:
    // Inserts a meeting row the way the live session does and returns its id text.
    std::string add_session(const PersistedSession& record, std::int64_t created_at, std::string search_text = "") {
        // The row id is read from this same connection at the end, since SQLite keeps the last
        // inserted id per connection.
        auto c = conn();
        // Plain SQL is needed because `save_session` updates rows and does not create them. `?5`
        // fills both time columns. An empty search text, the default here, marks the row as one
        // for the list load to repair.
        auto done = execute(c,
                            "INSERT INTO sessions (title, date, data, search_text, created_at, updated_at) VALUES "
                            "(?1, ?2, ?3, ?4, ?5, ?5);",
                            record.title, record.date, json::write_compact(record), search_text, created_at);
        EXPECT_TRUE(done.has_value()) << done.error();
        return std::to_string(c.last_insert_rowid());
    }

    static PersistedSession record(std::string title, std::vector<std::string> tags = {}) {
        PersistedSession r;
        r.id = "0";
        r.title = std::move(title);
        r.date = "2024-05-01";
        r.tags = std::move(tags);
        return r;
    }

    struct BothLoads {
        std::vector<ListedSession> list;
        std::vector<PersistedSession> whole;
        // The number of warnings the list load logged, one for each row it refused.
        std::size_t skipped = 0;
    };
    // The list, then every whole record; both must skip the same rows with the same errors. The list goes first,
    // so that its repairs are the ones the whole load then sees.
    BothLoads load_list_then_whole() {
        auto list = load_session_list();
        EXPECT_TRUE(list.has_value()) << list.error();
        // The warnings are copied and the log cleared, so that what the second load logs can be
        // compared with them on its own.
        const auto list_warnings = m_log.formatted();
        m_log.clear();
        auto whole = load_sessions();
        EXPECT_TRUE(whole.has_value()) << whole.error();
        EXPECT_EQ(m_log.formatted(), list_warnings) << "the same rows skipped with the same errors";
        // A load that failed has nothing to move out, so the caller gets empty lists beside the
        // failure already reported.
        if (!list || !whole) {
            return {};
        }
        return {std::move(*list), std::move(*whole), list_warnings.size()};
    }

    static Turn turn(std::uint32_t seq, std::string key, std::uint32_t start, std::string source = "",
                     std::string target = "") {
        Turn t;
        t.seq = seq;
        t.speaker = std::move(key);
        t.start_sec = start;
        t.source_text = std::move(source);
        t.target_text = std::move(target);
        return t;
    }

    // Shortens each turn to its number and speaker, so turn 2 of speaker C reads `2C`, in the
    // order the store loads them.
    std::vector<std::string> turn_keys(const std::string& id, SegmentationMode set) {
        auto c = conn();
        auto turns = load_turns_on(c, id, set);
        EXPECT_TRUE(turns.has_value()) << turns.error();
        std::vector<std::string> out;
        for (const auto& t : *turns) {
            out.push_back(std::to_string(t.seq) + t.speaker);
        }
        return out;
    }
};

TEST_F(StoreRowsTest, LoadAndSaveOneMeeting) {
    std::string id = add_session(record("Kickoff"), 100);
    // An unused number and a text that is no number both mean that there is no such meeting;
    // neither is an error.
    for (const char* absent : {"999", "abc"}) {
        auto none = load_session(absent);
        ASSERT_TRUE(none.has_value()) << none.error();
        EXPECT_FALSE(none->has_value()) << absent;
    }

    auto loaded = load_session(id);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->id, id);  // the JSON said "0"

    PersistedSession edited = **loaded;
    edited.title = "ÉTÉ Review";
    edited.date = "2024-06-02";
    // Moved on from the creation time of 100, so the checks can tell a kept `created_at` from a
    // renewed `updated_at`.
    m_now = 1'800'000'000;
    ASSERT_TRUE(save_session(edited));
    auto c = conn();
    // The title and date columns are copies of values in the JSON, so a save has to bring them
    // along. The search text is rebuilt as well, with accented capitals lowered.
    EXPECT_EQ(text(c, "SELECT title || '|' || date FROM sessions WHERE id = " + id + ";"), "ÉTÉ Review|2024-06-02");
    EXPECT_EQ(scalar(c, "SELECT created_at FROM sessions WHERE id = " + id + ";"), 100);
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM sessions WHERE id = " + id + ";"), 1'800'000'000);
    EXPECT_EQ(get_search_text(id), "été review");

    // Saving an id without a row succeeds and inserts nothing, so a late save cannot bring back a
    // meeting that has been deleted.
    PersistedSession ghost = edited;
    ghost.id = "777";
    EXPECT_TRUE(save_session(ghost).has_value());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions;"), 1);
    EXPECT_FALSE(get_search_text("777").has_value());

    // Well-formed JSON that lacks required keys. Opening one meeting reports the decoding error
    // with its id, whereas the list skips such a row and logs it.
    exec(c, "UPDATE sessions SET data = '{\"id\":\"1\"}' WHERE id = " + id + ";");
    auto broken = load_session(id);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("decode session " + id + ": missing field")) << broken.error();
}

TEST_F(StoreRowsTest, ListLoadsNewestFirstAndRepairsOnce) {
    std::string older = add_session(record("Older", {"a", "b"}), 100);
    std::string broken = add_session(record("Broken"), 150);
    std::string newer = add_session(record("Newer", {"json-only"}), 200, "kept text");
    {
        auto c = conn();
        exec(c, "UPDATE sessions SET data = '{\"title\":' WHERE id = " + broken + ";");
    }
    // Creates the link row for the newest meeting. The call also rewrites the record's tags and
    // the search text, which is why both are put back below.
    ASSERT_TRUE(save_session_tags(newer, {{"Linked", "manual", 1.0f}}));
    {
        // save_session_tags mirrored "Linked"; put the stale mirror back to show the links win.
        auto c = conn();
        auto r = record("Newer", {"json-only"});
        ASSERT_TRUE(execute(c, "UPDATE sessions SET data = ?1, search_text = 'kept text' WHERE id = ?2;",
                            json::write_compact(r), sid_i64(newer)));
        PersistedSpeaker ann{"s1", "A", "Ann",        false,        "peer",       1,
                             1.0f, 1,   std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        // Saving speakers rebuilds the search text, so blanking it has to come afterwards;
        // otherwise the list load would find nothing to repair.
        ASSERT_TRUE(save_speakers(older, {ann}));
        ASSERT_TRUE(execute(c, "UPDATE sessions SET search_text = '' WHERE id = ?1;", sid_i64(older)));
        ASSERT_TRUE(replace_turn_sets_on(c, older,
                                         {TurnSet{SegmentationMode::Translation, {turn(0, "A", 0, "Hola", "Hello")}},
                                          TurnSet{SegmentationMode::Source, {turn(0, "A", 0, "Nur Quelle")}}},
                                         5));
    }

    auto list = load_sessions();
    ASSERT_TRUE(list.has_value()) << list.error();
    // Three rows were added and the one with cut-off JSON is left out without failing the load.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, newer);
    // This meeting has a link, so the link's name is used and the JSON's `json-only` is ignored.
    // The older meeting has no links and falls back to the names in its record.
    EXPECT_EQ((*list)[0].tags, std::vector<std::string>{"Linked"});
    EXPECT_EQ((*list)[1].id, older);
    EXPECT_EQ((*list)[1].tags, (std::vector<std::string>{"a", "b"}));
    for (const auto& listed : *list) {
        EXPECT_EQ(listed.search_text, "") << "the list leaves the search texts on disk";
    }
    auto w = m_log.formatted();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].starts_with("WARN spdlog: skip unreadable session row: ")) << w[0];

    // The repairs were written: links with source manual and confidence 1, and the search text.
    EXPECT_EQ(load_session_tags(older), (std::vector<PersistedTag>{{"a", "manual", 1.0f}, {"b", "manual", 1.0f}}));
    // The repaired text holds title, tags, speaker and the translation set's turn. The source
    // set's `Nur Quelle` stays out, as the record's priority is Translation.
    EXPECT_EQ(get_search_text(older), "older\na\nb\nann\nhola\nhello");
    // A text that is not empty is left alone, even where it no longer fits the tags.
    EXPECT_EQ(get_search_text(newer), "kept text");
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions;"), 3);  // the unreadable row stays
    // The first load has already written the links, so a second one must not add them again.
    auto again = load_sessions();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(load_session_tags(older)->size(), 2u);
}

// A record with products, beats and list flags; its text is the base of the broken rows below.
PersistedSession rich_record() {
    // The rows of the next test are made by replacing fragments of this record's JSON, such as the
    // quote's second 7, the confidence 0.9 and the beat's text. Changing one of these values means
    // changing the fragment that quotes it.
    PersistedSession r;
    r.id = "0";
    r.title = "Budget review";
    r.date = "2024-05-01";
    r.start = "09:30";
    r.end = "10:15";
    r.tags = {"json-only"};
    r.pinned = true;
    r.speaker_count = 3;
    r.cost_usd = 0.42f;
    r.duration_min = 45;
    r.mode = SessionMode::Presenter;
    r.products.tldr = {"We agreed on the rollout", "second line"};
    r.products.tag_matches = {{"Sales", true, 0.9f}};
    r.products.decisions = {{"Rollout starts in June", "Anna"}};
    r.products.quotes = {{"A", 7, "Hola", "Hello", true}};
    r.summary_beats = {{0, 300, "the plan"}};
    return r;
}

// Replaces the first match and reports a pattern that is absent, so a case cannot pass by testing
// the untouched text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(StoreRowsTest, ListEntriesMatchTheWholeRecordsAndSkipTheSameRows) {
    const std::string rich = json::write_compact(rich_record());
    // Only the required keys, as records were written before the optional ones existed; products in array form.
    const std::string legacy =
        R"({"id":"9","title":"Legacy","suggested_title":"","date":"2023-01-02","start":"08:00","end":"",)"
        R"("langs_peer":"中文","langs_self":"English","pinned":false,"tags":[],"speaker_count":1,"cost_usd":1,)"
        R"("words_peer":0,"words_self":0,"duration_min":0,"products":["T",["Legacy gist"]],"created_at":5})";
    // The list load has to refuse a row for a fault in a quote or a beat just as the load of whole
    // records does. `products not a record` keeps the JSON well formed: the old object moves under
    // an unknown key and products becomes a plain text, so its type alone is wrong. `syntax`
    // merely loses the closing brace.
    const struct {
        const char* name;
        std::string data;
        bool readable;
    } rows[] = {
        {"rich", rich, true},
        {"legacy", legacy, true},
        {"legacy without products' lines", replaced(legacy, R"(["T",["Legacy gist"]])", "{}"), true},
        {"unknown key", replaced(rich, R"("id":"0")", R"("later":{"x":[1]},"id":"0")"), true},
        {"syntax", rich.substr(0, rich.size() - 1), false},
        {"quote second as text", replaced(rich, R"("sec":7)", R"("sec":"7")"), false},
        {"tag confidence as text", replaced(rich, R"("confidence":0.9)", R"("confidence":"high")"), false},
        {"beat without text", replaced(rich, R"(,"text":"the plan")", ""), false},
        {"products not a record", replaced(rich, R"("products":{)", R"("products":"x","p":{)"), false},
        {"products array too long", replaced(legacy, R"(["T",)", R"(["T",[],[],[],[],[],[],[],[],[],{},)"), false},
        {"missing created_at", replaced(rich, R"("created_at":0,)", ""), false},
        {"missing pinned", replaced(rich, R"("pinned":true,)", ""), false},
        {"unknown mode", replaced(rich, R"("mode":"Presenter")", R"("mode":"Lecture")"), false},
        {"provider as number", replaced(rich, R"("record_provider":null)", R"("record_provider":5)"), false},
        {"negative word count", replaced(rich, R"("words_peer":0)", R"("words_peer":-1)"), false},
        // Rows are parsed into one kept document: a refused row leaves nothing behind for the next one.
        {"legacy after refused rows", replaced(legacy, R"("Legacy gist")", R"("Later gist")"), true},
    };
    std::vector<std::string> readable;
    // Counts down with each row, so newest first is the order of the table and the readable ids
    // can be compared without sorting.
    std::int64_t created = 1000;
    for (const auto& row : rows) {
        // The row starts out with a valid record that carries the case's name as its title; its
        // data is then overwritten with the text under test.
        std::string id = add_session(record(row.name), created--);
        auto c = conn();
        ASSERT_TRUE(execute(c, "UPDATE sessions SET data = ?1 WHERE id = ?2;", row.data, sid_i64(id)));
        // Confirms the table's verdict with the plain reader first, so a difference further down
        // points to the loaders and not to the text.
        EXPECT_EQ(json::read<PersistedSession>(row.data).has_value(), row.readable) << row.name;
        if (row.readable) {
            readable.push_back(id);
        }
    }

    auto [list, whole, skipped] = load_list_then_whole();
    // With 16 rows, of which 5 can be read, 11 must have been skipped.
    EXPECT_EQ(skipped, std::size(rows) - readable.size());

    ASSERT_EQ(list.size(), whole.size());
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ids.push_back(list[i].id);
        // The list entry is built without going through the whole record, so it is compared with
        // the entry derived from that record, and then once more as the row shown in the window.
        EXPECT_EQ(list[i], ListedSession::of(whole[i])) << whole[i].title;
        EXPECT_EQ(list::meeting_row(list[i], i18n::current_locale_code()),
                  list::meeting_row(whole[i], i18n::current_locale_code()));
    }
    EXPECT_EQ(ids, readable);
    ASSERT_GE(list.size(), 3u);
    // The snippet is the first summary line alone. The meeting whose products are empty gets an
    // empty snippet.
    EXPECT_EQ(list[0].snippet, "We agreed on the rollout");
    EXPECT_EQ(list[0].mode, SessionMode::Presenter);
    EXPECT_TRUE(list[0].pinned);
    EXPECT_EQ(list[1].snippet, "Legacy gist");
    EXPECT_EQ(list[2].snippet, "");

    // The list's repairs: links from the record's names, and a search text built from the whole record.
    EXPECT_EQ(load_session_tags(readable[0]), (std::vector<PersistedTag>{{"json-only", "manual", 1.0f}}));
    auto opened = load_session(readable[0]);
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    // The meeting has no speakers or turns, so the expected text comes from the record alone.
    EXPECT_EQ(get_search_text(readable[0]), build_search_text(**opened, {}, {}));
    // The decision's wording must be in the search text, which shows that the repair read the
    // products and not just the fields a list entry shows.
    EXPECT_NE(get_search_text(readable[0])->find("rollout starts in june"), std::string::npos);
}

TEST_F(StoreRowsTest, ListKeepsMeetingsOfTheSameSecondInIdOrder) {
    // An import or the demo meeting can create several meetings within one second.
    std::string first = add_session(record("First"), 50, "x");
    std::string later = add_session(record("Later"), 70, "x");
    std::string second = add_session(record("Second"), 50, "x");
    std::string third = add_session(record("Third"), 50, "x");
    auto list = load_sessions();
    ASSERT_TRUE(list.has_value()) << list.error();
    std::vector<std::string> ids;
    for (const auto& listed : *list) {
        ids.push_back(listed.id);
    }
    // The later second comes first. Within second 50 the lower id leads, which is the order of
    // insertion, although seconds themselves run downwards.
    EXPECT_EQ(ids, (std::vector<std::string>{later, first, second, third}));
}

// A list long enough to be read in stretches on several threads: one order across the stretches' edges (which fall
// inside seconds shared by several meetings), the same rows skipped as by the whole load, and the search text of
// meetings in every stretch repaired.
TEST_F(StoreRowsTest, ALongListReadInStretchesKeepsOneOrderAndItsRepairs) {
    // Since 37 and 4500 share no factor, `n * 37 % 4500` takes each value from 0 to 4499 once, and
    // dividing by 7 puts up to seven meetings into one second. For n = 1 that is 37 / 7 = 5, for n
    // = 3 it is 111 / 7 = 15, so neighbours by id lie far apart in time.
    constexpr int kMeetings = 4500;
    const std::string readable_text = json::write_compact(record("Long list"));
    struct Row {
        std::int64_t created_at;
        std::int64_t id;
        bool readable;
        // True for n = 3, 1103, 2203, 3303 and 4403. None of these is among the unreadable rows,
        // so each of them can be repaired.
        bool unsearchable;
    };
    std::vector<Row> rows;
    {
        auto c = conn();
        // One transaction around the inserts, as committing 4500 rows one at a time would be far
        // slower.
        auto txn = Transaction::begin(c, TransactionMode::Immediate);
        ASSERT_TRUE(txn.has_value()) << txn.error();
        for (int n = 0; n < kMeetings; ++n) {
            // Ids do not follow creation: the order is by second first, then by id.
            const Row row{(n * 37 % kMeetings) / 7, n + 1, n % 500 != 250, n % 1100 == 3};
            ASSERT_TRUE(execute(c,
                                "INSERT INTO sessions (id, title, date, data, search_text, created_at, updated_at) "
                                "VALUES (?1, 't', 'd', ?2, ?3, ?4, ?4);",
                                row.id, row.readable ? readable_text : std::string("{\"title\":"),
                                std::string(row.unsearchable ? "" : "x"), row.created_at));
            rows.push_back(row);
        }
        ASSERT_TRUE(txn->commit().has_value());
    }
    // Works out the expected order from the planted rows, independently of the store's queries:
    // newest second first and the lower id first within a second.
    std::ranges::sort(rows, [](const Row& a, const Row& b) {
        return a.created_at != b.created_at ? a.created_at > b.created_at : a.id < b.id;
    });
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        if (row.readable) {
            expected.push_back(std::to_string(row.id));
        }
    }

    auto [list, whole, skipped] = load_list_then_whole();
    // The unreadable rows are n = 250, 750 and so on up to 4250, nine in all.
    EXPECT_EQ(skipped, static_cast<std::size_t>(std::ranges::count(rows, false, &Row::readable)));
    std::vector<std::string> list_ids;
    for (const auto& listed : list) {
        list_ids.push_back(listed.id);
    }
    std::vector<std::string> whole_ids;
    for (const auto& loaded : whole) {
        whole_ids.push_back(loaded.id);
    }
    EXPECT_EQ(list_ids, expected);
    EXPECT_EQ(whole_ids, expected);
    for (const Row& row : rows) {
        // These rows were stored with an empty text, so any other value shows that the load filled
        // it in.
        if (row.unsearchable) {
            EXPECT_NE(get_search_text(std::to_string(row.id)), std::string()) << row.id;
        }
    }
}

TEST_F(StoreRowsTest, ListTagsKeepEachMeetingsLinkOrderAmongOtherMeetingsLinks) {
    // This meeting has links, so the name in its JSON must not appear in the result.
    const std::string a = add_session(record("A", {"stale"}), 100, "x");
    const std::string b = add_session(record("B"), 200, "x");
    const std::string unlinked = add_session(record("C", {"json-only"}), 300, "x");
    {
        auto c = conn();
        // The two meetings' links alternate, and neither meeting's names are in alphabetical
        // order. A reader that sorted by name, or put a link with the wrong meeting, would be
        // caught.
        const std::pair<std::string, std::string> links[] = {
            {a, "zeta"}, {b, "beta"}, {a, "alpha"}, {b, "alpha"}, {a, "mid"},
        };
        for (const auto& [id, name] : links) {
            auto tag = intern_tag(c, name, 1);
            ASSERT_TRUE(tag.has_value()) << tag.error();
            ASSERT_TRUE(execute(c,
                                "INSERT INTO session_tags (session_id, tag_id, source, confidence, created_at, "
                                "updated_at) VALUES (?1, ?2, 'manual', 1.0, 1, 1);",
                                sid_i64(id), *tag));
        }
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {unlinked, {"json-only"}}, {b, {"beta", "alpha"}}, {a, {"zeta", "alpha", "mid"}}};
    // Generic, because the two loads return different entry types that both have an id and tags.
    const auto ids_and_tags = [](const auto& entries) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& entry : entries) {
            out.emplace_back(entry.id, entry.tags);
        }
        return out;
    };
    auto list = load_session_list();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(ids_and_tags(*list), expected);
    // The first load has meanwhile written the missing link of the unlinked meeting. Reading it
    // from the link must give the same tags as reading it from the record did.
    auto whole = load_sessions();
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(ids_and_tags(*whole), expected);
    EXPECT_EQ(load_session_tags(unlinked), (std::vector<PersistedTag>{{"json-only", "manual", 1.0f}}));
}

TEST_F(StoreRowsTest, EmptyDatabaseListsNothing) {
    auto list = load_sessions();
    // No rows is a successful load with an empty list, not an error.
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_TRUE(list->empty());
}

TEST_F(StoreRowsTest, TurnSetsRoundTripInOrder) {
    std::string id = add_session(record("T"), 1);
    Turn full = turn(7, "B", 10, "src", "tgt");
    full.role = Role::Me;
    full.tts_sec = 12;
    full.dur_sec = 4;
    // An empty language code is a value of its own and has to come back as such, apart from NULL,
    // which is read as no code.
    full.lang_code = "";
    full.chapter_id = "c1";
    full.key = true;
    full.typed = true;
    // Given out of order on purpose. Loading sorts by start and then by number: turn 1 at second
    // 0, then turns 3 and 7, which share second 10.
    std::vector<Turn> translation = {turn(3, "A", 10), full, turn(1, "A", 0)};
    std::vector<Turn> source = {turn(7, "C", 2)};
    auto c = conn();
    ASSERT_TRUE(replace_turn_sets_on(
        c, id, {TurnSet{SegmentationMode::Translation, translation}, TurnSet{SegmentationMode::Source, source}}, 9));
    auto loaded = load_turns_on(c, id, SegmentationMode::Translation);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0], turn(1, "A", 0));
    EXPECT_EQ((*loaded)[1], turn(3, "A", 10));
    EXPECT_EQ((*loaded)[2], full);
    EXPECT_EQ(turn_keys(id, SegmentationMode::Source), std::vector<std::string>{"7C"});

    // Role texts are matched exactly, so `Me` with a capital is not recognised and reads as the
    // peer.
    exec(c, "UPDATE turns SET role = 'Me', lang_code = NULL WHERE seq = 7 AND segmentation = 'translation';");
    auto reread = load_turns_on(c, id, SegmentationMode::Translation);
    EXPECT_EQ((*reread)[2].role, Role::Peer);
    EXPECT_FALSE((*reread)[2].lang_code.has_value());

    // Replacing with empty sets removes the old turns of both sets and leaves no rows behind.
    ASSERT_TRUE(replace_turn_sets_on(
        c, id, {TurnSet{SegmentationMode::Translation, {}}, TurnSet{SegmentationMode::Source, {}}}, 9));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns;"), 0);
}

TEST_F(StoreRowsTest, RunTurnsAreTheSetsTurnsStartingWithinTheBoundsInLoadOrder) {
    const std::string id = add_session(record("T"), 1);
    const std::string other = add_session(record("U"), 2);
    auto c = conn();
    // Starts 10 and 20 are inside the bounds, 9 and 21 just outside. The source turn and the other
    // meeting's turn both start at 15, so they would slip in if the query forgot to filter by set
    // or by meeting.
    ASSERT_TRUE(replace_turn_sets_on(c, id,
                                     {TurnSet{SegmentationMode::Translation,
                                              {turn(5, "A", 9, "before"), turn(4, "B", 20, "last"),
                                               turn(3, "C", 10, "first"), turn(2, "B", 10), turn(6, "A", 21)}},
                                      TurnSet{SegmentationMode::Source, {turn(1, "S", 15)}}},
                                     9));
    ASSERT_TRUE(replace_turn_sets_on(
        c, other, {TurnSet{SegmentationMode::Translation, {turn(1, "X", 15)}}, TurnSet{SegmentationMode::Source, {}}},
        9));
    auto loaded = load_run_turns_on(c, id, SegmentationMode::Translation, 10, 20);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    std::vector<std::string> rows;
    std::ranges::transform(*loaded, std::back_inserter(rows), [](const windows::shared::RunTurn& t) {
        return std::to_string(t.seq) + "@" + std::to_string(t.time) + t.label;
    });
    // Turns 2 and 3 share second 10 and are ordered by number, although they were stored the other
    // way round.
    EXPECT_EQ(rows, (std::vector<std::string>{"2@10B", "3@10C", "4@20B"}));
    // The one source turn starts at 15, a second before the range, and an empty result is still a
    // success.
    auto none = load_run_turns_on(c, id, SegmentationMode::Source, 16, 30);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(StoreRowsTest, WritersRefuseNonCanonicalMeetingIds) {
    auto c = conn();
    // `007` would turn into the number 7, so accepting it would let a second spelling write to the
    // same meeting. The writers therefore compare the text and do not just parse it.
    for (std::string bad : {"", "0", "007", "abc"}) {
        SCOPED_TRACE(bad);
        auto turns = replace_turn_sets_on(
            c, bad, {TurnSet{SegmentationMode::Translation, {turn(0, "A", 0)}}, TurnSet{SegmentationMode::Source, {}}},
            1);
        ASSERT_FALSE(turns.has_value());
        EXPECT_EQ(turns.error(), "replace turns: invalid meeting id \"" + bad + "\"");
        EXPECT_FALSE(save_session_tags(bad, {{"x", "manual", 1.0f}}).has_value());
        EXPECT_FALSE(save_speakers(bad, {}).has_value());
        EXPECT_FALSE(save_peaks(bad, {0.5f}).has_value());
        EXPECT_FALSE(insert_message(bad, 1, "user", "hi").has_value());
    }
    // Refusing is not enough: no row may have been written before the refusal. `tags` is listed
    // because saving a tag link also creates the tag's own row.
    for (const char* table : {"turns", "session_tags", "tags", "speakers", "recordings", "chat_messages"}) {
        EXPECT_EQ(scalar(c, std::string("SELECT COUNT(*) FROM ") + table + ";"), 0) << table;
    }
}

TEST_F(StoreRowsTest, RunMovesChangeBothSetsTogetherOrNotAtAll) {
    std::string id = add_session(record("T"), 1);
    // Puts both sets back to the same start, as each move below changes the stored turns.
    auto reset = [&] {
        auto c = conn();
        ASSERT_TRUE(replace_turn_sets_on(
            c, id,
            {TurnSet{SegmentationMode::Translation,
                     {turn(1, "A", 0), turn(2, "A", 10), turn(3, "B", 20), turn(4, "A", 30)}},
             TurnSet{SegmentationMode::Source, {turn(1, "A", 0), turn(2, "A", 9), turn(3, "A", 25), turn(4, "A", 40)}}},
            1));
    };
    reset();
    // The set the user acted on moves by turn number, the other one by start time. In the
    // translation set 2 and 4 go to C, while 3 stays because it belongs to B. In the source set
    // the starts 9 and 25 lie within 9 to 30, and 0 and 40 do not.
    ASSERT_TRUE(reassign_turns_split(id, "A", "C", SegmentationMode::Translation, {2, 3, 4}, 9, 30));
    EXPECT_EQ(turn_keys(id, SegmentationMode::Translation), (std::vector<std::string>{"1A", "2C", "3B", "4C"}));
    EXPECT_EQ(turn_keys(id, SegmentationMode::Source), (std::vector<std::string>{"1A", "2C", "3C", "4A"}));

    reset();
    // With no numbers the source set stays as it is, while the translation set still moves by
    // time: the starts 0 and 10 are both included.
    ASSERT_TRUE(reassign_turns_split(id, "A", "C", SegmentationMode::Source, {}, 0, 10));
    EXPECT_EQ(turn_keys(id, SegmentationMode::Translation), (std::vector<std::string>{"1C", "2C", "3B", "4A"}));
    EXPECT_EQ(turn_keys(id, SegmentationMode::Source), (std::vector<std::string>{"1A", "2A", "3A", "4A"}));

    // The second statement fails: the first one's change is rolled back with it.
    reset();
    {
        auto c = conn();
        exec(c,
             "CREATE TRIGGER block BEFORE UPDATE ON turns WHEN NEW.segmentation = 'source' "
             "BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
    }
    // The translation set is changed first and the source set second, so the trigger lets the
    // first statement through and stops the second.
    auto failed = reassign_turns_split(id, "A", "C", SegmentationMode::Translation, {1, 2}, 0, 100);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "reassign turns split (other): blocked");
    EXPECT_EQ(turn_keys(id, SegmentationMode::Translation), (std::vector<std::string>{"1A", "2A", "3B", "4A"}));

    // The trigger is still in place, but after the reset the source set has no turns of B. No
    // source row is updated, so nothing fires it.
    ASSERT_TRUE(reassign_turns(id, "B", "D"));
    // A speaker without turns is no error; nothing moves.
    ASSERT_TRUE(reassign_turns(id, "nobody", "D"));
    EXPECT_EQ(turn_keys(id, SegmentationMode::Translation), (std::vector<std::string>{"1A", "2A", "3D", "4A"}));
}

TEST_F(StoreRowsTest, TagNormalFormsAndAllOrNothingSaves) {
    // Outer blanks are dropped, including the ideographic space and the no-break space, and so is
    // each leading `#`. A lone `#` leaves an empty name.
    const std::pair<const char*, const char*> forms[] = {
        {"#Sales", "Sales"}, {" # Sales ", "Sales"},        {"Sales", "Sales"}, {"##x", "x"},
        {"#", ""},           {"\u3000#見積\u00a0", "見積"},
    };
    for (const auto& [in, want] : forms) {
        EXPECT_EQ(normalize_tag_name(in), want) << in;
    }

    std::string id = add_session(record("Deal", {"old"}), 1);
    // Adopting "#Sales" beside "Sales": one link, the first one given, instead of a failing save.
    ASSERT_TRUE(save_session_tags(
        id, {{"Sales", "manual", 1.0f}, {"#Sales", "ai_matched", 0.6f}, {"Ops", "ai_matched", 0.85f}}));
    auto tags = load_session_tags(id);
    ASSERT_TRUE(tags.has_value()) << tags.error();
    // The two spellings meet in one link, and the first one's manual source and confidence of 1.0
    // are kept over the second one's 0.6.
    EXPECT_EQ(*tags, (std::vector<PersistedTag>{{"Sales", "manual", 1.0f}, {"Ops", "ai_matched", 0.85f}}));
    // The names in the record's JSON follow the links, so both places tell the same story after a
    // save.
    EXPECT_EQ(load_session(id).value()->tags, (std::vector<std::string>{"Sales", "Ops"}));
    EXPECT_EQ(get_search_text(id), "deal\nsales\nops");

    // A record saved with other tag names moves the links with it: kept names keep their provenance, new ones
    // are manual, and names sharing a normal form are linked once.
    PersistedSession edited = *load_session(id).value();
    edited.tags = {"Ops", "New", "#Ops"};
    ASSERT_TRUE(save_session(edited));
    EXPECT_EQ(load_session_tags(id).value(),
              (std::vector<PersistedTag>{{"Ops", "ai_matched", 0.85f}, {"New", "manual", 1.0f}}));
    // The record was handed over with three names, yet the stored JSON has two: `#Ops` was folded
    // into `Ops` there as well as in the links.
    EXPECT_EQ(load_session(id).value()->tags, (std::vector<std::string>{"Ops", "New"}));
    EXPECT_EQ(get_search_text(id), "deal\nops\nnew");
    // Returns to two known links, which the failing save below must leave untouched.
    ASSERT_TRUE(save_session_tags(id, {{"Sales", "manual", 1.0f}, {"Ops", "ai_matched", 0.85f}}));

    // A failing link insert leaves links, mirror and search text as they were.
    {
        auto c = conn();
        exec(c,
             "CREATE TRIGGER block BEFORE INSERT ON session_tags WHEN NEW.source = 'bad' "
             "BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
    }
    // The first tag goes in without trouble and the second one hits the trigger, so there is
    // finished work to undo.
    auto failed = save_session_tags(id, {{"Fresh", "manual", 1.0f}, {"Worse", "bad", 1.0f}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "insert session tag Worse: blocked");
    EXPECT_EQ(load_session_tags(id)->size(), 2u);
    auto library = load_tag_library();
    ASSERT_TRUE(library.has_value());
    for (const auto& [name, uses] : *library) {
        EXPECT_NE(name, "Fresh");  // the interned row rolled back with the save
    }

    // An empty list is a valid save that removes the links and empties the names in the JSON.
    ASSERT_TRUE(save_session_tags(id, {}));
    EXPECT_TRUE(load_session_tags(id)->empty());
    auto c = conn();
    EXPECT_EQ(text(c, "SELECT json_extract(data, '$.tags') FROM sessions WHERE id = " + id + ";"), "[]");
    auto after = load_tag_library();
    // Tags stay in the library with no uses after their last link is gone. `old` is missing
    // because it stood in the first record's JSON and was replaced before any load turned it into
    // a link.
    EXPECT_EQ(*after, (std::vector<std::pair<std::string, std::uint32_t>>{{"Sales", 0}, {"Ops", 0}, {"New", 0}}));
}

TEST_F(StoreRowsTest, SearchTextEntriesAndCaseMapping) {
    PersistedSession r = record("");
    // The record has a date, but without a title, tags or other text the search text is empty.
    EXPECT_EQ(build_search_text(r, {}, {}), "");
    r.title = "Weekly Sync";
    EXPECT_EQ(build_search_text(r, {}, {}), "weekly sync");

    r.title = "A";
    // Speaker names come before the turns. An empty source text still takes its line, hence the
    // two line breaks before `hello`.
    EXPECT_EQ(build_search_text(r, {turn(0, "A", 0, "", "Hello")}, {"Bob"}), "a\nbob\n\nhello");

    // Lowering must handle more than ASCII: the accented capitals, and the Greek word's last
    // sigma, which takes its word-final form.
    r.title = "ÉTÉ ΟΔΟΣ";
    r.tags = {"Tag"};
    r.products.tldr = std::vector<std::string>{"TL"};
    r.products.next_steps = std::vector<std::string>{"Next"};
    // The task's text and its empty second field each take a line, while `Friday` is left out.
    // Likewise the quote below adds its two texts but not its speaker.
    r.products.actions = std::vector<ProductAction>{{"Send Deck", "", "Friday", false}};
    r.products.decisions = std::vector<ProductDecision>{{"Go", "Ann"}};
    r.products.quotes = std::vector<ProductQuote>{{"Quoted Speaker", 1, "Src", "Tgt", true}};
    r.products.entities = ProductEntities{{"P"}, {"O"}, {"Pl"}, {"N"}};
    r.products.chapters = std::vector<ProductChapter>{{"Chap", 0}};
    // Neither this title nor the suggested one appears in the expected text; the meeting's own
    // title stands for it.
    r.products.title = "Product Title";
    r.suggested_title = "Suggested";
    EXPECT_EQ(build_search_text(r, {turn(0, "A", 0, "S1", "T1")}, {"Name"}),
              "été οδος\ntag\ntl\nnext\nsend deck\n\ngo\nann\nsrc\ntgt\np\no\npl\nn\nchap\nname\ns1\nt1");
}

TEST_F(StoreRowsTest, SpeakersRoundTripAndBumpTheRoster) {
    std::string id = add_session(record("Meet"), 1);
    // Stored out of key order on purpose: loading sorts by key, whereas the search text lists the
    // names in the order given here, with an empty line for the one without a name.
    std::vector<PersistedSpeaker> roster = {
        {"s-b", "B", "Bea", true, "peer", 2, 0.25f, 2, 7, "auto", "she said", "s-a"},
        {"s-aa", "AA", "", false, "Me", 1, 0.5f, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"mic-", "A", "Ann", false, "me", 3, 0.25f, 1, std::nullopt, "manual", std::nullopt, std::nullopt},
        {"mic", "我", "我", false, "me", 0, 0.0f, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    ASSERT_TRUE(save_speakers(id, roster));
    auto loaded = load_speakers(id);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    std::vector<std::string> keys;
    for (const auto& s : *loaded) {
        keys.push_back(s.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "AA", "B", "我"}));
    EXPECT_EQ((*loaded)[2], roster[0]);
    EXPECT_EQ(get_search_text(id), "meet\nbea\n\nann\n我");

    Speaker mic = speaker_to_model((*loaded)[0]);
    // The microphone speaker is recognised by the prefix `mic-` in its id. The last entry, whose
    // id is `mic` without the dash, does not count, even though its role is the same.
    EXPECT_TRUE(mic.is_mic);
    EXPECT_EQ(mic.role, Role::Me);
    EXPECT_FALSE(speaker_to_model((*loaded)[3]).is_mic);
    EXPECT_EQ(speaker_to_model((*loaded)[1]).role, Role::Peer);  // "Me"

    auto c = conn();
    // The version grows with the rows written and not once per save. Four new speakers give 4;
    // saving again replaces them, and four removals with four inserts bring it to 12.
    EXPECT_EQ(scalar(c, "SELECT version FROM speaker_roster_versions WHERE session_id = " + id + ";"), 4);
    ASSERT_TRUE(save_speakers(id, roster));
    EXPECT_EQ(scalar(c, "SELECT version FROM speaker_roster_versions WHERE session_id = " + id + ";"), 12);
    ASSERT_TRUE(save_speakers(id, {}));
    EXPECT_TRUE(load_speakers(id)->empty());
    // Without speakers the names leave the search text and the title remains.
    EXPECT_EQ(get_search_text(id), "meet");
}

TEST_F(StoreRowsTest, CrossMeetingNamesAndPersons) {
    auto c = conn();
    // The last column is the linked person, and a null pointer means none. A name equal to the
    // speaker's own label, the two generic Chinese names and the empty name are not people's names
    // and are dropped.
    const char* rows[][4] = {
        {"1", "A", "  Ann ", nullptr}, {"1", "B", "B", nullptr},   {"1", "C", "发言人 C", nullptr},
        {"1", "D", "我", nullptr},     {"1", "E", "Ann", nullptr}, {"1", "F", "Ann", "5"},
        {"2", "A", "", nullptr},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(execute(c,
                            "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, "
                            "person_id, created_at, updated_at) VALUES (?1, 's', ?2, ?3, 'peer', 0, 0, 0, ?4, 0, 0);",
                            std::string(r[0]), std::string(r[1]), std::string(r[2]),
                            r[3] ? std::optional<std::int64_t>(std::stoll(r[3])) : std::nullopt));
    }
    exec(c, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (5, ' Ann ', 0, 0);");
    auto names = load_all_speaker_names();
    ASSERT_TRUE(names.has_value()) << names.error();
    // Names are trimmed and repeated ones merged, so speakers A and E give one Ann. The Ann linked
    // to person 5 stays separate, as the link is part of who she is. Meeting 2 has no usable name
    // and does not appear at all.
    EXPECT_EQ(*names,
              (std::map<std::string, std::vector<SessionParticipant>>{{"1", {{"Ann", std::nullopt}, {"Ann", 5}}}}));
    // The names of known persons are returned as stored, with their blanks, unlike the names of
    // the meetings' speakers.
    EXPECT_EQ(load_person_names(), (std::map<std::int64_t, std::string>{{5, " Ann "}}));
}

TEST_F(StoreRowsTest, PeaksStoreExactFloats) {
    // A meeting without a recording row has no peaks, which is not an error.
    EXPECT_EQ(load_peaks("5"), std::vector<float>{});
    ASSERT_TRUE(save_peaks("5", {0.0f, 0.5f, 1.0f}));
    auto c = conn();
    // Whole numbers keep their `.0`, so the stored text shows them as floats.
    EXPECT_EQ(text(c, "SELECT peaks FROM recordings;"), "[0.0,0.5,1.0]");
    m_now = 1'900'000'000;
    // Values with no exact decimal form or a very small size; the written text has to carry enough
    // digits to read back as the very same float.
    const std::vector<float> odd = {0.1f, 1e-7f, 0.33333334f};
    ASSERT_TRUE(save_peaks("5", odd));
    EXPECT_EQ(load_peaks("5"), odd);
    // The second save updated the row in place: the creation time is still the fixture's first
    // clock value, and the update time is the new one.
    EXPECT_EQ(scalar(c, "SELECT created_at FROM recordings;"), 1'700'000'000);
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM recordings;"), 1'900'000'000);
    ASSERT_TRUE(save_peaks("5", {}));
    EXPECT_EQ(text(c, "SELECT peaks FROM recordings;"), "[]");
    // Damaged text reads as no peaks, so a broken waveform does not turn into a failing load.
    exec(c, "UPDATE recordings SET peaks = 'not json';");
    EXPECT_EQ(load_peaks("5"), std::vector<float>{});
}

TEST_F(StoreRowsTest, ChatThreadsMessagesAndSuggestions) {
    auto c = conn();
    exec(c,
         "INSERT INTO chat_threads (id, session_id, title, created_at, updated_at) VALUES "
         "(1, -1, 'first', 10, 10), (2, -1, 'second', 20, 20), (3, 42, 'other scope', 30, 30);");
    auto threads = load_threads("-1");
    ASSERT_TRUE(threads.has_value()) << threads.error();
    // The thread of meeting 42 is left out, although it is the newest, because threads are listed
    // per scope. Within the scope the one touched last comes first.
    EXPECT_EQ(*threads, (std::vector<PersistedChatThread>{{"2", "second", 20}, {"1", "first", 10}}));

    m_now = 100;
    ASSERT_TRUE(rename_thread(1, "renamed"));
    // Renaming also touches the thread, which moves it from the last place to the first.
    EXPECT_EQ(load_threads("-1")->front(), (PersistedChatThread{"1", "renamed", 100}));
    m_now = 200;
    // Storing no suggestions writes an empty JSON list and counts as a change too, so thread 2
    // takes the lead again.
    ASSERT_TRUE(save_suggestions(2, {}));
    EXPECT_EQ(load_threads("-1")->front().id, "2");
    EXPECT_EQ(text(c, "SELECT suggestions FROM chat_threads WHERE id = 2;"), "[]");
    ASSERT_TRUE(save_suggestions(2, {"Why?", "say \"more\""}));
    EXPECT_EQ(text(c, "SELECT suggestions FROM chat_threads WHERE id = 2;"), R"(["Why?","say \"more\""])");

    auto message = insert_message("-1", 2, "assistant", "");
    ASSERT_TRUE(message.has_value()) << message.error();
    // A message starts out with an empty JSON list of citations, so that column can be read before
    // the answer has any.
    EXPECT_EQ(text(c, "SELECT citations FROM chat_messages WHERE id = " + std::to_string(*message) + ";"), "[]");
    ASSERT_TRUE(update_message(*message, "answer", {{1, "A", 2, "line\nbreak", "src", "42", "T"}}));
    auto stored = text(c, "SELECT citations FROM chat_messages WHERE id = " + std::to_string(*message) + ";");
    EXPECT_EQ(json::read<std::vector<PersistedCitation>>(stored),
              (std::vector<PersistedCitation>{{1, "A", 2, "line\nbreak", "src", "42", "T"}}));
    // An update replaces the citations as a whole; passing none clears those stored before.
    ASSERT_TRUE(update_message(*message, "answer", {}));
    EXPECT_EQ(text(c, "SELECT citations FROM chat_messages WHERE id = " + std::to_string(*message) + ";"), "[]");

    // Gives thread 1 a message, so the checks after the deletion can show that another thread's
    // rows survive.
    ASSERT_TRUE(insert_message("-1", 1, "user", "q").has_value());
    exec(c,
         "INSERT INTO chat_qa (session_id, thread_id, question, created_at, updated_at) VALUES (-1, 2, 'q', 0, 0), "
         "(-1, 1, 'q', 0, 0);");
    ASSERT_TRUE(delete_thread(2));
    // Deleting a thread that does not exist succeeds and changes nothing.
    ASSERT_TRUE(delete_thread(99));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages WHERE thread_id = 2;"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_qa WHERE thread_id = 2;"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages WHERE thread_id = 1;"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_qa WHERE thread_id = 1;"), 1);
    EXPECT_EQ(load_threads("-1")->size(), 1u);
}

// A question's rows are written together, yet a step that fails is dropped on its own as when it runs alone: the
// others are still stored, and the thread list read after the rename sees it.
TEST_F(StoreRowsTest, AQuestionsRowsAreStoredTogetherAndAFailedStepIsDroppedAlone) {
    struct Case {
        const char* name;
        const char* blocker;  // a trigger that fails one step
        std::optional<std::string_view> title;
        std::vector<std::string> rows;  // role:text of thread 2, in order
        const char* listed;             // id:title of each listed thread
        // The update time thread 2 should end with. It is 100 in each case, since the thread is
        // touched even when the rename or the placeholder fails.
        std::int64_t touched;
        bool placeholder;
    };
    // The rename's trigger watches the title column alone, so the later touch of the update time
    // gets past it. With the rename gone, thread 2 still has time 20 when the list is read and so
    // stands behind thread 1, whose time is 50.
    const Case cases[] = {
        {"first question", "", "Budget", {"user:Budget?", "assistant:"}, "2:Budget 1:first", 100, true},
        {"later question", "", std::nullopt, {"user:Budget?", "assistant:"}, "", 100, true},
        {"rename fails",
         "CREATE TRIGGER block BEFORE UPDATE OF title ON chat_threads BEGIN SELECT RAISE(ABORT, 'x'); END;",
         "Budget",
         {"user:Budget?", "assistant:"},
         "1:first 2:second",  // read before the touch
         100,
         true},
        {"placeholder fails",
         "CREATE TRIGGER block BEFORE INSERT ON chat_messages WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, "
         "'x'); END;",
         "Budget",
         {"user:Budget?"},
         "2:Budget 1:first",
         100,
         false},
    };
    auto c = conn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The threads are made anew with the same ids and times, so one case's rename or touch
        // cannot change the order in the next.
        exec(c, "DROP TRIGGER IF EXISTS block; DELETE FROM chat_messages; DELETE FROM chat_threads;");
        exec(c,
             "INSERT INTO chat_threads (id, session_id, title, created_at, updated_at) VALUES "
             "(1, -1, 'first', 10, 50), (2, -1, 'second', 20, 20);");
        if (*k.blocker != '\0') {
            exec(c, k.blocker);
        }
        m_now = 100;
        StoredQuestion stored = store_question("-1", 2, "Budget?", k.title);
        // The thread list is read only along with a rename. Without a title the outer optional is
        // empty, which is different from a list that was read and failed.
        ASSERT_EQ(stored.threads.has_value(), k.title.has_value());
        if (stored.threads) {
            ASSERT_TRUE(stored.threads->has_value()) << stored.threads->error();
            std::string listed;
            for (const PersistedChatThread& t : **stored.threads) {
                listed += (listed.empty() ? "" : " ") + t.id + ":" + t.title;
            }
            EXPECT_EQ(listed, k.listed);
        }
        std::vector<std::string> rows;
        auto stmt = c.prepare("SELECT role || ':' || text, id FROM chat_messages WHERE thread_id = 2 ORDER BY id;");
        ASSERT_TRUE(stmt.has_value());
        // Ends as the highest message id of the thread. The placeholder is stored after the
        // question, so this must be the id that was handed back.
        std::optional<std::int64_t> last_id;
        ASSERT_TRUE(stmt->each([&] {
            rows.push_back(stmt->column_text(0));
            last_id = stmt->column_int64(1);
        }));
        EXPECT_EQ(rows, k.rows);
        EXPECT_EQ(stored.placeholder_id.has_value(), k.placeholder);
        if (k.placeholder) {
            EXPECT_EQ(stored.placeholder_id, last_id);
        }
        EXPECT_EQ(scalar(c, "SELECT updated_at FROM chat_threads WHERE id = 2;"), k.touched);
    }

    // A scope that cannot be stored refuses both messages; the thread is still named and touched.
    exec(c, "DROP TRIGGER block; DELETE FROM chat_messages;");
    m_now = 300;
    // Thread 1 exists, so the scope text alone is at fault: `007` is not a canonical id. The
    // rename and the touch go by the thread's number and are not held up by it.
    StoredQuestion refused = store_question("007", 1, "Why?", "Why");
    EXPECT_FALSE(refused.placeholder_id.has_value());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages;"), 0);
    EXPECT_EQ(text(c, "SELECT title || ':' || updated_at FROM chat_threads WHERE id = 1;"), "Why:300");
}

TEST_F(StoreRowsTest, VoiceprintEnrolmentRetentionAndRestore) {
    auto c = conn();
    exec(c, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (1, 'Ann', 0, 0), (2, 'Bob', 0, 0);");
    // Person 9 was not created, so the enrolment is refused and leaves no voiceprint row.
    auto missing = enroll_voiceprint_on(c, std::nullopt, 9, "{}", "mic", 2, "m");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("person 9 missing: ")) << missing.error();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM voiceprints;"), 0);

    std::vector<std::int64_t> ids;
    // Four prints for one person, with the second from another source and the third from another
    // model, to show that neither gets a quota of its own.
    for (std::int64_t t : {10, 20, 30, 40}) {
        m_now = t;
        auto id = enroll_voiceprint_on(c, std::nullopt, 1, R"({"emb":[1]})", t == 20 ? "mic" : "system", 1,
                                       t == 30 ? "other-model" : "m");
        ASSERT_TRUE(id.has_value()) << id.error();
        ids.push_back(*id);
    }
    // Three per person over every model and source: the one of time 10 is gone.
    EXPECT_EQ(text(c, "SELECT group_concat(updated_at) FROM (SELECT updated_at FROM voiceprints ORDER BY id);"),
              "20,30,40");
    // The stored JSON carries the row's own id and the person's name, both added by the enrolment;
    // the input had just the `emb` list.
    EXPECT_EQ(text(c, "SELECT speaker FROM voiceprints WHERE id = " + std::to_string(ids[3]) + ";"),
              R"({"emb":[1],"id":"vp-1-)" + std::to_string(ids[3]) + R"(","name":"Ann"})");
    auto seeds = load_voiceprints("m");
    ASSERT_TRUE(seeds.has_value());
    // Three prints are left, and the one of time 30 belongs to another model, which leaves two for
    // this one.
    ASSERT_EQ(seeds->size(), 2u);
    EXPECT_EQ(seeds->front().person_id, 1);
    EXPECT_TRUE(load_voiceprints("none")->empty());

    // Equal times: the lower id goes first.
    m_now = 50;
    // The text is not JSON, so no id or name can be written into it; it is stored as given and the
    // enrolment still succeeds.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(enroll_voiceprint_on(c, std::nullopt, 2, "not json", "mic", 1, "m"));
    }
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM voiceprints WHERE person_id = 2;"), 3);
    EXPECT_EQ(text(c, "SELECT DISTINCT speaker FROM voiceprints WHERE person_id = 2;"), "not json");
    // An id that is certainly in use, and by the other person, for the conflict at the end.
    auto lowest = scalar(c, "SELECT MIN(id) FROM voiceprints WHERE person_id = 2;");

    // Delete then restore under the old id; a taken id gets a fresh one and a warning.
    auto kept = load_full_voiceprint(1, ids[3]);
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    // Naming the wrong owner succeeds without deleting, so the result alone does not tell a caller
    // that a print is gone.
    ASSERT_TRUE(delete_voiceprint(2, ids[3]));  // wrong owner: nothing deleted
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM voiceprints WHERE person_id = 1;"), 3);
    ASSERT_TRUE(delete_voiceprint(1, ids[3]));
    EXPECT_FALSE(load_full_voiceprint(1, ids[3])->has_value());
    // Coming back under the old id keeps the id written inside the print's JSON true.
    EXPECT_EQ(restore_voiceprint(**kept), ids[3]);
    // The id belongs to one of Bob's prints. The restored print must not overwrite that row, so it
    // takes a new id and the clash is logged.
    auto again = restore_voiceprint(FullVoiceprintRow{lowest, 1, "{}", "mic", 1, "m"});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_NE(*again, lowest);
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings().back(), "restore_voiceprint: id " + std::to_string(lowest) +
                                     " unexpectedly taken (person 1) — falling back to a fresh autoincrement id");
}

}  // namespace
}  // namespace halvet::db
