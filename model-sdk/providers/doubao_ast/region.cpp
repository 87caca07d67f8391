/*
 * Fixed lookups for the Doubao services: region to resource id and voice, and status code to the
 * kind of ProviderError.
 */
#include "model-sdk/providers/doubao_ast/region.h"

#include <fmt/format.h>

namespace halvet::doubao_ast {

std::string_view doubao_resource_id(DoubaoRegion region) {
    return region == DoubaoRegion::Overseas ? "volc.service_type.1000025" : "volc.service_type.10053";
}

S2sVoice default_s2s_voice() {
    return S2sVoice{"zh_female_vv_uranus_bigtts", "seed-tts-2.0"};
}

std::optional<S2sVoice> s2s_voice_for_region(DoubaoRegion region) {
    if (region == DoubaoRegion::Overseas) {
        return default_s2s_voice();
    }
    return std::nullopt;
}

// The rate limit drops the message, while the other kinds keep it. A code not listed stays
// readable in the text: 11999 with "busy" becomes the protocol failure "11999: busy".
ProviderError map_status_error(std::uint32_t status_code, std::string message) {
    switch (status_code) {
        case 11301:
        case 11302:
        case 11303:
            return ProviderError::rate_limited();
        case 11102:
        case 11103:
            return ProviderError::invalid_audio(std::move(message));
        case 11200:
            return ProviderError::auth(11200, std::move(message));
        default:
            return ProviderError::protocol(fmt::format("{}: {}", status_code, message));
    }
}

}  // namespace halvet::doubao_ast
