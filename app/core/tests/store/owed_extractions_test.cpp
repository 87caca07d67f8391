// The marks of owed summary extractions on a real database file: marked once, listed for stored meetings only, settled
// for good.
#include "app/core/store/owed_extractions.h"

#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store_home_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

class OwedExtractions : public StoreHomeTest {
protected:
    // The record's own id "0" plays no part in what is returned: the id comes from insert_session.
    // A failed insert yields "0", an id that owe_extraction refuses, so the test also stops at its
    // first mark.
    std::string stored(std::int64_t at) {
        auto id = db::insert_session(meeting_record("0", "Meeting", at), at);
        EXPECT_TRUE(id.has_value());
        return std::to_string(id.value_or(0));
    }
};

TEST_F(OwedExtractions, OwedUntilSettledAndOnlyForStoredMeetings) {
    const std::string first = stored(100);
    const std::string second = stored(200);
    ASSERT_TRUE(db::owe_extraction(first));
    ASSERT_TRUE(db::owe_extraction(second));
    ASSERT_TRUE(db::owe_extraction(first)) << "owed again: one mark";
    // Marking succeeds without checking that the meeting exists. The listing below is what leaves
    // "777" out.
    ASSERT_TRUE(db::owe_extraction("777")) << "a meeting deleted meanwhile";
    EXPECT_EQ(db::load_owed_extractions(), (std::vector<std::string>{first, second}));

    // Two layers: the outer one says whether the read worked, the inner one whether a mark is
    // there. The value inside identifies this very debt and is what settling has to present.
    const auto owed = db::owed_extraction(second);
    ASSERT_TRUE(owed.has_value() && owed->has_value());
    ASSERT_TRUE(db::settle_extraction(second, **owed));
    ASSERT_TRUE(db::settle_extraction(second, **owed)) << "settling twice is no error";
    EXPECT_EQ(db::load_owed_extractions(), (std::vector<std::string>{first}));
    EXPECT_EQ(db::owed_extraction(second).value_or(std::nullopt), std::nullopt);

    // Owed again while an extraction of the earlier debt ran: settling that debt leaves the new one.
    const auto before = db::owed_extraction(first);
    ASSERT_TRUE(before.has_value() && before->has_value());
    // Owing again replaces the value behind the mark, so settling with the one read before
    // succeeds but removes nothing. The mark goes only with the value read afterwards.
    ASSERT_TRUE(db::owe_extraction(first));
    ASSERT_TRUE(db::settle_extraction(first, **before));
    EXPECT_EQ(db::load_owed_extractions(), (std::vector<std::string>{first})) << "still first, the oldest mark";
    const auto now = db::owed_extraction(first);
    ASSERT_TRUE(now.has_value() && now->has_value());
    ASSERT_TRUE(db::settle_extraction(first, **now));
    EXPECT_EQ(db::load_owed_extractions(), (std::vector<std::string>{}));

    // Ids must be plain positive decimals: empty text, zero, leading zeros and letters are errors,
    // while "777" above is well formed and accepted.
    for (const char* refused : {"", "0", "007", "abc"}) {
        EXPECT_FALSE(db::owe_extraction(refused).has_value()) << refused;
    }
}

}  // namespace
}  // namespace halvet::test
