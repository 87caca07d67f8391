// The search box's side of the main window against a real database: the debounced hits run, its selection, counts
// and meta hits, stale runs, the completions and the full-record jump to a hit.
#include "app/core/search/search_controller.h"
#include "app/core/store/speakers.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "base/rt/runtime.h"
#include "base/text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvet {
namespace {

using Strings = std::vector<std::string>;

// Runs the UI loop until `ready` holds; results come from runtime threads.
template <typename Pred>
bool pump_until(Pred ready) {
    // The deadline bounds the wait, so a result that never arrives ends in a false return, which
    // the callers assert on, rather than in a hung test.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return ready();
}

// Lets posted UI calls and newly started tasks run.
void settle() {
    // Work queued by a handler in one pass may need a later pass to run, hence the repeats. This
    // does not wait for a background thread to finish; pump_until with a visible result is for
    // that.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

Turn turn(std::uint32_t seq, std::string target, std::string source = {}) {
    Turn t;
    t.seq = seq;
    t.speaker = "A";
    t.start_sec = seq;
    t.target_text = std::move(target);
    t.source_text = std::move(source);
    return t;
}

std::vector<Turn> turns_saying(std::size_t count, const std::string& text) {
    std::vector<Turn> turns;
    for (std::size_t i = 0; i < count; ++i) {
        turns.push_back(turn(static_cast<std::uint32_t>(i), text + " " + std::to_string(i)));
    }
    return turns;
}

// What add() stores and lists. The search text is given separately from the turns, because that
// text and the title decide whether a meeting is selected, while turn hits come from the turn
// sets. A test can thus select a meeting that has no matching turn.
struct Meeting {
    std::string title;
    std::string search_text;
    std::vector<Turn> translation;
    std::vector<Turn> source;
    SessionProducts products;
    Strings tags;
    std::vector<PersistedSpeaker> speakers;
};

// Wires a real SearchController to fixture fields: the lists it reads are plain members, its time
// moves when a test advances m_clock, and the callbacks leave counters and lists behind for the
// checks. With m_hold set, background jobs are kept instead of run, so a test picks when and in
// what order they finish.
class SearchJobTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_search = std::make_unique<SearchController>(services());
    }

    void TearDown() override {
        // The controller goes before the store and the fields its services point into. A test may
        // already have reset it, since resetting an empty pointer does nothing.
        m_search.reset();
        StoreTest::TearDown();
    }

    // The callbacks capture the fixture and read its fields when called, so a test can change
    // m_priority or m_library after SetUp and the next view shows it. In return the controller
    // must not outlive the fixture.
    SearchServices services() {
        SearchServices s;
        s.window = [this] {
            return SearchWindowView{&m_records, &m_names, &m_persons, &m_map, &m_library, m_priority};
        };
        // The list's answer, read here at once.
        s.stored_text_matches = [this](const Strings& terms,
                                       std::move_only_function<void(const StoredTextMatches*)> ready) {
            ++m_text_lookups;
            std::unordered_map<std::string, std::string> titles;
            for (const PersistedSession& record : m_records) {
                titles.try_emplace(record.id, halvet::text::to_lower(record.title));
            }
            const auto matched = list::match_stored_texts([] { return db::open(); }, terms, titles);
            // The pointer refers to a local of this callback, so it is good for the length of this
            // call and no longer. A failed lookup is passed on as null rather than as an empty
            // match, so the two can be told apart.
            ready(matched ? &*matched : nullptr);
        };
        s.labels = [] {
            return speakers::SpeakerConsumerLabels{"multi", "overlap", "pending", "?", "unknown", " (old)", ", "};
        };
        s.run_background = [this](std::move_only_function<void()> job) {
            // Counted before the choice below, so held jobs count as started runs too. A held job
            // later runs on the test's own thread, when the test calls it.
            ++m_runs;
            if (m_hold) {
                m_held.push_back(std::move(job));
            } else {
                (void)rt::spawn_blocking(std::move(job));
            }
        };
        s.fr_seek = [this](float position_sec) { m_seeks.push_back(position_sec); };
        s.reset_view_filter = [this] { ++m_filter_resets; };
        s.redraw = [this] { ++m_redraws; };
        s.clock = &m_clock;
        return s;
    }

    // The meeting's row with its stored text; its id.
    static std::string insert_row(db::Connection& c, const PersistedSession& r, std::string_view search_text) {
        auto done = execute(c,
                            "INSERT INTO sessions (title, date, data, search_text, created_at, updated_at) VALUES "
                            "(?1, ?2, ?3, ?4, 1, 1);",
                            r.title, r.date, json::write_compact(r), search_text);
        EXPECT_TRUE(done.has_value()) << done.error();
        return std::to_string(c.last_insert_rowid());
    }

    // Stores the meeting (when `stored`) and lists it last.
    std::string add(Meeting m, bool stored = true) {
        PersistedSession r;
        r.title = m.title;
        r.date = "2026-12-12";
        r.tags = m.tags;
        r.products = m.products;
        if (stored) {
            auto c = conn();
            r.id = insert_row(c, r, "");
            const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, m.translation},
                                                     db::TurnSet{SegmentationMode::Source, m.source}};
            auto saved = db::replace_turn_sets_on(c, r.id, sets, 1);
            EXPECT_TRUE(saved.has_value()) << saved.error();
            auto speakers = db::save_speakers(r.id, m.speakers);
            EXPECT_TRUE(speakers.has_value()) << speakers.error();
            // The speakers' save rebuilt the stored text from the turns: the meeting's own text goes in last.
            auto text =
                execute(c, "UPDATE sessions SET search_text = ?1 WHERE id = ?2;", m.search_text, std::stoll(r.id));
            EXPECT_TRUE(text.has_value()) << text.error();
        } else {
            r.id = std::to_string(9000 + m_records.size());
        }
        r.search_text = m.search_text;
        m_records.push_back(r);
        return r.id;
    }

    // One edit of the box, then the 200 ms quiet period and the delivery of the run it starts.
    void search_for(const std::string& text) {
        m_search->on_search_edited(text);
        settle();
        m_clock.advance(search::kHitsQuietMs);
        // Delivery is recognised by the query stored with the hits. Searching the same text twice
        // in a row would therefore return at once with the old hits, unless hits_query is cleared
        // in between. A failed assertion here leaves this helper, not the calling test.
        ASSERT_TRUE(pump_until([&] { return m_search->state().hits_query == text; }));
    }

    const SessionHits& hits_of(const std::string& id) {
        // A missing id records a failure and yields this shared empty value, so the caller's
        // further checks can run without reading past the end of the map.
        static const SessionHits none;
        const auto& hits = m_search->state().hits;
        auto found = hits.find(id);
        EXPECT_NE(found, hits.end()) << id;
        // The reference points into the controller's live state and may change with the next
        // delivery; take a copy to compare across runs.
        return found == hits.end() ? none : found->second;
    }

    entity::ManualUiClock m_clock;
    std::vector<PersistedSession> m_records;
    std::map<std::string, std::vector<SessionParticipant>> m_names;
    std::map<std::int64_t, std::string> m_persons;
    SpeakerMap m_map;
    std::vector<std::pair<std::string, std::uint32_t>> m_library;
    bool m_priority = false;
    std::vector<float> m_seeks;
    int m_runs = 0;
    int m_text_lookups = 0;
    bool m_hold = false;
    std::vector<std::move_only_function<void()>> m_held;
    int m_filter_resets = 0;
    int m_redraws = 0;
    std::unique_ptr<SearchController> m_search;
};

TEST_F(SearchJobTest, TypingWithinTheQuietPeriodStartsOneRunForTheLastText) {
    const std::string id = add({.title = "Q3", .search_text = "budget", .translation = {turn(1, "The budget")}});
    std::string typed;
    // Keys come 150 ms apart, less than the 200 ms period, so each edit starts the wait afresh.
    // After the last one 150 ms have passed; 49 more make 199 and start nothing, and 1 more makes
    // 200 and starts the run.
    for (char c : std::string("budget")) {
        typed += c;
        m_search->on_search_edited(typed);
        settle();
        m_clock.advance(150);
    }
    EXPECT_EQ(m_runs, 0);
    m_clock.advance(49);
    EXPECT_EQ(m_runs, 0);
    m_clock.advance(1);
    EXPECT_EQ(m_runs, 1);
    ASSERT_TRUE(pump_until([&] { return m_search->state().hits_query == "budget"; }));
    EXPECT_EQ(hits_of(id).turn_hit_count, 1U);
    EXPECT_EQ(hits_of(id).turn_hits.at(0).snippet, (SnippetSpan{"The ", "budget", ""}));

    // Filters alone clear the results at once and start nothing.
    m_search->on_search_edited("#work @ann");
    EXPECT_TRUE(m_search->state().hits.empty());
    EXPECT_EQ(m_search->state().hits_query, "");
    settle();
    m_clock.advance(1000);
    EXPECT_EQ(m_runs, 1);
}

TEST_F(SearchJobTest, FirstTermIsSearchedWhileEveryTermSelects) {
    // "beta" is in the title and "alpha" in the search text, and together they satisfy both terms;
    // the second meeting lacks "beta" and drops out. The snippet marks "alpha" although "beta"
    // stands earlier in the turn, because "alpha" comes first in the query.
    const std::string both =
        add({.title = "Beta review", .search_text = "alpha", .translation = {turn(1, "beta alpha")}});
    add({.title = "Other", .search_text = "alpha", .translation = {turn(1, "alpha")}});
    search_for("alpha beta");
    ASSERT_EQ(m_search->state().hits.size(), 1U);
    EXPECT_EQ(hits_of(both).turn_hits.at(0).snippet, (SnippetSpan{"beta ", "alpha", ""}));
}

TEST_F(SearchJobTest, AtMostFiftyMeetingsInListOrder) {
    Strings ids;
    for (int i = 0; i < 80; ++i) {
        ids.push_back(add({.title = "m", .search_text = "plan"}));
    }
    search_for("plan");
    std::set<std::string> got;
    for (const auto& [id, hits] : m_search->state().hits) {
        got.insert(id);
    }
    // The sets compare membership, not order: the 50 meetings taken must be the first 50 of the 80
    // listed. They have no turns, yet each one taken still gets an entry.
    EXPECT_EQ(got, std::set<std::string>(ids.begin(), ids.begin() + 50));
}

// After a restart no listed meeting holds its text: the stored texts pick the meetings, and the run gets only those.
TEST_F(SearchJobTest, ALongListHandsTheRunOnlyTheMeetingsWhoseStoredTextMatches) {
    {
        auto c = conn();
        // One transaction holds the 2,000 inserts; without it SQLite would commit after every row,
        // which is far slower.
        ASSERT_TRUE(c.exec("BEGIN").has_value());
        for (int i = 0; i < 2000; ++i) {
            PersistedSession r;
            r.title = "Weekly " + std::to_string(i);
            r.date = "2026-12-12";
            r.id = insert_row(c, r, "weekly sync notes");
            m_records.push_back(std::move(r));
        }
        ASSERT_TRUE(c.exec("COMMIT").has_value());
    }
    const std::string match =
        add({.title = "Q3", .search_text = "the orion budget", .translation = {turn(1, "orion budget")}});
    for (PersistedSession& record : m_records) {
        record.search_text.clear();  // as read back from the list
    }
    // The one match is listed last, after 2,000 that do not match.
    const SearchWindowView view{&m_records, &m_names, &m_persons, &m_map, &m_library, false};
    const auto matched = list::match_stored_texts([] { return db::open(); }, {"orion"}, {{match, "q3"}});
    ASSERT_TRUE(matched.has_value());
    // Calls the selection directly to count the records handed to a run, which the delivered hits
    // alone cannot show. The records hold no text by now, so the match comes from the looked-up
    // texts.
    const std::vector<PersistedSession> handed = search::select_meetings(search::parse_query("orion"), view, &*matched);
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed[0].id, match);
    EXPECT_TRUE(search::select_meetings(search::parse_query("orion #work"), view, &*matched).empty())
        << "the filters still apply";

    search_for("orion");
    EXPECT_EQ(m_text_lookups, 1);
    ASSERT_EQ(m_search->state().hits.size(), 1U);
    EXPECT_EQ(hits_of(match).turn_hit_count, 1U);
}

TEST_F(SearchJobTest, KeepsTwoHitsAndTheCount) {
    const std::string three = add({.search_text = "plan", .translation = turns_saying(3, "plan")});
    // The matcher stops at 500 hits, so 600 matching turns give a count of 500, of which two are
    // kept with their snippets. Three matching turns give a count of 3 and likewise two kept hits.
    const std::string many = add({.search_text = "plan", .translation = turns_saying(600, "plan")});
    search_for("plan");
    ASSERT_EQ(hits_of(three).turn_hits.size(), 2U);
    EXPECT_EQ(hits_of(three).turn_hits[0].turn_index, 0U);
    EXPECT_EQ(hits_of(three).turn_hits[1].turn_index, 1U);
    EXPECT_EQ(hits_of(three).turn_hit_count, 3U);
    EXPECT_EQ(hits_of(many).turn_hits.size(), 2U);
    EXPECT_EQ(hits_of(many).turn_hit_count, 500U);
    EXPECT_EQ(hits_of(many).meta_hit, std::nullopt);
}

TEST_F(SearchJobTest, DisplayPriorityChoosesTheSearchedSet) {
    // In both sets the words stand in the turn's target text, so what differs is the set read, not
    // the text field. The meeting is selected either way through its search text; with the
    // priority off the translation set is read and gives no hit.
    const std::string id =
        add({.search_text = "zeta", .translation = {turn(1, "nothing")}, .source = {turn(1, "zeta source")}});
    search_for("zeta");
    EXPECT_EQ(hits_of(id).turn_hit_count, 0U);
    m_priority = true;
    halvet::testing::set_up(*m_search).hits_query.clear();  // so the next delivery is told apart
    search_for("zeta");
    EXPECT_EQ(hits_of(id).turn_hit_count, 1U);
}

TEST_F(SearchJobTest, MetaHitsWhenTheTranscriptLacksTheTerm) {
    SessionProducts summary;
    summary.tldr = {"We chose orion for launch"};
    // The term is in both the summary and a tag here, and the hit expected below names the
    // summary, so summary text comes before tags.
    const std::string tldr_and_tag = add({.search_text = "orion", .products = summary, .tags = {"Orion"}});
    SessionProducts owner;
    owner.actions = {{.text = "ship it", .who = "Orionna", .due = "", .done = false}};
    const std::string action_owner = add({.search_text = "orion", .products = owner});
    const std::string tag_only = add({.search_text = "orion", .tags = {"work", "project-orion"}});
    const std::string speaker_only =
        add({.search_text = "orion",
             .speakers = {{.sid = "", .key = "A", .name = "Ana"}, {.sid = "", .key = "B", .name = "Orion Lee"}}});
    // Selected through its title alone, this meeting gets an entry with no turn hits, and the
    // title match is not reported as a meta hit.
    const std::string title_only = add({.title = "Orion kickoff", .search_text = ""});
    const std::string transcript =
        add({.search_text = "orion", .translation = {turn(1, "orion")}, .products = summary});
    search_for("orion");

    EXPECT_EQ(hits_of(tldr_and_tag).meta_hit, (MetaHit{MetaHitKind::Summary, {"We chose ", "orion", " for launch"}}));
    EXPECT_EQ(hits_of(action_owner).meta_hit, (MetaHit{MetaHitKind::Summary, {"", "Orion", "na"}}));
    EXPECT_EQ(hits_of(tag_only).meta_hit, (MetaHit{MetaHitKind::Tags, {"project-", "orion", ""}}));
    EXPECT_EQ(hits_of(speaker_only).meta_hit, (MetaHit{MetaHitKind::Speakers, {"", "Orion", " Lee"}}));
    EXPECT_EQ(hits_of(title_only), SessionHits{});
    EXPECT_EQ(hits_of(transcript).turn_hit_count, 1U);
    EXPECT_EQ(hits_of(transcript).meta_hit, std::nullopt);
}

TEST_F(SearchJobTest, StaleRunsNeverReachTheWindow) {
    const std::string id = add({.search_text = "alpha budget", .translation = {turn(1, "alpha budget")}});
    m_hold = true;
    const auto start_run = [&](const std::string& text) {
        m_search->on_search_edited(text);
        settle();
        m_clock.advance(search::kHitsQuietMs);
    };
    // Two runs in flight: the newer one delivers, the older one finishes later and is dropped.
    start_run("alpha");
    start_run("budget");
    ASSERT_EQ(m_held.size(), 2U);
    m_held[1]();
    ASSERT_TRUE(pump_until([&] { return m_search->state().hits_query == "budget"; }));
    // A copy, because the reference from hits_of would show a later change on both sides of the
    // comparison below.
    const SessionHits delivered = hits_of(id);
    m_held[0]();
    // A dropped result gives nothing to wait for, so the loop is simply run and the state must
    // still be the same.
    settle();
    EXPECT_EQ(m_search->state().hits_query, "budget");
    EXPECT_EQ(hits_of(id), delivered);

    // A clear while a run is in flight: the run completes and its list is dropped.
    start_run("alpha");
    ASSERT_EQ(m_held.size(), 3U);
    halvet::testing::set_up(*m_search).fr_hits = FullRecordHits{.hits = {TurnHit{}}, .index = 0, .capped = false};
    m_search->clear_search();
    EXPECT_EQ(m_search->state().text, "");
    EXPECT_TRUE(m_search->state().hits.empty());
    EXPECT_EQ(m_search->state().hits_query, "");
    EXPECT_FALSE(m_search->state().fr_hits.has_value());
    EXPECT_EQ(m_filter_resets, 1);
    m_held[2]();
    settle();
    settle();
    EXPECT_TRUE(m_search->state().hits.empty());
    EXPECT_EQ(m_search->state().hits_query, "");
}

TEST_F(SearchJobTest, AClosedWindowStartsAndReceivesNothing) {
    add({.search_text = "budget", .translation = {turn(1, "budget")}});
    m_hold = true;
    m_search->on_search_edited("budget");
    m_clock.advance(search::kHitsQuietMs);
    ASSERT_EQ(m_held.size(), 1U);
    m_search->on_search_edited("budget plan");  // waits for its quiet period
    // Destroyed with one run in flight and one edit still waiting. The clock must have no timers
    // left, as one firing later would call into a destroyed controller.
    m_search.reset();
    EXPECT_EQ(m_clock.pending(), 0U);
    m_clock.advance(1000);
    EXPECT_EQ(m_runs, 1);
    m_held[0]();  // the run in flight finishes; its delivery finds no window
    settle();
}

TEST_F(SearchJobTest, UnopenableDatabaseStillGivesMetaHitsFromTheRecord) {
    SessionProducts summary;
    summary.tldr = {"orion launch"};
    // Both meetings have to be stored before the store is pointed at the blocked folder, as add()
    // needs a database that opens.
    const std::string with_turns =
        add({.search_text = "orion", .translation = {turn(1, "orion")}, .products = summary});
    const std::string tagged = add({.search_text = "orion", .tags = {"Orion"}});
    // The data folder cannot be made under a plain file.
    std::filesystem::create_directories(m_root);
    std::ofstream(m_root / "blocker") << "x";
    testing_shell::FakeEnv env;
    env.variables["XDG_DATA_HOME"] = (m_root / "blocker").string();
    configure_store(env.environment());
    ASSERT_FALSE(db::open().has_value());

    search_for("orion");
    // The matching turn cannot be read, so the count is 0 and the summary gives the hit. With
    // readable turns the same data yields a turn hit and no meta hit.
    EXPECT_EQ(hits_of(with_turns).turn_hit_count, 0U);
    EXPECT_EQ(hits_of(with_turns).meta_hit, (MetaHit{MetaHitKind::Summary, {"", "orion", " launch"}}));
    EXPECT_EQ(hits_of(tagged).meta_hit, (MetaHit{MetaHitKind::Tags, {"", "Orion", ""}}));
}

TEST_F(SearchJobTest, JumpToAHitSeeksTheFullRecordView) {
    m_search->fr_show_search_hit();  // no hit list: nothing happens
    EXPECT_EQ(m_redraws, 0);
    EXPECT_TRUE(m_seeks.empty());

    TurnHit hit;
    hit.turn_index = 10;
    hit.start_sec = 12;
    m_search->show_full_record_hits(FullRecordHits{.hits = {TurnHit{}, hit}, .index = 1, .capped = false});
    EXPECT_EQ(m_seeks, std::vector<float>{12.0F});

    // An index past the list's end does nothing.
    halvet::testing::set_up(*m_search).fr_hits->index = 2;
    m_search->fr_show_search_hit();
    EXPECT_EQ(m_seeks.size(), 1U);
}

TEST(SearchPlayerPosition, LimitedToTheTrack) {
    // Positions are in samples at 24,000 a second, so ten seconds are 240,000. A time of 4 s gives
    // 96,000, 12 s is cut to 240,000, a negative time gives 0, and so does an empty track.
    constexpr std::uint64_t kTenSeconds = 10 * 24000;
    EXPECT_EQ(search::player_position_samples(4.0F, kTenSeconds), 4 * 24000.0);
    EXPECT_EQ(search::player_position_samples(12.0F, kTenSeconds), 10 * 24000.0);  // the view still shows 12 s
    EXPECT_EQ(search::player_position_samples(-1.0F, kTenSeconds), 0.0);
    EXPECT_EQ(search::player_position_samples(0.5F, 0), 0.0);
}

TEST_F(SearchJobTest, EscapeHidesCompletionsUntilTheNextEditAndApplyingDoesNotRefresh) {
    m_library = {{"Work", 3}, {"workshop", 1}};
    m_search->on_search_edited("alpha #wo");
    ASSERT_EQ(m_search->search_suggestions(), (SearchSuggestions{'#', {"Work", "workshop"}}));
    m_search->highlight_suggestion(1);
    m_search->dismiss_suggestions();  // Escape
    EXPECT_EQ(m_search->search_suggestions(), std::nullopt);
    m_search->on_search_edited("alpha #w");
    EXPECT_EQ(m_search->state().suggest_index, 0U);
    EXPECT_TRUE(m_search->search_suggestions().has_value());

    // Accepting a completion changes the text without counting as an edit for the hits: the
    // generation taken here must be unchanged afterwards.
    const std::uint64_t generation = m_search->state().generation;
    m_search->apply_search_suggestion('#', "Work");
    EXPECT_EQ(m_search->state().text, "alpha #Work ");
    EXPECT_EQ(m_search->state().generation, generation);
    EXPECT_EQ(m_search->search_suggestions(), std::nullopt);  // the trailing space ends the word

    m_search->focus_search();
    EXPECT_TRUE(m_search->state().focus_requested);
    EXPECT_EQ(m_search->search_query(), "alpha #Work");
}

TEST(SearchSuggestions, TagsInLibraryOrderSpeakersByCountThenBytes) {
    const std::vector<std::pair<std::string, std::uint32_t>> library = {
        {"Project", 1}, {"Work", 9}, {"workshop", 2}, {"Promo", 1}, {"Ops", 1},
        {"Sales", 1},   {"HR", 1},   {"Legal", 1},    {"Extra", 1}, {"Last", 1}};
    // The participant "nick" links to person 7 and counts as "Dee". Person 99 is not in the
    // persons map, so "Anna" stays under the participant's own name.
    const std::map<std::string, std::vector<SessionParticipant>> names = {
        {"1", {{"Bo", std::nullopt}, {"ann", std::nullopt}, {"Cy", std::nullopt}, {"nick", 7}}},
        {"2", {{"Bo", std::nullopt}, {"Ann", std::nullopt}, {"Cy", std::nullopt}, {"Anna", 99}}},
        {"3", {{"Bo", std::nullopt}, {"Dee", std::nullopt}}},
    };
    const std::map<std::int64_t, std::string> persons = {{7, "Dee"}};
    SpeakerMap map;
    map.insert("s1", SpeakerInfo{.person_id = std::nullopt, .label = "A", .display_name = "ann"});
    map.insert("s2", SpeakerInfo{.person_id = std::nullopt, .label = "B", .display_name = std::nullopt});
    const SearchWindowView window{
        .speaker_names = &names, .persons = &persons, .speaker_map = &map, .tag_library = &library};
    struct Case {
        std::string text;
        std::optional<SearchSuggestions> offered;
    };
    // The library has ten tags and "#" offers the first eight. Names typed in earlier words are
    // left out whatever their case, so "@ann @an" drops both "ann" and "Ann". Equal counts sort by
    // bytes, which puts capitals before small letters: "Cy", "Dee", then "ann", with 2 each.
    const std::vector<Case> cases = {
        {"#", SearchSuggestions{'#', {"Project", "Work", "workshop", "Promo", "Ops", "Sales", "HR", "Legal"}}},
        {"#pro", SearchSuggestions{'#', {"Project", "Promo"}}},
        {"x\u3000#PRO", SearchSuggestions{'#', {"Project", "Promo"}}},
        {"#work #wo", SearchSuggestions{'#', {"workshop"}}},
        {"#WORK", SearchSuggestions{'#', {"Work", "workshop"}}},
        {"#workshop", std::nullopt},  // the one name offered is already typed
        {"#zz", std::nullopt},
        // Bo 3; ann 2 (one meeting, one display name), Cy 2, Dee 2 (one through a person link); Ann 1, Anna 1.
        {"@", SearchSuggestions{'@', {"Bo", "Cy", "Dee", "ann", "Ann", "Anna"}}},
        {"@ann", SearchSuggestions{'@', {"ann", "Ann", "Anna"}}},
        {"@ann @an", SearchSuggestions{'@', {"Anna"}}},
        {"@anna", std::nullopt},
        {"@nick", std::nullopt},  // a linked participant counts under the person's name
        {"budget # ", std::nullopt},
        {"budget", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::suggestions(c.text, window), c.offered);
    }
    // A view with none of its lists set must give no suggestions rather than be read through.
    EXPECT_EQ(search::suggestions("#", SearchWindowView{}), std::nullopt);
}

TEST(SearchSuggestions, ApplyingReplacesTheWordBeingTyped) {
    struct Case {
        std::string text;
        char sign;
        std::string name;
        std::string result;
    };
    // The word being typed runs back to the last white space, which is kept as it was, a tab or
    // U+3000 included. The sign is added when the word lacks it, as for "wo", and a closing space
    // ends the name.
    const std::vector<Case> cases = {
        {"alpha #wo", '#', "Work", "alpha #Work "}, {"wo", '#', "Work", "#Work "}, {"a\t@b", '@', "Bo", "a\t@Bo "},
        {"a\u3000@b", '@', "Bo", "a\u3000@Bo "},    {"", '@', "Bo", "@Bo "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::apply_suggestion(c.text, c.sign, c.name), c.result);
    }
}

}  // namespace
}  // namespace halvet
