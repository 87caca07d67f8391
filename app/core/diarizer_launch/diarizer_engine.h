// Which diarizer engine a channel starts, and the embedding model of the CAM++ engine.
//
//   DiarizerEngine engine = diarizer_engine::active();          // environment override, else the preference
//   auto program = diarizer_engine::program_name(engine);       // "halvet-diarizer-onnx" for CAM++
//   const std::string& model = diarizer_engine::v3_embedding_key();   // "campplus" unless overridden
//
// "HALVET_DIARIZER_ENGINE" and "HALVET_DIARIZER_V3_EMBEDDING" are read once per process, on first use; later
// changes of the environment have no effect. The preference is read at every call.
//
// Thread-safe.
#pragma once

#include "base/log_sink.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

enum class DiarizerEngine { FluidAudio, CamPlusPlus };

namespace diarizer_engine {

// "halvet-diarizer" for FluidAudio, "halvet-diarizer-onnx" for CAM++.
std::string_view program_name(DiarizerEngine engine);

// The environment override when there is one, else the preference `diarizer_engine`.
DiarizerEngine active();

// The CAM++ engine's embedding model: "campplus", "campplus-zh-en" or "eres2netv2".
const std::string& v3_embedding_key();

// The preference `diarizer_engine` as the application reads it now. The application shell sets it at start-up
// (preferences live above this layer); until then the default "campplus" answers.
void set_preference_reader(std::function<std::string()> reader);

// The rules behind the cached values, byte-exact (no trimming, no case folding). `value` is the variable's bytes,
// none when unset; empty or invalid UTF-8 counts as unset. Each logs its decision to `log`.
std::optional<DiarizerEngine> engine_override(std::optional<std::string_view> value, LogSink& log);
std::string embedding_key(std::optional<std::string_view> value, LogSink& log);
// Only "fluid" and "fluidaudio" select FluidAudio.
DiarizerEngine engine_for_preference(std::string_view preference);

}  // namespace diarizer_engine
}  // namespace halvet
