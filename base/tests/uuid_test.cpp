/*
 * Checks that ids have the right layout, are unique, sort in creation order and survive a trip
 * through text. Tests of UuidV7Generator pass in a clock they control, so embedded_ms can compare
 * each timestamp with a known value. Uuid::v7 goes through one generator shared by the whole
 * process, whose last timestamp carries over between tests.
 */
#include "base/uuid.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace halvet {
namespace {

// The fixed 4 is the version digit, and [89ab] are the digits whose top two bits are 10, the
// variant.
const std::regex kV4Form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kV7Form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Rebuilds the 48-bit big-endian timestamp from the first six bytes: 01 90 a1 b2 c3 d4 gives
// 0x0190A1B2C3D4.
std::uint64_t embedded_ms(const Uuid& id) {
    std::uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) {
        ms = (ms << 8) | id.bytes()[static_cast<std::size_t>(i)];
    }
    return ms;
}

TEST(UuidTest, V4HasVersionAndVariantAndLowerCaseHyphenatedForm) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        Uuid id = Uuid::v4();
        EXPECT_EQ(id.version(), 4);
        EXPECT_TRUE(std::regex_match(id.to_string(), kV4Form)) << id.to_string();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, V7CarriesTheClockMillisecondsAndFormat) {
    const std::uint64_t now_ms = 0x0190A1B2C3D4;  // mid-2024
    UuidV7Generator generator([&] { return now_ms; });
    Uuid id = generator.next();
    EXPECT_EQ(id.version(), 7);
    EXPECT_EQ(embedded_ms(id), now_ms);
    std::string text = id.to_string();
    EXPECT_TRUE(std::regex_match(text, kV7Form)) << text;
    EXPECT_EQ(text.substr(0, 13), "0190a1b2-c3d4");
}

TEST(UuidTest, V7StaysOrderedWithinOneMillisecondAndWhenTheClockStepsBack) {
    // Many ids in one millisecond, then a step back in time, then a later millisecond.
    std::vector<std::uint64_t> clock_ms(5000, 1'700'000'000'000);
    // Entries 5000 to 5099 are one second back and 5100 to 5199 one millisecond ahead, so
    // ids[5050] falls in the step back.
    clock_ms.insert(clock_ms.end(), 100, 1'699'999'999'000);
    clock_ms.insert(clock_ms.end(), 100, 1'700'000'000'001);
    // next() reads the clock once per call, so id i gets entry i. Making more ids than there are
    // entries would read past the end.
    std::size_t tick = 0;
    UuidV7Generator generator([&] { return clock_ms[tick++]; });

    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < clock_ms.size(); ++i) {
        ids.push_back(generator.next());
    }
    for (std::size_t i = 1; i < ids.size(); ++i) {
        ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
        // Text order is creation order too, which is what stored text keys rely on.
        ASSERT_LT(ids[i - 1].to_string(), ids[i].to_string()) << "at " << i;
        ASSERT_EQ(ids[i].version(), 7);
    }
    // The step back does not move the timestamp backwards.
    EXPECT_EQ(embedded_ms(ids[5050]), 1'700'000'000'000u);
    EXPECT_EQ(embedded_ms(ids.back()), 1'700'000'000'001u);
}

TEST(UuidTest, V7FromSeveralThreadsIsUniqueAndEachThreadSeesIncreasingIds) {
    // With the clock frozen, every id after the first takes the counting path. next() calls the
    // clock before taking its lock, so a clock shared by threads must allow concurrent calls, as
    // this stateless one does.
    UuidV7Generator generator([] { return std::uint64_t{1'700'000'000'000}; });
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Sized before the threads start, so each thread appends to its own inner vector without a
    // lock.
    std::vector<std::vector<Uuid>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                made[static_cast<std::size_t>(t)].push_back(generator.next());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<Uuid> all;
    for (const auto& ids : made) {
        // is_sorted accepts equal neighbours; duplicates show up in the set, which must end with 4
        // x 2000 = 8000 ids.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(UuidTest, ProcessWideV7ReadsTheInstalledClock) {
    // Ahead of the real clock, which the process-wide generator may already have used.
    constexpr std::int64_t kFuture = 4'000'000'000'000;
    clock::ManualClock manual(kFuture);
    clock::ScopedClock scoped(manual);
    Uuid first = Uuid::v7();
    manual.advance(std::chrono::milliseconds(5));
    Uuid second = Uuid::v7();
    EXPECT_EQ(embedded_ms(first), static_cast<std::uint64_t>(kFuture));
    EXPECT_EQ(embedded_ms(second), static_cast<std::uint64_t>(kFuture + 5));
    EXPECT_EQ(second.version(), 7);
}

TEST(UuidTest, ParseRoundTripsAndAcceptsUpperCase) {
    Uuid id = Uuid::v7();
    auto back = Uuid::parse(id.to_string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, id);

    // Parsing keeps only the bytes, so the case of the input is lost and to_string gives lower
    // case.
    auto upper = Uuid::parse("0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B");
    ASSERT_TRUE(upper.has_value()) << upper.error();
    EXPECT_EQ(upper->to_string(), "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
    EXPECT_EQ(upper->bytes()[0], 0x01);
    EXPECT_EQ(upper->bytes()[15], 0x2b);
}

TEST(UuidTest, ParseRejectsMalformedText) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The length is checked first, so the first three cases report only that. The scan then stops
    // at the first fault: in the last case the misplaced hyphen at offset 12 fails before offset
    // 13 is reached.
    const std::vector<Case> cases = {
        {"", "invalid uuid \"\": expected 36 characters"},
        {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b",
         "invalid uuid \"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b\": expected 36 characters"},
        {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2",
         "invalid uuid \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2\": expected 36 characters"},
        {"0190a1b2_c3d4-7e5f-8a6b-7c8d9e0f1a2b",
         "invalid uuid \"0190a1b2_c3d4-7e5f-8a6b-7c8d9e0f1a2b\": expected '-' at offset 8"},
        {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2g",
         "invalid uuid \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2g\": invalid hex digit at offset 35"},
        {"0190a1b2-c3d-47e5f-8a6b-7c8d9e0f1a2b",
         "invalid uuid \"0190a1b2-c3d-47e5f-8a6b-7c8d9e0f1a2b\": invalid hex digit at offset 12"},
    };
    for (const auto& c : cases) {
        auto parsed = Uuid::parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(UuidTest, NilIsAllZero) {
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
    // The version bits are set whatever the random bytes are, so never nil.
    EXPECT_FALSE(Uuid::v4().is_nil());
}

}  // namespace
}  // namespace halvet
