#include "app/core/audio/consented_system_audio_fixture.h"

namespace halvet::consented_system_audio_fixture {

bool requested(const app_paths::Environment& env) {
    return env.variable && env.variable(kRequestVariable).has_value();
}

}  // namespace halvet::consented_system_audio_fixture
