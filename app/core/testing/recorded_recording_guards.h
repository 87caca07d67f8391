// Recording guards that only record what they were asked, in order.
//
//   auto guards = std::make_shared<testing::RecordedRecordingGuards>();
//   window.set_recording_guards(guards);  ...  EXPECT_EQ(guards->calls, (std::vector<std::string>{"new Presenter"}));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/windows/main/actions/recording_guards.h"

#include <string>
#include <vector>

namespace halvet::testing {

class RecordedRecordingGuards final : public windows::main::RecordingGuards {
public:
    void start_new_in_mode(SessionMode mode) override {
        static constexpr const char* kNames[] = {"Translate", "RecordOnly", "Presenter", "FaceToFace"};
        calls.push_back(std::string("new ") + kNames[static_cast<int>(mode)]);
    }
    void start_sign_in() override { calls.push_back("sign in"); }

    std::vector<std::string> calls;
};

}  // namespace halvet::testing
