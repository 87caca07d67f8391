// Where the speech services are reached: one base address per engine and region, fixed when the build is configured
// (CMake cache entries of the same names) and overridable through the environment for tests and development.
//
//   ServiceHosts hosts = service_hosts_from_environment(app_paths::Environment::process().variable);
//   auto base = hosts.require(ServiceHost::DoubaoOverseas);   // "... is not configured (set HALVET_DOUBAO_...)"
//
// An empty address switches that engine off: a start that needs it fails with the setting's name.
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

enum class ServiceHost : std::uint8_t { OpenAi = 0, DoubaoCn = 1, DoubaoOverseas = 2, CloudGateway = 3 };

struct ServiceHostSetting {
    ServiceHost host;
    std::string_view variable;  // the CMake cache entry and the environment variable
    std::string_view shown;     // how the failure names the service
};

inline constexpr std::array<ServiceHostSetting, 4> kServiceHostSettings{{
    {ServiceHost::OpenAi, "HALVET_OPENAI_HOST", "the OpenAI host"},
    {ServiceHost::DoubaoCn, "HALVET_DOUBAO_CN_HOST", "the Doubao host (cn)"},
    {ServiceHost::DoubaoOverseas, "HALVET_DOUBAO_OVERSEAS_HOST", "the Doubao host (overseas)"},
    {ServiceHost::CloudGateway, "HALVET_SORVI_VOICE_BASE", "the Sorvi Lab voice gateway"},
}};

struct ServiceHosts {
    std::array<std::string, 4> addresses;

    const std::string& at(ServiceHost host) const { return addresses[static_cast<std::size_t>(host)]; }
    // The address, or "{shown} is not configured (set {variable})" when it is empty.
    Result<std::string> require(ServiceHost host) const;
};

// The addresses the build was configured with.
ServiceHosts built_in_service_hosts();

// The built-in addresses, each replaced by its environment variable when that is set (an empty value switches the
// engine off).
ServiceHosts service_hosts_from_environment(
    const std::function<std::optional<std::string>(std::string_view)>& environment);

}  // namespace halvet
