// The collaborators of the running application's channel managers: providers built with the stored keys and the
// configured service addresses, the sound server's sinks and captures, and the shared runtime.
//
//   auto seams = live_channel_seams({.audio_system = platform::make_audio_system()});
//   auto state = std::make_shared<AppState>(make_channel_manager_factory(std::move(seams)));
//
// UI thread only.
#pragma once

#include "app/core/channel/channel_manager.h"
#include "app/core/support/service_hosts.h"
#include "model-sdk/providers/sorvi_voice/account.h"

#include <memory>
#include <optional>

namespace halvet {

struct LiveChannelOptions {
    std::shared_ptr<platform::AudioSystem> audio_system;
    std::shared_ptr<sorvi_voice::AccessTokenSource> account;  // nullptr: signed out
    std::optional<ServiceHosts> hosts;                        // absent: built in, overridden by the environment
};

ChannelSeams live_channel_seams(LiveChannelOptions options);

// Providers with the stored keys (secrets.json) and `hosts`; an engine whose address is empty fails the start with
// the setting's name.
ProviderFactory live_provider_factory(ServiceHosts hosts, std::shared_ptr<sorvi_voice::AccessTokenSource> account);

}  // namespace halvet
