/*
 * Installs, detects and removes a virtual microphone built from two sound server modules. Loading
 * and unloading go through the pactl program, while detection reads the module list from
 * AudioSystem and matches the argument lines. The driver remembers no module indices, so modules
 * loaded by an earlier run are found as well.
 */
#include "app/core/platform/audio_system.h"
#include "app/core/platform/virtual_mic_driver.h"
#include "base/child_process.h"

#include <fmt/format.h>

namespace halvet::platform {
namespace {

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Result<Ok> pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    auto run = process::run_process(args);
    if (!run) {
        return std::unexpected(run.error());
    }
    if (run->exit_code != 0) {
        std::string text = trimmed(run->stderr_text);
        // Prefers pactl's own message and falls back to the exit status when standard error held
        // nothing but whitespace.
        return err(text.empty() ? fmt::format("pactl exited with status {}", run->exit_code) : text);
    }
    return Ok{};
}

// Loads a null sink and a remap source on its monitor with pactl; the modules live as long as the sound server.
class PactlVirtualMicDriver final : public VirtualMicDriver {
public:
    explicit PactlVirtualMicDriver(std::shared_ptr<AudioSystem> system) : m_system(std::move(system)) {}

    bool installed() override { return !our_modules().empty(); }

    Result<Ok> install() override {
        // No shell is involved, so the single quotes reach the sound server, whose argument parser
        // uses them to keep the property list together as one value around the double-quoted
        // description.
        const std::string properties = fmt::format("'device.description=\"{}\"'", kVirtualMicDescription);
        if (auto sink = pactl({"load-module", "module-null-sink", fmt::format("sink_name={}", kVirtualMicSinkName),
                               "sink_properties=" + properties});
            !sink) {
            return sink;
        }
        // Needs the sink loaded above, because master names that sink's monitor.
        return pactl({"load-module", "module-remap-source", fmt::format("master={}.monitor", kVirtualMicSinkName),
                      fmt::format("source_name={}", kVirtualMicSourceName), "source_properties=" + properties});
    }

    Result<Ok> uninstall() override {
        // The source first: it stands on the sink's monitor.
        auto modules = our_modules();
        // Walking backwards unloads the later module first: indices 30 and 31 go as 31, then 30.
        // This relies on modules() listing them in load order.
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
            if (auto done = pactl({"unload-module", std::to_string(*it)}); !done) {
                // Stops at the first failure; a repeated call reads the list afresh and continues
                // with what is left.
                return done;
            }
        }
        return Ok{};
    }

private:
    std::vector<std::uint32_t> our_modules() {
        std::vector<std::uint32_t> out;
        auto modules = m_system->modules();
        if (!modules) {
            // A failed query counts as no modules, so installed() then answers false.
            return out;
        }
        for (const auto& module : *modules) {
            // Either name is enough, so a half-installed pair is still reported and can be
            // removed.
            if (module_creates(module.argument, kVirtualMicSinkName) ||
                module_creates(module.argument, kVirtualMicSourceName)) {
                out.push_back(module.index);
            }
        }
        return out;
    }

    std::shared_ptr<AudioSystem> m_system;
};

}  // namespace

std::unique_ptr<VirtualMicDriver> make_virtual_mic_driver(std::shared_ptr<AudioSystem> system) {
    return std::make_unique<PactlVirtualMicDriver>(std::move(system));
}

}  // namespace halvet::platform
