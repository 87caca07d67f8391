#include "app/core/audio/monitor_bridge.h"

#include "app/core/tests/audio/audio_signals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

// A sink's history: `lead` samples of quiet, then what it played, in chunks of 2400 arriving 100 ms apart.
SinkHistory history_of(std::size_t lead, const std::vector<float>& played, std::size_t capacity = 96000) {
    SinkHistory history(capacity);
    std::vector<float> all(lead, 0.0f);
    all.insert(all.end(), played.begin(), played.end());
    std::uint64_t stamp = 1000;
    for (std::size_t at = 0; at < all.size(); at += 2400, stamp += 100) {
        const std::size_t n = std::min<std::size_t>(2400, all.size() - at);
        history.append(std::span(all).subspan(at, n), stamp);
    }
    return history;
}

TEST(SinkHistory, PositionsByArrivalAndTrimsToItsCapacity) {
    auto history = history_of(0, std::vector<float>(9600, 0.5f), 4800);
    // 9600 samples went in; it keeps at least its capacity, in whole trims.
    EXPECT_EQ(history.end(), 9600u);
    EXPECT_LE(history.end() - history.begin(), 4800u + 1200u);
    EXPECT_GE(history.end() - history.begin(), 4800u);
    EXPECT_EQ(history.position_at(1250), 7200u);  // the chunks of 1200 and earlier are trimmed or counted
    EXPECT_EQ(history.position_at(1300), 9600u);
    EXPECT_EQ(history.position_at(0), history.begin());
    std::vector<float> out;
    history.copy(0, 20000, out);  // clipped to what is held
    EXPECT_EQ(out.size(), history.end() - history.begin());
}

TEST(StreamStart, PlacesTheStreamsFirstSamplesInItsSinksHistory) {
    const auto voice = test::babble(24000, 0.3f, 7);
    const std::vector<float> head(voice.begin() + 6000, voice.begin() + 7200);  // its monitor began 250 ms in
    struct Case {
        std::string name;
        std::vector<float> played;  // after 4800 samples of quiet
        std::vector<float> head;
        std::uint64_t from;
        std::optional<std::uint64_t> position;
        float gain = 1.0f;
    };
    std::vector<float> half(voice);
    for (float& s : half) {
        s *= 0.5f;
    }
    std::vector<float> with_other(voice);
    const auto other = test::babble(24000, 0.3f, 99);
    for (std::size_t i = 0; i < with_other.size(); ++i) {
        with_other[i] += other[i];
    }
    const std::vector<Case> cases{
        {"the sink played the stream alone", voice, head, 0, 4800 + 6000},
        {"the sink turned it down: its level is restored", half, head, 0, 4800 + 6000, 2.0f},
        {"another program sounded beside it", with_other, head, 0, std::nullopt},
        {"a quiet head cannot be placed", voice, std::vector<float>(1200, 0.0001f), 0, std::nullopt},
        {"not before the announcement", voice, head, 4800 + 6001, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto history = history_of(4800, c.played);
        // The arrival times put it two chunks off: the search finds the sample.
        const auto found = locate_stream_start(history, c.head, c.from, 4800 + 6000 + 4800);
        ASSERT_EQ(found.has_value(), c.position.has_value());
        if (found) {
            EXPECT_EQ(found->position, *c.position);
            EXPECT_NEAR(found->gain, c.gain, 0.01f);
        }
    }
}

}  // namespace
}  // namespace halvet
