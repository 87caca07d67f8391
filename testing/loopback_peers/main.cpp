// halvet-loopback-peers: serves a scripted meeting to a running app on this machine, for trying the app by hand
// without real services. It starts the loopback realtime service, which speaks the numbers meeting as its voices are
// heard, and a text-model service that answers the summaries and the live beats; writes the conversation as a WAV
// file; and prints the environment to start the app with. Runs until interrupted.
//
// The meeting meets the speaker corrections the system makes on its own: after the numbers, a newcomer with the
// first speaker's voice says who she is, and the first live beat (a minute into the meeting) splits her off
// automatically. With --known-voice the app's store starts as an older version left it, holding a voice profile of
// one of the meeting's voices: that voice's speaker arrives linked to the person, as a returning voice does, and the
// diarizer's late recognition of it can merge the speaker it first had into the person's.
//
//   build/dev/testing/loopback_peers/halvet-loopback-peers [--known-voice Ann=slt] [--diarizer PATH] [folder] [minutes]
//   (then, in another shell, the printed exports, `make run`, start a meeting, and the printed paplay command)
//
// With minutes, each side's service says the numbers meeting over and over for that long, about a sentence a second,
// and the text model answers that many more requests: a long meeting whose cost can be measured from outside while
// the WAV plays in a loop.
#include "testing/beat_answers.h"
#include "testing/http_loopback_server.h"
#include "testing/loopback_peers/known_voice.h"
#include "testing/numbers_meeting.h"
#include "testing/openai_realtime_peer.h"
#include "testing/responses_peer.h"
#include "testing/spoken_meeting.h"
#include "testing/wav_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

constexpr std::string_view kUsage =
    "usage: halvet-loopback-peers [--known-voice NAME=VOICE] [--diarizer PATH] [folder for the WAV] [minutes]\n";

// The numbers meeting, then a newcomer in the first speaker's voice: the diarizer hears one speaker, her words tell
// two people apart.
const std::vector<testing::openai_script::Sentence>& sentences() {
    static const auto kAll = [] {
        auto all = testing::numbers_meeting::sentences();
        all.push_back(
            {"Hello, I'm Carol from finance, and the budget allows it.", "你好，我是财务部的卡罗尔，预算允许。"});
        return all;
    }();
    return kAll;
}

const std::vector<std::string_view>& voices() {
    static const auto kAll = [] {
        std::vector<std::string_view> all(testing::numbers_meeting::kVoices.begin(),
                                          testing::numbers_meeting::kVoices.end());
        all.push_back(testing::numbers_meeting::kVoices[0]);
        return all;
    }();
    return kAll;
}

struct Options {
    fs::path folder = fs::temp_directory_path() / "halvet-loopback-peers";
    std::optional<loopback_peers::known_voice::Person> known;
    fs::path diarizer;
    int minutes = 0;
};

// The shipped diarizer under the name of the app's default engine, as the build tree lays it out.
fs::path default_diarizer() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path().parent_path() / "app" / "halvet-diarizer-onnx";
}

// The app's store in the home it will start with.
fs::path store_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base =
        data != nullptr && *data != '\0' ? fs::path(data) : fs::path(home != nullptr ? home : ".") / ".local/share";
    return base / "app.halvet.Halvet" / "halvet.db";
}

halvet::Result<Options> parse_options(int argc, char** argv) {
    Options options{.diarizer = default_diarizer()};
    bool folder_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool valued = arg == "--known-voice" || arg == "--diarizer";
        if (valued && i + 1 == argc) {
            return halvet::err(fmt::format("{} needs a value", arg));
        }
        if (arg == "--known-voice") {
            auto person = loopback_peers::known_voice::parse(argv[++i]);
            if (!person) {
                return halvet::err(person.error());
            }
            options.known = std::move(*person);
        } else if (arg == "--diarizer") {
            options.diarizer = argv[++i];
        } else if (arg.starts_with("--")) {
            return halvet::err(fmt::format("unknown option {}", arg));
        } else if (!folder_given) {
            options.folder = arg;
            folder_given = true;
        } else {
            options.minutes = std::max(0, std::atoi(argv[i]));
        }
    }
    return options;
}

// The sentences in their voices, as 24 kHz mono 16-bit WAV, and the realtime service's script timed by that speech.
struct Written {
    fs::path wav;
    fs::path nudge;  // two seconds of the speech
    std::vector<testing::openai_script::TimedEvent> script;
};

halvet::Result<Written> write_conversation(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder / "voices", ec);
    auto meeting = testing::speak_meeting(sentences(), voices(), folder / "voices", {.piece_chars = 3});
    if (!meeting) {
        return halvet::err(meeting.error());
    }
    const fs::path wav = folder / "conversation.wav";
    if (!testing::write_wav(wav, meeting->talk.samples)) {
        return halvet::err(fmt::format("write {}", wav.string()));
    }
    // Short enough that the app does not take it for speech the service fails to transcribe (which reconnects it).
    const std::span<const std::int16_t> samples = meeting->talk.samples;
    const std::size_t from = meeting->talk.turns.empty() ? 0 : meeting->talk.turns.front().start_ms * 24;
    const fs::path nudge = folder / "nudge.wav";
    if (!testing::write_wav(nudge, samples.subspan(std::min(from, samples.size()),
                                                   std::min<std::size_t>(
                                                       2 * 24000, samples.size() - std::min(from, samples.size()))))) {
        return halvet::err(fmt::format("write {}", nudge.string()));
    }
    return Written{wav, nudge, std::move(meeting->script)};
}

// The text model's answer by what a request asks: a live beat, the summary, the suggested questions, or a line of
// text for the assistant.
void answer(testing::HttpPeer& peer) {
    const std::string& body = peer.request().body;
    const auto asks = [&](std::string_view what) { return body.find(what) != std::string::npos; };
    testing::HttpReply reply =
        testing::beat_answers::is_beat(body)
            ? testing::responses::text({testing::beat_answers::answer(body, "Sales grew by ten percent.")})
        : asks("tldr")      ? testing::responses::text({R"({"title":"Numbers","tldr":["Sales grew by ten percent"]})"})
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
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "halvet-loopback-peers: %s\n%s", options.error().c_str(), std::string(kUsage).c_str());
        return 2;
    }
    auto written = write_conversation(options->folder);
    if (!written) {
        std::fprintf(stderr, "halvet-loopback-peers: conversation: %s\n", written.error().c_str());
        return 1;
    }
    if (options->known) {
        auto store = loopback_peers::known_voice::write_older_store(store_path(), *options->known, options->diarizer,
                                                                    options->folder / "voices");
        if (!store) {
            std::fprintf(stderr, "halvet-loopback-peers: known voice: %s\n", store.error().c_str());
            return 1;
        }
        std::printf("# %s holds a voice profile of '%s' (%s's voice): start the app with this home.\n", store->c_str(),
                    options->known->name.c_str(), options->known->voice.c_str());
    }
    auto realtime = testing::OpenAiRealtimeServer::start({.tls = false});
    if (!realtime) {
        std::fprintf(stderr, "halvet-loopback-peers: realtime service: %s\n", realtime.error().c_str());
        return 1;
    }
    const int minutes = options->minutes;
    (*realtime)->play_on_every_connection(
        minutes > 0 ? testing::openai_script::timeline(repeated_sentences(minutes), kLongMeetingPacing)
                    : written->script);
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
    std::printf("# Once an Interpretation meeting records, play the other side into the default sink:\n#   paplay %s\n",
                written->wav.c_str());
    std::printf(
        "# The first live beat, a minute in, splits off the newcomer. A recording silent for a minute ends\n"
        "# itself: keep it voiced with   paplay %s   every half minute.\n",
        written->nudge.c_str());
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    return 0;
}
