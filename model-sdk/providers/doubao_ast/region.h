// Service regions of the Doubao speech services, their resource ids and voices, and the status-code map.
//
//   auto region = parse_doubao_region(" Overseas ").value_or(DoubaoRegion::Cn);   // types/doubao_region.h
//   std::string_view resource = doubao_resource_id(region);          // "volc.service_type.1000025"
//   std::optional<S2sVoice> voice = s2s_voice_for_region(region);
//   ProviderError error = map_status_error(11302, "busy");            // RateLimited
//
// Pure functions; safe from any thread.
#pragma once

#include "model-sdk/providers/doubao_ast/messages.h"
#include "types/doubao_region.h"
#include "types/provider_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::doubao_ast {

std::string_view doubao_resource_id(DoubaoRegion region);

inline constexpr std::string_view kTranslatePath = "/api/v4/ast/v2/translate";
inline constexpr std::string_view kRecognitionPath = "/api/v3/sauc/bigmodel_async";
// The resource id of every gateway session.
inline constexpr std::string_view kGatewayResourceId = "volc.service_type.10053";

// The voice of speech-to-speech sessions; none for Cn.
std::optional<S2sVoice> s2s_voice_for_region(DoubaoRegion region);
S2sVoice default_s2s_voice();

// Service status code and message -> provider failure.
ProviderError map_status_error(std::uint32_t status_code, std::string message);

}  // namespace halvet::doubao_ast
