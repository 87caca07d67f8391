// Storing extraction products on real database files: tag matches merged into the meeting's tags, key-quote marks,
// and a failed tag write after the record was saved.
#include "app/core/store/tags.h"
#include "app/core/summaries/extraction_job.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/tests/summaries/summary_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_summary::store_meeting;
using testing_summary::turn_of_a;

class PersistExtractionTest : public test::StoreTest {
protected:
    // Starts with the suggestions dismissed, so a test can see that storing new products clears
    // the flag. The tags are written second because they need the id of the stored meeting.
    std::string meeting(std::vector<PersistedTag> tags, const std::vector<Turn>& turns = {}) {
        PersistedSession record;
        record.title = "Review";
        record.date = "2026-12-12";
        record.ai_suggestions_dismissed = true;
        std::string id = store_meeting(record, turns, turns);
        EXPECT_TRUE(db::save_session_tags(id, tags).has_value());
        return id;
    }
};

// Old goes because it is an earlier match, while Alpha, set by hand, and Fresh, an `ai_new` tag,
// stay.
TEST_F(PersistExtractionTest, TagMatchesReplaceEarlierMatchesAndLeaveManualTags) {
    std::string id = meeting({{"Alpha", "manual", 1.0F}, {"Old", "ai_matched", 0.8F}, {"Fresh", "ai_new", 0.6F}});
    SessionProducts products;
    products.title = "  Budget review \n";
    // Only "#word" is stored: 0.5 just reaches the limit and the hash is removed. " ## word "
    // becomes the same name and does not raise the confidence to 0.9. The others drop out: 0.49 is
    // too low, Alpha is already a tag, "brand new" is not marked as existing, and "#" leaves no
    // name.
    products.tag_matches = {
        {"#word", true, 0.5F},  {" ## word ", true, 0.9F},   {"low", true, 0.49F},
        {"Alpha", true, 0.95F}, {"brand new", false, 0.99F}, {"#", true, 0.9F},
    };
    auto saved = persist_extraction(id, products, {}, {}, {});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(saved->has_value());

    auto tags = db::load_session_tags(id);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(*tags, (std::vector<PersistedTag>{
                         {"Alpha", "manual", 1.0F}, {"Fresh", "ai_new", 0.6F}, {"word", "ai_matched", 0.5F}}));
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->tags, (std::vector<std::string>{"Alpha", "Fresh", "word"}));
    EXPECT_EQ((*stored)->suggested_title, "Budget review");
    EXPECT_FALSE((*stored)->ai_suggestions_dismissed);
    // The products are stored as given, title padding included; only the suggested title is
    // trimmed.
    EXPECT_EQ((*stored)->products, products);
    EXPECT_EQ((*saved)->record.tags, (*stored)->tags);
    auto library = (*saved)->tag_library;
    // The returned library already counts the tag just added, with one meeting using it.
    EXPECT_NE(std::ranges::find(library, std::pair<std::string, std::uint32_t>{"word", 1}), library.end());
}

TEST_F(PersistExtractionTest, KeyQuotesMarkTheBestCandidateWithinSixteenSeconds) {
    struct Case {
        std::string name;
        std::vector<Turn> turns;
        ProductQuote quote;
        std::vector<bool> marks;
    };
    // The window is open at 16 s: 115 - 100 = 15 is a candidate, while 84 and 116, both 16 away,
    // are not. In the second case turn 1 is nearer, at 2 s against 4 s, but only turn 2 has the
    // target text. In the last, 97 and 103 are both 3 s away and the earlier one wins.
    const std::vector<Case> cases = {
        {"a match 15 s away beats a closer turn without it",
         {turn_of_a(1, 100, "other words"), turn_of_a(2, 115, "we ship friday")},
         {"A", 100, " ship ", "", true},
         {false, true}},
        {"the target is tried when the source does not match",
         {turn_of_a(1, 98, "x", "nope"), turn_of_a(2, 104, "y", "ship it")},
         {"A", 100, "absent", "ship", true},
         {false, true}},
        {"16 s away is never a candidate",
         {turn_of_a(1, 84, "ship"), turn_of_a(2, 116, "ship")},
         {"A", 100, "ship", "", true},
         {false, false}},
        {"a blank quote marks the nearest, the earlier on a tie",
         {turn_of_a(1, 90, "a"), turn_of_a(2, 97, "b"), turn_of_a(3, 103, "c")},
         {"A", 100, " ", "", true},
         {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Turn> turns = c.turns;
        // Marks are set in place, so this works on a copy of the case's turns.
        mark_key_quote_turns(turns, {c.quote});
        std::vector<bool> marks;
        for (const Turn& t : turns) {
            marks.push_back(t.key);
        }
        EXPECT_EQ(marks, c.marks);
    }
}

TEST_F(PersistExtractionTest, MarksAreRecomputedOnBothSetsAndOnlyMarksAreWritten) {
    std::vector<Turn> turns = {turn_of_a(1, 0, "hello"), turn_of_a(2, 50, "bye")};
    // The second turn starts out marked. The only quote is at second 1, 49 s away, so the mark
    // must be cleared and not merely left out of the new ones.
    turns[1].key = true;
    std::string id = meeting({}, turns);
    SessionProducts products;
    products.quotes = {{"A", 1, "hello", "", true}};
    // The job's copies say "stale": only the marks may reach the rows.
    std::vector<Turn> stale = turns;
    stale[0].source_text = "stale";
    auto saved = persist_extraction(id, products, stale, stale, {});
    ASSERT_TRUE(saved && *saved);
    // The returned turns carry the new marks as well, so the caller need not read them again.
    EXPECT_TRUE((*saved)->source_turns[0].key);
    EXPECT_FALSE((*saved)->source_turns[1].key);
    auto c = conn();
    // Two rows for one turn: the mark was written to both sets.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns WHERE f_key = 1 AND seq = 1"), 2);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns WHERE f_key = 1 AND seq = 2"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns WHERE source_text = 'stale'"), 0);
}

TEST_F(PersistExtractionTest, AFailedTagWriteFailsAfterTheRecordWasSaved) {
    std::string id = meeting({{"Alpha", "manual", 1.0F}});
    auto c = conn();
    // The trigger refuses only matched tags, so the record's own save goes through and the tag
    // write after it fails.
    exec(c,
         "CREATE TRIGGER refuse_matches BEFORE INSERT ON session_tags WHEN NEW.source = 'ai_matched' "
         "BEGIN SELECT RAISE(ABORT, 'tags are read-only'); END;");
    SessionProducts products;
    products.title = "New title";
    products.tldr = {"done"};
    // An existing tag at 0.9 passes the confidence limit, which makes sure there is an insert for
    // the trigger to refuse.
    products.tag_matches = {{"Beta", true, 0.9F}};
    auto saved = persist_extraction(id, products, {}, {}, {});
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("tags are read-only"), std::string::npos) << saved.error();

    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    // The error does not undo the record: summary and title stay stored although the call reported
    // a failure.
    EXPECT_EQ((*stored)->products.tldr, std::vector<std::string>{"done"});
    EXPECT_EQ((*stored)->suggested_title, "New title");
}

TEST_F(PersistExtractionTest, NothingIsWrittenForAMeetingNoLongerStored) {
    // A missing meeting is not an error: the call succeeds with an empty optional. The turn passed
    // in must not leave rows behind either.
    auto saved = persist_extraction("41", SessionProducts{.title = "T"}, {turn_of_a(1, 0, "a")}, {}, {});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_FALSE(saved->has_value());
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns"), 0);
}

}  // namespace
}  // namespace halvet::summaries
