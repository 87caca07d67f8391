/*
 * Decides which diarizer engine and embedding model to use, from environment variables and a
 * replaceable preference reader. The parsing rules take their input and log as arguments, and the
 * cached accessors apply them to the real environment and the process log. An engine override wins
 * over the preference; an unknown value is logged as a warning and the choice falls through to the
 * default path.
 */
#include "app/core/diarizer_launch/diarizer_engine.h"

#include "base/text.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace halvet::diarizer_engine {

namespace {

constexpr std::string_view kLogTarget = "diarizer";

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

// Rejecting invalid UTF-8 here also keeps such bytes out of the warnings below, which print the
// value.
bool unset(std::optional<std::string_view> value) {
    return !value || value->empty() || !text::is_valid_utf8(*value);
}

struct PreferenceReader {
    std::mutex mutex;
    std::function<std::string()> read;
};

PreferenceReader& preference_reader() {
    static PreferenceReader reader;
    return reader;
}

std::string current_preference() {
    // The reader is copied under the lock and called after it is released, so a slow reader blocks
    // nobody and one that itself replaces the reader does not deadlock.
    std::function<std::string()> read;
    {
        auto& reader = preference_reader();
        std::lock_guard lock(reader.mutex);
        read = reader.read;
    }
    return read ? read() : std::string("campplus");
}

}  // namespace

std::string_view program_name(DiarizerEngine engine) {
    return engine == DiarizerEngine::FluidAudio ? "halvet-diarizer" : "halvet-diarizer-onnx";
}

std::optional<DiarizerEngine> engine_override(std::optional<std::string_view> value, LogSink& log) {
    if (unset(value)) {
        return std::nullopt;
    }
    if (*value == "fluid" || *value == "fluidaudio") {
        log_to(log, LogLevel::Info, kLogTarget, "diarizer engine: FluidAudio (env override)");
        return DiarizerEngine::FluidAudio;
    }
    if (*value == "onnx-v3" || *value == "campplus") {
        log_to(log, LogLevel::Info, kLogTarget, "diarizer engine: CAM++ (env override)");
        return DiarizerEngine::CamPlusPlus;
    }
    // Matching is exact, so "Fluid" ends up here and the preference decides.
    log_to(log, LogLevel::Warn, kLogTarget, "HALVET_DIARIZER_ENGINE={} unknown — ignoring", *value);
    return std::nullopt;
}

std::string embedding_key(std::optional<std::string_view> value, LogSink& log) {
    if (unset(value) || *value == "campplus") {
        return "campplus";
    }
    if (*value == "campplus-zh-en" || *value == "eres2netv2") {
        return std::string(*value);
    }
    log_to(log, LogLevel::Warn, kLogTarget, "HALVET_DIARIZER_V3_EMBEDDING={} unknown — using campplus", *value);
    return "campplus";
}

// Unknown text is not reported: "fluid" gives FluidAudio, while "onnx-v3", an empty string or a
// misspelling all give CAM++.
DiarizerEngine engine_for_preference(std::string_view preference) {
    return preference == "fluid" || preference == "fluidaudio" ? DiarizerEngine::FluidAudio
                                                               : DiarizerEngine::CamPlusPlus;
}

DiarizerEngine active() {
    // Static initialisation runs once even with concurrent first callers, so the decision is
    // logged at most once through here. Only the override is cached; without one, each call asks
    // the reader again.
    static const std::optional<DiarizerEngine> override =
        engine_override(environment("HALVET_DIARIZER_ENGINE"), process_log());
    return override ? *override : engine_for_preference(current_preference());
}

const std::string& v3_embedding_key() {
    static const std::string key = embedding_key(environment("HALVET_DIARIZER_V3_EMBEDDING"), process_log());
    return key;
}

void set_preference_reader(std::function<std::string()> reader) {
    auto& slot = preference_reader();
    std::lock_guard lock(slot.mutex);
    slot.read = std::move(reader);
}

}  // namespace halvet::diarizer_engine
