/*
 * Builds the table of service addresses in two layers: the values compiled in, then any
 * environment variable that is present on top. The table is a plain array indexed by the
 * ServiceHost value, so the enumerators, kServiceHostSettings and the initialiser list below must
 * keep the same order. Callers read an entry through require, which turns an empty one into an
 * error naming the variable to set.
 */
#include "app/core/support/service_hosts.h"

#include "app/core/support/app_paths.h"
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
#ifndef HALVET_OPENAI_API_BASE
#define HALVET_OPENAI_API_BASE ""
#endif
#ifndef HALVET_DEEPSEEK_API_BASE
#define HALVET_DEEPSEEK_API_BASE ""
#endif
#ifndef HALVET_SORVI_API_BASE
#define HALVET_SORVI_API_BASE ""
#endif
#ifndef HALVET_RELEASE_FEED_BASE
#define HALVET_RELEASE_FEED_BASE ""
#endif
#ifndef HALVET_GA4_COLLECTOR
#define HALVET_GA4_COLLECTOR ""
#endif

namespace halvet {

std::string not_configured_message(ServiceHost host) {
    // Indexed, not searched: DeepSeekApi is 5 and has to be the sixth row, or the message names
    // another service.
    const ServiceHostSetting& setting = kServiceHostSettings[static_cast<std::size_t>(host)];
    return fmt::format("{} is not configured (set {})", setting.shown, setting.variable);
}

Result<std::string> ServiceHosts::require(ServiceHost host) const {
    const std::string& address = at(host);
    if (!address.empty()) {
        return address;
    }
    return err(not_configured_message(host));
}

ServiceHosts built_in_service_hosts() {
    // Matched by position alone. Two swapped strings would still compile and give each service the
    // other's address.
    return ServiceHosts{{HALVET_OPENAI_HOST, HALVET_DOUBAO_CN_HOST, HALVET_DOUBAO_OVERSEAS_HOST,
                         std::string(sorvi_voice::built_in_voice_base()), HALVET_OPENAI_API_BASE,
                         HALVET_DEEPSEEK_API_BASE, HALVET_SORVI_API_BASE, HALVET_RELEASE_FEED_BASE,
                         HALVET_GA4_COLLECTOR}};
}

ServiceHosts service_hosts_from_environment(
    const std::function<std::optional<std::string>(std::string_view)>& environment) {
    ServiceHosts hosts = built_in_service_hosts();
    for (const ServiceHostSetting& setting : kServiceHostSettings) {
        // Tests whether the variable is present, not what it holds, so an empty value also
        // replaces the built-in one.
        if (auto value = environment(setting.variable)) {
            hosts.addresses[static_cast<std::size_t>(setting.host)] = std::move(*value);
        }
    }
    return hosts;
}

ServiceHosts process_service_hosts() {
    return service_hosts_from_environment(app_paths::Environment::process().variable);
}

}  // namespace halvet
