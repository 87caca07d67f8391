// Channel collaborators that refuse every start, for tests that need channel managers but never a running channel
// (start-up, shared services).
//
//   auto state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams()));
//
// Thread rule: as ChannelSeams.
#pragma once

#include "app/core/channel/channel_manager.h"

#include <string_view>

namespace halvet::testing {

inline constexpr std::string_view kChannelStartRefused =
    "channel start refused: this test has no channel collaborators";

// Every provider, sink and capture opener fails with kChannelStartRefused; diarizers are inert.
ChannelSeams refusing_channel_seams();

}  // namespace halvet::testing
