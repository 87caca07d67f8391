// halvet-loopback-peers: serves a scripted meeting to a running app on this machine, for trying the app by hand
// without real services. It starts the loopback realtime service, which speaks the numbers meeting as its two voices
// are heard, and a text-model service that answers the summaries and the live beats; writes the two voices'
// conversation as a WAV file; and prints the environment to start the app with. Runs until interrupted.
//
//   build/dev/testing/loopback_peers/halvet-loopback-peers [folder for the WAV] [minutes]
//   (then, in another shell, the printed exports, `make run`, start a meeting, and the printed paplay command)
//
// With minutes, each side's service says the meeting over and over for that long, about a sentence a second, and the
// text model answers that many more requests: a long meeting whose cost can be measured from outside while the WAV
// plays in a loop.
#include "diarization/sidecar/testing/conversation.h"
#include "testing/http_loopback_server.h"
#include "testing/numbers_meeting.h"
#include "testing/openai_realtime_peer.h"
#include "testing/responses_peer.h"
#include "testing/wav_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// A long meeting's pace: about one sentence a second.
constexpr testing::openai_script::Pacing kLongMeetingPacing{
    .word = std::chrono::milliseconds(130), .between = std::chrono::milliseconds(300), .piece_chars = 3};

// The sentences said over and over to fill `minutes` at the long meeting's pace.
std::vector<testing::openai_script::Sentence> repeated_sentences(int minutes) {
    const auto& once = testing::numbers_meeting::sentences();
    std::vector<testing::openai_script::Sentence> all;
    const std::size_t total = static_cast<std::size_t>(minutes) * 60;
    all.reserve(total);
    while (all.size() < total) {
        all.push_back(once[all.size() % once.size()]);
    }
    return all;
}

// The sentences in their voices, as 24 kHz mono 16-bit WAV.
halvet::Result<fs::path> write_conversation(const fs::path& folder) {
    std::vector<sidecar::testing::TurnSpec> turns;
    const auto& sentences = testing::numbers_meeting::sentences();
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        turns.push_back({.voice = std::string(testing::numbers_meeting::kVoices[i]), .text = sentences[i].source});
    }
    std::error_code ec;
    fs::create_directories(folder / "voices", ec);
    auto talk = sidecar::testing::make_conversation(turns, folder / "voices");
    if (!talk) {
        return halvet::err(talk.error());
    }
    const fs::path wav = folder / "conversation.wav";
    if (!testing::write_wav(wav, talk->samples)) {
        return halvet::err(fmt::format("write {}", wav.string()));
    }
    return wav;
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
    const int minutes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    auto wav = write_conversation(folder);
    if (!wav) {
        std::fprintf(stderr, "halvet-loopback-peers: conversation: %s\n", wav.error().c_str());
        return 1;
    }
    auto realtime = testing::OpenAiRealtimeServer::start({.tls = false});
    if (!realtime) {
        std::fprintf(stderr, "halvet-loopback-peers: realtime service: %s\n", realtime.error().c_str());
        return 1;
    }
    (*realtime)->play_on_every_connection(
        minutes > 0 ? testing::openai_script::timeline(repeated_sentences(minutes), kLongMeetingPacing)
                    : testing::openai_script::timeline(testing::numbers_meeting::sentences(), {.piece_chars = 3}));
    auto text_model = testing::HttpLoopbackServer::start({});
    if (!text_model) {
        std::fprintf(stderr, "halvet-loopback-peers: text-model service: %s\n", text_model.error().c_str());
        return 1;
    }
    for (int i = 0; i < kModelReplies * std::max(1, minutes); ++i) {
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
    std::printf("# Once a meeting records, play the other side into the default sink:\n#   paplay %s\n", wav->c_str());
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
