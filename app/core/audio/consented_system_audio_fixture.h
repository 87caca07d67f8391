// Whether the consented system-audio capture fixture is requested: the request variable is present in the
// environment, even empty. While it is, the regular meeting recorder is not started.
//
//   if (consented_system_audio_fixture::requested()) return err("... forbids ...");
//
// Thread-safe: reads the environment only.
#pragma once

#include "app/core/support/app_paths.h"

#include <string_view>

namespace halvet::consented_system_audio_fixture {

inline constexpr std::string_view kRequestVariable = "HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST";

bool requested(const app_paths::Environment& env = app_paths::Environment::process());

}  // namespace halvet::consented_system_audio_fixture
