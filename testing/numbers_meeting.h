// A short meeting's other side as the loopback realtime service speaks it: two people taking turns in English, each
// sentence with the Chinese the service translates it into. Shared by the end-to-end meeting test and the developer
// tool that serves it to a running app (testing/loopback_peers).
//
// Thread rule: constant data, safe on any thread.
#pragma once

#include "testing/openai_realtime_peer.h"

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

namespace halvet::testing::numbers_meeting {

// The first sentence is translated as two sentences, the second and the fourth while the next sentence is spoken
// (pieces of three characters end one at the first full stop).
inline const std::vector<openai_script::Sentence>& sentences() {
    using namespace std::chrono_literals;
    static const std::vector<openai_script::Sentence> kSentences = {
        {"Good morning, everyone, and welcome to the review.", "大家早上好。欢迎参加评审。", 600ms},
        {"Let us look at the numbers.", "我们来看看数据。", 600ms},
        {"Sales grew by ten percent.", "销售额增长了百分之十。"},
        {"We should hire two engineers.", "我们应该招两名工程师。", 600ms},
    };
    return kSentences;
}

// Who says each sentence: two flite voices made from different people's recordings, taking turns.
inline constexpr std::array<std::string_view, 4> kVoices = {"awb", "slt", "awb", "slt"};

}  // namespace halvet::testing::numbers_meeting
