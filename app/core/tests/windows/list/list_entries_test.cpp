// What the list pane shows as data: the chip budget, each row's badges, to-dos and hits, the header, the tag footer,
// the row menu, the nearest hit, and the keyed edits between two lists.
#include "app/core/windows/main/list/list_entries.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/list/list_diff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// One row's speaker label and tags, with the number of tags expected to show their name.
struct ChipCase {
    const char* name;
    std::string speakers;
    std::vector<std::string> tags;
    std::size_t named;
};

// A tag without a name still takes its dot and gap. Eight dots and seven gaps cost 92 px, which
// leaves 125 of 217; a two-letter name adds 16, so seven fit. Beside the speakers 144 - 92 = 52 px
// remain, enough for three.
TEST(ListChipBudget, NamesAsManyTagsAsTheRowHasRoomFor) {
    // Sixteen wide characters take 160 px, eight Latin letters 44, the name's extra 5 and the dot
    // 8, together exactly 217 with no gap for a lone chip. A ninth letter adds 5.5 px and the name
    // no longer fits.
    const std::string cjk16 = "预算会议预算会议预算会议预算会议";
    const std::vector<std::string> latin = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
    const std::vector<std::string> chinese = {"预算会议", "预算会议", "预算会议", "预算会议", "预算会议"};
    // "Interpretation" leaves 217 px, "3 speakers" 73 px less; a chip costs 8 px of dot and 4 px of gap, its name
    // 5.5 or 10 px per character and 5 px.
    const ChipCase cases[] = {
        {"eight short Latin tags", "", latin, 7},
        {"eight short Latin tags beside the speakers", "3 speakers", latin, 3},
        {"Chinese tags", "", chinese, 3},
        {"Chinese tags beside the speakers", "3 speakers", chinese, 1},
        {"a chip that just fits", "", {cjk16 + "abcdefgh"}, 1},
        {"one character more", "", {cjk16 + "abcdefghi"}, 0},
        {"no tags", "3 speakers", {}, 0},
    };
    for (const ChipCase& c : cases) {
        EXPECT_EQ(list::named_chip_count("Interpretation", c.speakers, c.tags), c.named) << c.name;
    }
}

TEST(ListElapsedLabel, MinutesDoNotWrapAtAnHour) {
    // Part seconds are cut off and not rounded, so 5.999 s still shows as 05.
    EXPECT_EQ(list::elapsed_label(61min + 5s + 999ms), "61:05");
    EXPECT_EQ(list::elapsed_label(75min + 3s), "75:03");
    EXPECT_EQ(list::elapsed_label(0s), "00:00");
}

TEST(ListMetaLabel, AMissingPartTakesItsSeparatorWithIt) {
    EXPECT_EQ(list::meta_label("3/8", "09:30"), "3/8 · 09:30");
    EXPECT_EQ(list::meta_label("3/8", ""), "3/8");
    EXPECT_EQ(list::meta_label("", "09:30"), "09:30");
    // With both parts missing the label is empty, with no lone separator left behind.
    EXPECT_EQ(list::meta_label("", ""), "");
}

// Makes a plain row that is neither live nor pinned. The title is built from item.id because the
// id parameter has already been moved from.
SessionListItem tagged_row(std::string id, std::vector<std::string> tags = {}) {
    SessionListItem item;
    item.id = std::move(id);
    item.title = "Meeting " + item.id;
    item.date = "2026-03-08";
    item.duration_label = "12m";
    item.mode_label = "Interpretation";
    item.tags = std::move(tags);
    return item;
}

// Rows: "live" (recording), "9" pinned favourite with to-dos, "8" plain; every hit computed for "budget".
class ListEntriesTest : public ::testing::Test {
protected:
    // Rows and stored records are separate inputs joined by id. "live" has no stored record,
    // pinned is set on the row, and favourite and the to-dos are set on the record of "9". The tag
    // "Missing" is left out of the library on purpose, to get a chip without a palette colour.
    void SetUp() override {
        i18n::set_locale("en-US");
        SessionListItem live = tagged_row("live", {"Work"});
        live.live = true;
        SessionListItem pinned = tagged_row("9", {"Work", "Missing"});
        pinned.pinned = true;
        pinned.speaker_count = 3;
        state.session_rows = {live, pinned, tagged_row("8")};
        PersistedSession nine;
        nine.id = "9";
        nine.favorite = true;
        nine.tags = {"Work", "Missing"};
        // The finished to-do comes first, so the open one has index 1 in the record although it is
        // the only line shown at first.
        nine.products.actions = {{.text = "Send notes", .done = true}, {.text = "Book room"}};
        PersistedSession eight;
        eight.id = "8";
        eight.tags = {"Home"};
        state.stored_sessions = {nine, eight};
        state.tag_library = {{"Home", 1}, {"Work", 2}};
        state.selected_id = "8";
        buckets[0] = {"9"};
        buckets[1] = {"live", "8"};
        // Two turns are listed but five are counted, so a test can tell the total from the length
        // of the list.
        SessionHits five{
            .turn_hits = {{.speaker_label = "A", .turn_index = 1}, {.speaker_label = "B", .turn_index = 4}},
            .turn_hit_count = 5};
        // "live" is given hits as well; without them, a test that the live row shows none would
        // prove nothing.
        hits = {{"8", five},
                {"9", {.meta_hit = MetaHit{.kind = MetaHitKind::Summary, .snippet = {.hit = "budget"}}}},
                {"live", five}};
    }

    // Built anew on each call from the fixture's members, so a test changes a member and the next
    // call sees it. The pointers and the captured this stay valid as long as the fixture does.
    ListEntryInputs inputs() {
        return ListEntryInputs{.list = &state,
                               .buckets = &buckets,
                               .search_text = query,
                               .hits = &hits,
                               .hits_query = hits_query,
                               .listening = true,
                               .paused = paused,
                               .live_tags = &live_tags,
                               .extracting = [this](const std::string& id) { return id == extracting; }};
    }

    std::vector<ListEntry> entries() { return list::list_entries(inputs(), 61min + 5s); }

    // Builds the whole list again on each call and returns a copy, because the entries are gone
    // when it returns. An unknown id marks the test as failed and gives an empty row, so the
    // caller still runs on.
    ListRow row_of(const std::string& id) {
        for (const ListEntry& entry : entries()) {
            if (const auto* r = std::get_if<ListRow>(&entry.content); r != nullptr && r->item.id == id) {
                return *r;
            }
        }
        ADD_FAILURE() << "no row " << id;
        return {};
    }

    SessionListState state;
    ListBuckets buckets;
    std::map<std::string, SessionHits> hits;
    std::string query = "budget";
    // Equal to the query at first, which makes the hits count as current; a test that changes only
    // one of the two makes them stale.
    std::string hits_query = "budget";
    bool paused = false;
    std::string extracting;
    // Different from the live row's own tag "Work", so a test can see which of the two is shown.
    std::vector<std::string> live_tags = {"Home"};
};

TEST_F(ListEntriesTest, TitlesOfNonEmptyGroupsThenTheirRowsInOrder) {
    std::vector<std::string> keys;
    for (const ListEntry& entry : entries()) {
        keys.push_back(entry.key);
    }
    // A title's key is "group-" with the bucket's index and a row's key is its session id. Only
    // buckets 0 and 1 are filled, so no other title appears.
    EXPECT_EQ(keys, (std::vector<std::string>{"group-0", "9", "group-1", "live", "8"}));
    EXPECT_EQ(std::get<GroupTitle>(entries()[2].content).title, "Today");
}

// The recording is still growing, so the row shows a running time in place of a duration. Its hits
// stay hidden although the fixture supplies them.
TEST_F(ListEntriesTest, TheLiveRowShowsItsBadgeAndTimeButNoDurationMenuOrHits) {
    const ListRow live = row_of("live");
    EXPECT_TRUE(live.live_recording);
    EXPECT_EQ(live.elapsed, "61:05");
    EXPECT_FALSE(live.show_duration);
    EXPECT_FALSE(live.has_menu);
    EXPECT_FALSE(live.hits);
    // The live tags, not the row's own.
    ASSERT_EQ(live.tags.size(), 1U);
    EXPECT_EQ(live.tags[0].name, "Home");
    paused = true;
    EXPECT_TRUE(row_of("live").paused);
    // A recording in progress takes the menu from the live row only; the other rows keep theirs.
    EXPECT_TRUE(row_of("8").has_menu);
}

TEST_F(ListEntriesTest, RowFlagsAndChips) {
    const ListRow nine = row_of("9");
    EXPECT_TRUE(nine.item.pinned);
    EXPECT_TRUE(nine.favorite);
    EXPECT_FALSE(nine.selected);
    EXPECT_TRUE(row_of("8").selected);
    EXPECT_EQ(nine.speakers_label, "3 speakers");
    ASSERT_EQ(nine.tags.size(), 2U);
    // The palette number is the tag's position in the library, counted from 0.
    EXPECT_EQ(nine.tags[0].palette, 1U);            // the library's second tag
    EXPECT_EQ(nine.tags[1].palette, std::nullopt);  // not in the library: muted
    // An extraction hides the duration on its own row only, so "9" must stay as it was.
    extracting = "8";
    EXPECT_TRUE(row_of("8").extracting);
    EXPECT_FALSE(row_of("8").show_duration);
    EXPECT_FALSE(row_of("9").extracting);
}

// Hits need two things: the text they were computed for equals the current search text, and that
// text is not a tag search.
TEST_F(ListEntriesTest, HitsShowOnlyForTheCurrentTextSearch) {
    const ListRow eight = row_of("8");
    ASSERT_TRUE(eight.hits);
    EXPECT_EQ(eight.hits->turn_hits.size(), 2U);
    EXPECT_EQ(eight.hits->turn_hit_count, 5U);
    // A hit outside the turns, here in the summary, is enough to give the row a hits block with an
    // empty turn list.
    const ListRow nine = row_of("9");
    ASSERT_TRUE(nine.hits);
    EXPECT_TRUE(nine.hits->turn_hits.empty());
    EXPECT_EQ(nine.hits->meta_hit->kind, MetaHitKind::Summary);

    query = "budgets";  // the hits were computed for an older text
    EXPECT_FALSE(row_of("8").hits);
    // Both texts change together, so the hits are not stale here and only the leading # can hide
    // them.
    query = "#budget";
    hits_query = "#budget";
    EXPECT_FALSE(row_of("8").hits);
}

TEST_F(ListEntriesTest, ToDosUnderTheToDoFilterOnly) {
    EXPECT_FALSE(row_of("9").todos);
    state.rail_filter = RailFilter::ToDos;
    // The counts cover both to-dos, 1 open of 2, while the lines leave out finished ones until
    // they are asked for. A line's index is its position in the record's list, not on the screen:
    // "Book room" is the first line but has index 1.
    TodoBlock open = *row_of("9").todos;
    EXPECT_EQ(open.open, 1U);
    EXPECT_EQ(open.total, 2U);
    ASSERT_EQ(open.lines.size(), 1U);
    EXPECT_EQ(open.lines[0].index, 1U);
    state.show_completed_todos = true;
    EXPECT_EQ(row_of("9").todos->lines.size(), 2U);
}

TEST(ListHeader, TitleCountAndToDoToggle) {
    i18n::set_locale("en-US");
    ListBuckets buckets;
    // Two ids in one bucket and one in another, so a count of 3 has to come from adding up the
    // buckets.
    buckets[1] = {"a", "b"};
    buckets[5] = {"c"};
    const ListHeader all = list::list_header(RailFilter::All, buckets, false);
    EXPECT_EQ(all.title, "All");
    EXPECT_EQ(all.count, 3U);
    EXPECT_FALSE(all.todo_toggle);
    EXPECT_EQ(list::list_header(RailFilter::Untagged, {}, false).title, "Untagged");
    // The toggle's label names what a click will do, so it says "Show completed" while finished
    // to-dos are hidden. Under other filters there is no toggle.
    EXPECT_EQ(list::list_header(RailFilter::ToDos, buckets, false).todo_toggle, "Show completed");
    EXPECT_EQ(list::list_header(RailFilter::ToDos, buckets, true).todo_toggle, "Hide completed");
}

// Counts come from the records and the live tags, not from the numbers in the library: "Unused"
// has a 9 there and still gets no chip.
TEST(ListTagFooter, UsedTagsByCountTiesInLibraryOrderWithTheActiveChip) {
    std::vector<PersistedSession> records(3);
    records[0].tags = {"Work", "Home"};
    records[1].tags = {"Work"};
    records[2].tags = {"Travel"};
    const TagLibrary library = {{"Unused", 9}, {"Travel", 1}, {"Home", 1}, {"Work", 2}, {"Live", 0}};
    // "Live" is passed twice and counts twice, which ties it with "Work" at 2. Ties follow the
    // library's order, so "Work" at index 3 precedes "Live" at 4, and then "Travel" precedes
    // "Home" with 1 each.
    const std::vector<FooterChip> chips = list::tag_footer(records, library, {"Live", "Live"}, "#work plan");
    std::vector<std::string> names;
    for (const FooterChip& chip : chips) {
        names.push_back(chip.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Work", "Live", "Travel", "Home"}));
    EXPECT_EQ(chips[0].library_index, 3U);
    // The search text "#work plan" marks "Work" as active, so the match ignores case and the words
    // after the tag.
    EXPECT_TRUE(chips[0].active);
    EXPECT_FALSE(chips[1].active);
    EXPECT_TRUE(list::tag_footer({}, library, {}, "").empty());
    // Leading hashes come down to a single one, so a name that already starts with # does not
    // double it.
    EXPECT_EQ(list::tag_search_text("##Q3 plan"), "#Q3 plan");
}

// Flattens the menu to text so that one comparison covers order, labels, icons and separators.
// Children are indented by two spaces and shown by label only, so their actions need a check of
// their own.
std::vector<std::string> menu_lines(const std::vector<RowMenuEntry>& menu) {
    std::vector<std::string> lines;
    for (const RowMenuEntry& entry : menu) {
        if (entry.kind == RowMenuEntry::Kind::Separator) {
            lines.emplace_back("---");
            continue;
        }
        lines.push_back(entry.label + (entry.icon.empty() ? "" : " [" + entry.icon + "]"));
        for (const RowMenuEntry& child : entry.children) {
            lines.push_back("  " + child.label);
        }
    }
    return lines;
}

TEST(ListRowMenu, ItemsLabelsAndIconsFollowThePinAndFavouriteFlags) {
    i18n::set_locale("en-US");
    EXPECT_EQ(menu_lines(list::row_context_menu(true, true)),
              (std::vector<std::string>{"Show in Files [search]", "Export meeting [upload]", "Export transcript",
                                        "  Plain text", "  SRT subtitles", "---", "Unpin [pin]",
                                        "Unfavorite [star-fill]", "---", "Delete [trash]"}));
    const std::vector<RowMenuEntry> plain = list::row_context_menu(false, false);
    // The separator counts as an entry, so with three exports ahead of it at 0 to 2 the pin item
    // is at index 4.
    EXPECT_EQ(plain[4].label, "Pin");
    EXPECT_EQ(plain[5].label, "Favorite");
    EXPECT_EQ(plain[5].icon, "star");
    EXPECT_EQ(plain[2].children[1].action, RowMenuAction::ScriptSrt);
}

TEST(ListNearestHit, NearestStartFirstOnTies) {
    const std::vector<TurnHit> hits = {{.start_sec = 10}, {.start_sec = 30}, {.start_sec = 50}};
    // The distances from 31 are 21, 1 and 19, so the second hit wins. At 40 both 30 and 50 are 10
    // away and the earlier one is kept.
    EXPECT_EQ(list::nearest_hit_index(hits, 31), 1U);
    EXPECT_EQ(list::nearest_hit_index(hits, 40), 1U);  // a tie: the first
    EXPECT_EQ(list::nearest_hit_index(hits, 99), 2U);
    // Without a position to measure from, the first hit is taken.
    EXPECT_EQ(list::nearest_hit_index(hits, std::nullopt), 0U);
    EXPECT_EQ(list::nearest_hit_index({{.start_sec = 50}}, 10), 0U);
}

// The title falls back to the key, so two entries made from the same key are equal. A separate
// title gives the same key with different content, which is what a Change edit needs. The key is
// copied and not moved because the title may still need it.
ListEntry entry(std::string key, std::string title = "") {
    return {.key = key, .content = GroupTitle{.title = title.empty() ? key : title}};
}

std::vector<ListEntry> entries_of(std::initializer_list<const char*> keys) {
    std::vector<ListEntry> out;
    for (const char* key : keys) {
        out.push_back(entry(key));
    }
    return out;
}

// The edits applied in order to `before` give `after`.
std::vector<ListEntry> apply(std::vector<ListEntry> list, const std::vector<ListEntry>& after,
                             const std::vector<ListEdit>& edits) {
    // Each position refers to the list as the earlier edits left it. The iterator is worked out
    // anew for each edit because erase and insert invalidate the old ones.
    for (const ListEdit& edit : edits) {
        const auto at = list.begin() + static_cast<std::ptrdiff_t>(edit.position);
        switch (edit.kind) {
            case ListEdit::Kind::Remove:
                list.erase(at, at + static_cast<std::ptrdiff_t>(edit.count));
                break;
            case ListEdit::Kind::Insert:
                // The position serves twice, as the place in the working list and as the start of
                // the new entries in `after`. That holds only if the part before it is already
                // final, so removals have to come first and insertions run from front to back.
                list.insert(at, after.begin() + static_cast<std::ptrdiff_t>(edit.position),
                            after.begin() + static_cast<std::ptrdiff_t>(edit.position + edit.count));
                break;
            case ListEdit::Kind::Change:
                *at = after[edit.position];
                break;
        }
    }
    return list;
}

// Each entry's key, stamped by its title.
std::vector<StampedKey> stamped(const std::vector<ListEntry>& entries) {
    std::vector<StampedKey> out;
    for (const ListEntry& e : entries) {
        // Hashing the title makes the stamp change with the content while the key stays. std::get
        // would throw for a row entry, so this helper takes group titles only.
        out.push_back({.key = e.key, .stamp = std::hash<std::string>{}(std::get<GroupTitle>(e.content).title)});
    }
    return out;
}

TEST(ListDiff, KeyedEditsRebuildTheNewList) {
    using K = ListEdit::Kind;
    struct Case {
        const char* name;
        std::vector<ListEntry> before;
        std::vector<ListEntry> after;
        std::vector<ListEdit> edits;
    };
    // The live entry keeps its key and gets a new title, so it must come out as a Change and not
    // as a Remove and an Insert.
    std::vector<ListEntry> ticked = entries_of({"g1", "live", "a"});
    ticked[1] = entry("live", "61:06");
    // A move is a Remove and an Insert. Taking "c" from {g0, a, g1, b, c} removes index 4, and
    // inserting at 2 puts it before g1. In the last case only "d" is removed, so g5, a, b and c
    // stay in place, and "d" returns in one insertion with its new title. Of two equal keys, the
    // first stays and the second is removed.
    const Case cases[] = {
        {"unchanged", entries_of({"g1", "a", "b"}), entries_of({"g1", "a", "b"}), {}},
        {"a tick changes the live row only", entries_of({"g1", "live", "a"}), ticked, {{K::Change, 1, 1}}},
        {"removed above", entries_of({"g1", "a", "b", "c"}), entries_of({"g1", "c"}), {{K::Remove, 1, 2}}},
        {"inserted inside", entries_of({"a", "d"}), entries_of({"a", "b", "c", "d"}), {{K::Insert, 1, 2}}},
        {"moved to another group",
         entries_of({"g0", "a", "g1", "b", "c"}),
         entries_of({"g0", "a", "c", "g1", "b"}),
         {{K::Remove, 4, 1}, {K::Insert, 2, 1}}},
        {"a repeated key leaves", entries_of({"a", "a", "b"}), entries_of({"a", "b"}), {{K::Remove, 1, 1}}},
        {"a row pinned from far below moves alone",
         entries_of({"g5", "a", "b", "c", "d"}),
         entries_of({"g0", "d", "g5", "a", "b", "c"}),
         {{K::Remove, 4, 1}, {K::Insert, 0, 2}}},
    };
    for (const Case& c : cases) {
        const std::vector<ListEdit> edits = list::diff_entries(c.before, c.after);
        // The exact edits are compared as well as the result, since removing the whole old list
        // and inserting the new one would also rebuild it.
        EXPECT_EQ(edits, c.edits) << c.name;
        EXPECT_EQ(apply(c.before, c.after, edits), c.after) << c.name;
        // A view holding keys and stamps that move with the content gets the same edits.
        EXPECT_EQ(list::diff_stamped(stamped(c.before), stamped(c.after)), c.edits) << c.name;
    }
}

}  // namespace
}  // namespace halvet
