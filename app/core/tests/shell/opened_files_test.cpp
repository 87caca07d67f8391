/*
 * Pins how file URLs become local paths and how lists of them reach their consumer. path_from_url
 * turns one URL into a path or nothing. OpenedFilesQueue keeps pushed lists until a consumer is
 * attached and hands them over from the Qt event loop, which is why the test runs processEvents by
 * hand between its checks.
 */
#include "app/core/shell/opened_files.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet {
namespace {

TEST(OpenedFiles, UrlAcceptance) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    };
    // Only % with two hex digits is decoded: %4a and %4A both give J, while %2, %zz and a bare %
    // stay as written and + does not become a space.
    const Case cases[] = {
        {"file:///Users/a/My%20Meeting.json", "/Users/a/My Meeting.json"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file:///tmp/100%", "/tmp/100%"},
        {"file:///tmp/x%2", "/tmp/x%2"},
        {"file:///tmp/%zz", "/tmp/%zz"},
        {"file:///tmp/%4a%4A+b", "/tmp/JJ+b"},
        {"file:///tmp/%E4%BC%9A.json", "/tmp/\xE4\xBC\x9A.json"},
        {"file:///tmp/%FF", std::nullopt},          // not UTF-8
        {"file:///tmp/a%00b", std::nullopt},        // NUL would cut the path short
        {"file://fileserver/tmp/x", std::nullopt},  // another machine's file
        {"file://host", std::nullopt},
        {"file://", std::nullopt},
        {"FILE:///tmp/x", std::nullopt},
        {"https://example.invalid/tmp/x", std::nullopt},
        {"/tmp/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opened_files::path_from_url(c.url), c.path) << c.url;
    }
}

TEST(OpenedFiles, ListsWaitForTheConsumerAndArriveInOrderOutsideThePush) {
    OpenedFilesQueue queue;
    std::vector<std::vector<std::string>> seen;
    queue.push({"file:///a", "file:///b"});
    queue.push({"file:///c"});
    QCoreApplication::processEvents();
    queue.attach([&](std::vector<std::string> urls) { seen.push_back(std::move(urls)); });
    EXPECT_TRUE(seen.empty());
    QCoreApplication::processEvents();
    // Two pushes stay two calls; the lists are not merged.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"file:///a", "file:///b"}));
    EXPECT_EQ(seen[1], (std::vector<std::string>{"file:///c"}));

    // With a consumer attached, push still defers the call to the event loop.
    queue.push({"file:///d"});
    EXPECT_EQ(seen.size(), 2u);
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], (std::vector<std::string>{"file:///d"}));
}

}  // namespace
}  // namespace halvet
