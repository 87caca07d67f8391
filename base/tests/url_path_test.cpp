/*
 * Checks that joining strips every trailing slash from the base and then appends the path
 * unchanged, so the slash between them is the path's own.
 */
#include "base/url_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace halvet::url_path {
namespace {

TEST(UrlPath, JoinDropsTheBasesTrailingSlashes) {
    struct Case {
        std::string_view base;
        std::string_view path;
        std::string_view joined;
    };
    for (const Case& c : {
             Case{"https://api.example", "/v1/models", "https://api.example/v1/models"},
             Case{"https://api.example/", "/v1/models", "https://api.example/v1/models"},
             Case{"https://api.example///", "/v1/models", "https://api.example/v1/models"},
             // a base with a path of its own keeps it
             Case{"http://127.0.0.1:8080/api/", "/models", "http://127.0.0.1:8080/api/models"},
             // an unconfigured base stays recognisable as the bare path
             Case{"", "/models", "/models"},
             Case{"/", "/models", "/models"},
         }) {
        EXPECT_EQ(join(c.base, c.path), c.joined) << c.base;
    }
}

TEST(UrlPath, TrimmedKeepsEverythingBeforeTheTrailingSlashes) {
    EXPECT_EQ(trimmed("https://host//"), "https://host");
    EXPECT_EQ(trimmed("https://host/a/b"), "https://host/a/b");
    // A base made only of slashes trims to nothing, which is why joining "/" with "/models" gives
    // the same bare path as an empty base. The slashes after the scheme survive above because a
    // host follows them.
    EXPECT_EQ(trimmed("///"), "");
}

}  // namespace
}  // namespace halvet::url_path
