// Collapsing stuttered repetitions in face-to-face transcripts.
#include "app/core/live/face_translate.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet {
namespace {

TEST(CollapseRepeatedText, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"plain text", "plain text"},
        // Character runs: up to 8 stay, longer ones keep 3.
        {"abbbbbbbbbbb", "abbb"},
        {"aaaaaaaa", "aaaaaaaa"},
        {"aaaaaaaaa", "aaa"},
        {"嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯对", "嗯嗯嗯对"},
        {"xxxxxxxxxyyyyyyyyy", "xxxyyy"},
        // Phrase runs: the fourth and later back-to-back copies go, with the separators that follow them.
        {"hi, hi, hi, hi, hi", "hi, hi, hi, "},
        {"Yes, yes, YES, yes, no", "Yes, yes, YES, no"},
        {"对，对，对，对，对，好", "对，对，对，好"},
        {"ok、ok、ok、ok、ok", "ok、ok、ok、"},
        // Four pieces pass unchanged.
        {"go go go go", "go go go go"},
        // Separated runs count anew.
        {"a a a b a a a a", "a a a b a a a "},
        // Separator-only pieces stay unless they follow a dropped copy.
        {"la  la  la  la  end", "la  la  la  end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(face_translate::collapse_repeated_text(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace halvet
