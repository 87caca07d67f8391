/*
 * Checks a store that holds one value per type: an optional read gives null while nothing is set,
 * whereas a required read or update ends the process. Values outlive a single test, so the fixture
 * removes the two types its tests set.
 */
#include "app/core/entity/globals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvet::entity {
namespace {

struct Services {
    std::string settings_window;
};

struct NeverSet {};

struct MoveOnly {
    std::unique_ptr<int> value;
};

class GlobalsTest : public ::testing::Test {
protected:
    void TearDown() override {
        globals::remove<Services>();
        globals::remove<MoveOnly>();
    }
};

TEST_F(GlobalsTest, OptionalReadIsEmptyUntilSetAndRequiredReadSeesUpdates) {
    EXPECT_EQ(globals::try_get<Services>(), nullptr);
    EXPECT_FALSE(globals::has<Services>());

    globals::set(Services{"first"});
    ASSERT_NE(globals::try_get<Services>(), nullptr);
    globals::update<Services>([](Services& services) { services.settings_window = "second"; });
    EXPECT_EQ(globals::get<Services>().settings_window, "second");

    globals::set(Services{"replaced"});
    EXPECT_EQ(globals::get<Services>().settings_window, "replaced");

    // The first removal reports that a value was there; the second finds nothing and returns
    // false.
    EXPECT_TRUE(globals::remove<Services>());
    EXPECT_FALSE(globals::remove<Services>());
    EXPECT_EQ(globals::try_get<Services>(), nullptr);
}

TEST_F(GlobalsTest, HoldsMoveOnlyValues) {
    globals::set(MoveOnly{std::make_unique<int>(7)});
    EXPECT_EQ(*globals::get<MoveOnly>().value, 7);
}

TEST_F(GlobalsTest, MissingRequiredGlobalEndsTheProcessWithItsTypeName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parentheses are escaped because the type name contains them literally. The update below
    // ends the process too, but with different wording.
    EXPECT_DEATH(globals::get<NeverSet>(),
                 "^no state of type halvet::entity::\\(anonymous namespace\\)::NeverSet exists\n");
    EXPECT_DEATH(globals::update<NeverSet>([](NeverSet&) {}),
                 "^no global registered of type halvet::entity::\\(anonymous namespace\\)::NeverSet\n");
}

}  // namespace
}  // namespace halvet::entity
