// Writing a meeting's transcript (source turns only) as plain text or SRT subtitles.
//
//   std::string text = session_io::transcript_text(turns, ScriptFormat::Srt, [&](const Turn& t) { return label; });
//   auto done = session_io::export_script(request);   // the worker job: load, label, write in one operation
//
// Thread rule: free functions; export_script runs on a worker thread with its own connection.
#pragma once

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::session_io {

enum class ScriptFormat { Txt, Srt };

// "txt" or "srt": the file extension and the usage-event value.
std::string_view script_extension(ScriptFormat format);

// "HH:MM:SS", hours not wrapped.
std::string script_time(std::uint32_t seconds);

// The whole file: one entry per turn, "\n" (txt) or "\n\n" (srt) between entries, nothing after the last.
std::string transcript_text(const std::vector<Turn>& turns, ScriptFormat format,
                            const std::function<std::string(const Turn&)>& label);

struct ScriptRequest {
    std::string session_id;
    std::filesystem::path destination;
    ScriptFormat format = ScriptFormat::Txt;
    SessionSpeakerAuthorityKind authority = SessionSpeakerAuthorityKind::SpeakerSpans;
    SessionMode mode = SessionMode::Translate;
    std::map<std::int64_t, std::string> person_names;  // person id -> current name
    speakers::SpeakerConsumerLabels labels;
};

// Mode bits for a new file the user asked for: 0666 less the process umask.
unsigned user_file_mode();

Result<Ok> export_script(const ScriptRequest& request);

}  // namespace halvet::session_io
