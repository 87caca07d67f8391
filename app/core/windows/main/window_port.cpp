/*
 * Samples the port afresh on each probe call; without an obscured ratio the whole native reading
 * is absent, so `is_visible` is not consulted and no visibility is reported.
 */
#include "app/core/windows/main/window_port.h"

namespace halvet::windows::main {

WindowProbe window_probe(const WindowPort& port) {
    return WindowProbe{
        .active = [&port] { return port.is_active(); },
        .native = [&port]() -> std::optional<NativeVisibility> {
            const std::optional<float> obscured = port.obscured_ratio();
            if (!obscured) {
                return std::nullopt;
            }
            return NativeVisibility{.shown = port.is_visible(), .obscured = *obscured};
        },
    };
}

}  // namespace halvet::windows::main
