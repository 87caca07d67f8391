// halvet-loopback-peers: serves a scripted meeting to a running app on this machine, for trying the app by hand
// without real services. It starts the loopback realtime service, which speaks the numbers meeting as its two voices
// are heard, and a text-model service that answers the summaries and the live beats; writes the two voices'
// conversation as a WAV file; and prints the environment to start the app with. Runs until interrupted.
//
//   build/dev/testing/loopback_peers/halvet-loopback-peers [folder for the WAV]
//   (then, in another shell, the printed exports, `make run`, start a meeting, and the printed paplay command)
#include "testing/http_loopback_server.h"
#include "testing/numbers_meeting.h"
#include "testing/openai_realtime_peer.h"
#include "testing/responses_peer.h"
#include "testing/spoken_meeting.h"
#include "testing/wav_file.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace halvet;

constexpr std::string_view kKey = "sk-loopback-peers";
// Text-model requests answered before the queue runs dry: far more than a session of trying things by hand makes.
constexpr int kModelReplies = 200;

// The sentences in their voices, as 24 kHz mono 16-bit WAV, and the realtime service's script timed by that speech.
struct Written {
    fs::path wav;
    std::vector<testing::openai_script::TimedEvent> script;
};

halvet::Result<Written> write_conversation(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder / "voices", ec);
    auto meeting = testing::speak_meeting(testing::numbers_meeting::sentences(), testing::numbers_meeting::kVoices,
                                          folder / "voices", {.piece_chars = 3});
    if (!meeting) {
        return halvet::err(meeting.error());
    }
    const fs::path wav = folder / "conversation.wav";
    if (!testing::write_wav(wav, meeting->talk.samples)) {
        return halvet::err(fmt::format("write {}", wav.string()));
    }
    return Written{wav, std::move(meeting->script)};
}

// The text model's answer by what a request asks: the summary, the suggested questions, or a line of text for the
// live beats and the assistant.
void answer(testing::HttpPeer& peer) {
    const std::string& body = peer.request().body;
    const auto asks = [&](std::string_view what) { return body.find(what) != std::string::npos; };
    testing::HttpReply reply =
        asks("tldr")        ? testing::responses::text({R"({"title":"Numbers","tldr":["Sales grew by ten percent"]})"})
        : asks("questions") ? testing::responses::text({R"({"questions":[]})"})
                            : testing::responses::text({"Sales grew by ten percent."});
    testing::replay(std::move(reply))(peer);
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any server thread starts, so that every thread inherits it and only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "halvet-loopback-peers";
    auto written = write_conversation(folder);
    if (!written) {
        std::fprintf(stderr, "halvet-loopback-peers: conversation: %s\n", written.error().c_str());
        return 1;
    }
    auto realtime = testing::OpenAiRealtimeServer::start({.tls = false});
    if (!realtime) {
        std::fprintf(stderr, "halvet-loopback-peers: realtime service: %s\n", realtime.error().c_str());
        return 1;
    }
    (*realtime)->play_on_every_connection(written->script);
    auto text_model = testing::HttpLoopbackServer::start({});
    if (!text_model) {
        std::fprintf(stderr, "halvet-loopback-peers: text-model service: %s\n", text_model.error().c_str());
        return 1;
    }
    for (int i = 0; i < kModelReplies; ++i) {
        (*text_model)->push(testing::HttpScript(answer));
    }

    std::printf("export HALVET_OPENAI_HOST=%s\n", (*realtime)->base_url().c_str());
    std::printf("export HALVET_OPENAI_API_BASE=%s\n", (*text_model)->url("").c_str());
    std::printf("# The key: Settings > Model > OpenAI API key \"%s\" (own key, OpenAI speech engine), or\n",
                std::string(kKey).c_str());
    std::printf(
        "#   echo '{\"openai_api_key\":\"%s\"}' >\"${XDG_DATA_HOME:-$HOME/.local/share}/app.halvet.Halvet/"
        "secrets.json\"\n",
        std::string(kKey).c_str());
    std::printf("# Once a meeting records, play the other side into the default sink:\n#   paplay %s\n",
                written->wav.c_str());
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
