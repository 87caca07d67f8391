/*
 * Resolves the base address of each speech service: the built-in values first, then the
 * environment's overrides, and a lookup that turns an empty address into an error. The ServiceHost
 * value is the index into both the addresses and the settings table, so all three must keep one
 * order.
 */
#include "app/core/channel/service_hosts.h"

#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <fmt/format.h>

// Set by app/core/CMakeLists.txt from the cache entries of the same names.
#ifndef HALVET_OPENAI_HOST
#define HALVET_OPENAI_HOST ""
#endif
#ifndef HALVET_DOUBAO_CN_HOST
#define HALVET_DOUBAO_CN_HOST ""
#endif
#ifndef HALVET_DOUBAO_OVERSEAS_HOST
#define HALVET_DOUBAO_OVERSEAS_HOST ""
#endif

namespace halvet {

Result<std::string> ServiceHosts::require(ServiceHost host) const {
    const std::string& address = at(host);
    if (!address.empty()) {
        return address;
    }
    // DoubaoCn has the value 1 and so finds the second row, whose variable is
    // HALVET_DOUBAO_CN_HOST.
    const ServiceHostSetting& setting = kServiceHostSettings[static_cast<std::size_t>(host)];
    return err(fmt::format("{} is not configured (set {})", setting.shown, setting.variable));
}

ServiceHosts built_in_service_hosts() {
    // Filled by position in ServiceHost order; swapping two entries would compile and send one
    // service's traffic to another.
    return ServiceHosts{{HALVET_OPENAI_HOST, HALVET_DOUBAO_CN_HOST, HALVET_DOUBAO_OVERSEAS_HOST,
                         std::string(sorvi_voice::built_in_voice_base())}};
}

ServiceHosts service_hosts_from_environment(
    const std::function<std::optional<std::string>(std::string_view)>& environment) {
    ServiceHosts hosts = built_in_service_hosts();
    for (const ServiceHostSetting& setting : kServiceHostSettings) {
        if (auto value = environment(setting.variable)) {
            hosts.addresses[static_cast<std::size_t>(setting.host)] = std::move(*value);
        }
    }
    return hosts;
}

}  // namespace halvet
