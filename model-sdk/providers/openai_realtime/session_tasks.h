// The two tasks of an OpenAI Realtime session: the writer turns pushed frames into base64 audio events, the reader
// turns the service's JSON events into TranslateEvents through the translation or transcription reader.
//
//   rt::spawn_on(sender.strand(), run_writer(sender, std::move(commands_rx), kTranslationWriter, log));
//   rt::spawn(run_translation_reader(receiver, std::move(boundary_rx), std::move(events_tx), config, log, trace));
//
// One task each; timers on the clock of the runtime they run on. The writer runs on the connection's strand, so a
// frame costs no hop to the connection and back.
#pragma once

#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "model-sdk/event_stream.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/openai_realtime/reader_common.h"
#include "model-sdk/providers/openai_realtime/session_config.h"
#include "model-sdk/providers/openai_realtime/transcription_reader.h"
#include "model-sdk/providers/openai_realtime/translation_reader.h"
#include "model-sdk/writer_cmd.h"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace halvet::openai_realtime {

struct WriterParams {
    std::string_view append_type;
    bool send_session_close = false;
};

inline constexpr WriterParams kTranslationWriter{kTranslationAppendType, true};
inline constexpr WriterParams kTranscriptionWriter{kTranscriptionAppendType, false};

// One audio event per frame, in order. Finish, or every sender gone (the session was dropped without close), ends
// the session: "session.close" (translation sessions) and a close frame. A failed send ends the task at once;
// either way `commands` is dropped, so later pushes fail.
boost::asio::awaitable<void> run_writer(net::WsSender sender, rt::Receiver<WriterCmd> commands, WriterParams params,
                                        LogSink* log);

// Run until the connection ends (Closed) or fails (Error). A closed boundary queue stops boundary requests only.
boost::asio::awaitable<void> run_translation_reader(net::WsReceiver receiver, rt::Receiver<Ok> boundary,
                                                    EventSender events, TranslationReader::Config config, LogSink* log,
                                                    TraceSink trace);
boost::asio::awaitable<void> run_transcription_reader(net::WsReceiver receiver, rt::Receiver<Ok> boundary,
                                                      EventSender events, TranscriptionReader::Config config,
                                                      LogSink* log, TraceSink trace);

}  // namespace halvet::openai_realtime
