// Where the remote services are reached: one base address per service, fixed when the build is configured (CMake
// cache entries of the same names) and overridable through the environment, so that tests and development runs point
// every one of them at this machine or at nothing.
//
//   ServiceHosts hosts = process_service_hosts();
//   auto base = hosts.require(ServiceHost::OpenAiApi);   // "the OpenAI API is not configured (set HALVET_OPENAI_...)"
//
// An empty address switches that service off: whatever needs it fails with the setting's name. The Sorvi Lab account
// and voice gateway take their built-in addresses from here; their own override rules live with them (sorvi_auth).
// Plain values; safe to copy between threads.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

enum class ServiceHost : std::uint8_t {
    OpenAi = 0,          // realtime speech
    DoubaoCn = 1,        // realtime speech, region cn
    DoubaoOverseas = 2,  // realtime speech, region overseas
    CloudGateway = 3,    // the cloud voice gateway: speech, text generation and translation
    OpenAiApi = 4,       // text generation (Responses) and the key test's model list
    DeepSeekApi = 5,     // text generation (chat completions) and the key test's model list
    CloudAccount = 6,    // the cloud account's sign-in and tokens
    ReleaseFeed = 7,     // update checks, the changelog page
    Analytics = 8,       // usage statistics
};

inline constexpr std::size_t kServiceHostCount = 9;

struct ServiceHostSetting {
    ServiceHost host;
    std::string_view variable;  // the CMake cache entry and the environment variable
    std::string_view shown;     // how the failure names the service
};

inline constexpr std::array<ServiceHostSetting, kServiceHostCount> kServiceHostSettings{{
    {ServiceHost::OpenAi, "HALVET_OPENAI_HOST", "the OpenAI host"},
    {ServiceHost::DoubaoCn, "HALVET_DOUBAO_CN_HOST", "the Doubao host (cn)"},
    {ServiceHost::DoubaoOverseas, "HALVET_DOUBAO_OVERSEAS_HOST", "the Doubao host (overseas)"},
    {ServiceHost::CloudGateway, "HALVET_SORVI_VOICE_BASE", "the Sorvi Lab voice gateway"},
    {ServiceHost::OpenAiApi, "HALVET_OPENAI_API_BASE", "the OpenAI API"},
    {ServiceHost::DeepSeekApi, "HALVET_DEEPSEEK_API_BASE", "the DeepSeek API"},
    {ServiceHost::CloudAccount, "HALVET_SORVI_API_BASE", "the Sorvi Lab address"},
    {ServiceHost::ReleaseFeed, "HALVET_RELEASE_FEED_BASE", "the release feed"},
    {ServiceHost::Analytics, "HALVET_GA4_COLLECTOR", "the analytics collector"},
}};

// "{shown} is not configured (set {variable})".
std::string not_configured_message(ServiceHost host);

struct ServiceHosts {
    std::array<std::string, kServiceHostCount> addresses;

    const std::string& at(ServiceHost host) const { return addresses[static_cast<std::size_t>(host)]; }
    // The address, or not_configured_message when it is empty.
    Result<std::string> require(ServiceHost host) const;
};

// The addresses the build was configured with.
ServiceHosts built_in_service_hosts();

// The built-in addresses, each replaced by its environment variable when that is set (an empty value switches the
// service off).
ServiceHosts service_hosts_from_environment(
    const std::function<std::optional<std::string>(std::string_view)>& environment);

// The same over this process's environment, read at each call.
ServiceHosts process_service_hosts();

}  // namespace halvet
