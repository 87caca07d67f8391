// One interpreted meeting held through the running executable, then read back the way a user reads it. The meeting
// is held once for the suite: the executable in a private home with the Translate mode and the own-key OpenAI
// engine, the test sound server, the loopback realtime service speaking a script of sentences paced by the audio it
// receives (each translation in one burst after its sentence, or trailing into the next sentence's words), and the
// loopback Responses service for the summary at the end. Each check of the finished meeting is a case of its own:
// further checks of the same meeting (speakers, statistics) go here as further cases.
//
// The meeting starts through the control server's "/start": the harness runs the executable offscreen, with no way
// to press its window's buttons.
#include "app/core/session_io/transcript_export.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "base/json/json.h"
#include "testing/http_loopback_server.h"
#include "testing/numbers_meeting.h"
#include "testing/openai_realtime_peer.h"
#include "testing/scoped_environment.h"
#include "testing/spoken_meeting.h"
#include "testing/test_paths.h"
#include "testing/text_lines.h"
#include "tests/app_control_client.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A namespace of its own: the test sources are compiled together in batches.
namespace halvet::interpreted_meeting_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::openai_script::Sentence;
using testing_app::control_request;
using testing_app::open_for_reading;
using testing_app::PrivateHome;

// The suite being held says its script in two voices.
bool two_voice_suite() {
    return std::string_view(::testing::UnitTest::GetInstance()->current_test_suite()->name()) == "TwoVoiceMeeting";
}

// What the other side says, and how the service translates it. The two voices take turns, then the first one says two
// more sentences: four to the other's two, so that a speaker row holding the other voice's count or share shows.
const std::vector<Sentence>& script() {
    static const std::vector<Sentence> kTwoVoiceSentences = [] {
        std::vector<Sentence> all = testing::numbers_meeting::sentences();
        all.push_back({"Hiring them will take about three months.", "招聘他们大约需要三个月。"});
        all.push_back({"We will decide by Friday.", "我们周五前做决定。"});
        return all;
    }();
    return two_voice_suite() ? kTwoVoiceSentences : testing::numbers_meeting::sentences();
}
constexpr std::array<std::string_view, 6> kTwoVoices = {"awb", "slt", "awb", "slt", "awb", "awb"};

// Source text and translation of one turn as a user reads it.
using Pair = std::pair<std::string, std::string>;

// One stored turn: who holds it and its texts.
struct StoredTurn {
    std::string speaker;
    Pair texts;
};

// The turns of one segmentation ("source" or "translation"), in order.
std::vector<StoredTurn> stored_turns(const fs::path& db, const std::string& id, std::string_view segmentation) {
    std::vector<StoredTurn> turns;
    auto conn = open_for_reading(db);
    if (!conn) {
        return turns;
    }
    auto stmt = conn->prepare(
        "SELECT speaker_key, source_text, target_text FROM turns WHERE session_id = ?1 AND segmentation = ?2 "
        "ORDER BY seq;");
    if (!stmt || !stmt->bind_all(std::stoll(id), segmentation)) {
        return turns;
    }
    (void)stmt->each([&] { turns.push_back({stmt->column_text(0), {stmt->column_text(1), stmt->column_text(2)}}); });
    return turns;
}

std::vector<Pair> stored_source_turns(const fs::path& db, const std::string& id) {
    std::vector<Pair> pairs;
    for (StoredTurn& turn : stored_turns(db, id, "source")) {
        pairs.push_back(std::move(turn.texts));
    }
    return pairs;
}

// The meeting's speaker rows: label -> (turns, talk share).
std::map<std::string, std::pair<std::int64_t, double>> stored_speakers(const fs::path& db, const std::string& id) {
    std::map<std::string, std::pair<std::int64_t, double>> speakers;
    auto conn = open_for_reading(db);
    if (!conn) {
        return speakers;
    }
    auto stmt = conn->prepare("SELECT label, turns, talk_pct FROM speakers WHERE session_id = ?1;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return speakers;
    }
    (void)stmt->each([&] { speakers[stmt->column_text(0)] = {stmt->column_int64(1), stmt->column_double(2)}; });
    return speakers;
}

bool every_sentence_in(const std::vector<Pair>& turns) {
    return std::ranges::all_of(script(), [&](const Sentence& sentence) {
        return std::ranges::any_of(
            turns, [&](const Pair& turn) { return turn.first.find(sentence.source) != std::string::npos; });
    });
}

// "Who：source → translation" (or "Who：source" without one): the text after the label.
Pair line_pair(std::string_view line) {
    constexpr std::string_view kLabelSeparator = "\xEF\xBC\x9A";
    constexpr std::string_view kArrow = " → ";
    const std::size_t said = line.find(kLabelSeparator);
    line = said == std::string_view::npos ? line : line.substr(said + kLabelSeparator.size());
    const std::size_t arrow = line.find(kArrow);
    if (arrow == std::string_view::npos) {
        return {std::string(line), {}};
    }
    return {std::string(line.substr(0, arrow)), std::string(line.substr(arrow + kArrow.size()))};
}

// Every turn shows its own sentences' translation, and every sentence is shown.
void expect_own_translations(const std::vector<Pair>& turns) {
    ASSERT_FALSE(turns.empty());
    for (const auto& [source, target] : turns) {
        const auto own = testing::openai_script::translation_of(script(), source);
        EXPECT_TRUE(own.has_value()) << "not the script's sentences: '" << source << "'";
        EXPECT_EQ(target, own.value_or("")) << "under '" << source << "'";
    }
    EXPECT_TRUE(every_sentence_in(turns));
}

struct HeldMeeting {
    PrivateHome home;
    std::string id;
    std::string skipped;  // why the meeting cannot be held here
    std::string failure;  // what went wrong holding it

    fs::path db() const { return home.data_dir() / "halvet.db"; }
};

// Holds the meeting: starts the executable, starts a meeting, plays speech until the service has said its script
// and the store holds every sentence, stops the meeting and quits.
// With `two_voices` the other side is two voices taking turns, each sentence's translation arriving while the next
// voice speaks; else one voice-like signal.
void hold(HeldMeeting& m, bool two_voices) {
    if (!testing::app_path()) {
        m.skipped = "headless build has no executable";
        return;
    }
    if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
        m.skipped = "needs the test sound server (scripts/with-test-services.sh)";
        return;
    }
    const auto fail = [&m](std::string what) { m.failure = std::move(what) + "\n" + m.home.logs(); };
    testing_app::write_extension_meeting_settings(m.home);
    // The other side speaks English and the user hears Chinese.
    const fs::path prefs = m.home.data_dir() / "preferences.json";
    auto settings = json::parse(testing_app::read_file(prefs));
    if (!settings) {
        return fail("preferences: " + settings.error());
    }
    (*settings)["peer_target_lang"] = "zh-CN";
    (*settings)["self_target_lang"] = "en-US";
    std::ofstream(prefs) << json::write_compact(*settings);
    auto realtime = testing::OpenAiRealtimeServer::start({.tls = false});
    if (!realtime) {
        return fail("realtime service: " + realtime.error());
    }
    std::vector<std::int16_t> speech;
    if (two_voices) {
        std::error_code made;
        fs::create_directories(m.home.path() / "voices", made);
        auto spoken = testing::speak_meeting(script(), kTwoVoices, m.home.path() / "voices", {.piece_chars = 3});
        if (!spoken) {
            return fail("flite: " + spoken.error());
        }
        (*realtime)->play_on_every_connection(spoken->script);
        speech = std::move(spoken->talk.samples);
    } else {
        (*realtime)->play_on_every_connection(testing::openai_script::timeline(script(), {.piece_chars = 3}));
    }
    testing::ScopedEnvironment realtime_host("HALVET_OPENAI_HOST", (*realtime)->base_url());
    auto summaries = testing::HttpLoopbackServer::start({});
    if (!summaries) {
        return fail("summary service: " + summaries.error());
    }
    const std::string summary = R"({"title":"Numbers","tldr":["Sales grew"]})";
    (*summaries)
        ->push(testing::HttpReply::sse(
            {"data: " + json::write_compact(json::Value{{"type", "response.output_text.delta"}, {"delta", summary}}) +
                 "\n\n",
             "data: {\"type\":\"response.completed\",\"response\":{}}\n\n"}));
    testing::ScopedEnvironment api_base("HALVET_OPENAI_API_BASE", (*summaries)->url(""));
    testing_app::VirtualMicForMeeting mic;
    if (!mic.ready()) {
        return fail("virtual microphone: " + mic.error());
    }

    testing_app::AppProcess app(testing::app_path()->string(), m.home);
    if (!app.wait_ready() || !testing_app::control_server_up()) {
        return fail("the app did not come up: " + app.stderr_text());
    }
    const auto started = control_request("POST", "/start", R"({"title":"Interpreted sync"})");
    if (!started || started->status != 200) {
        return fail("/start failed: " + (started ? started->body : std::string("no answer")));
    }
    m.id = testing_app::body_of(*started).value("session_id", "");
    if (m.id.empty() || !testing_app::eventually([&] { return (*realtime)->ws().connection_count() > 0; })) {
        return fail("no meeting or no realtime session: " + started->body);
    }
    // The service's script runs with the audio it receives from the first audible append: the speech, then the
    // silence that follows it.
    const fs::path wav = m.home.path() / "speech.wav";
    if (two_voices) {
        testing_app::write_wav(wav, speech);
    } else {
        testing_app::write_speech_wav(wav, 2);
    }
    for (int plays = 0; plays < 10 && (*realtime)->scripts_played() == 0; ++plays) {
        if (!testing_app::play(wav)) {
            return fail("paplay failed");
        }
    }
    if (!testing_app::eventually([&] { return (*realtime)->scripts_played() > 0; })) {
        return fail("the realtime service never got through its script");
    }
    if (!testing_app::eventually([&] { return every_sentence_in(stored_source_turns(m.db(), m.id)); })) {
        return fail("the sentences were not all stored");
    }
    const auto stopped = control_request("POST", "/stop");
    if (!stopped || stopped->status != 200) {
        return fail("/stop failed");
    }
    // Quitting waits for the meeting's save.
    ::kill(app.pid(), SIGTERM);
    if (app.wait_exit() != 0) {
        return fail("the app did not quit cleanly: " + app.stderr_text());
    }
}

class InterpretedMeeting : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_meeting = new HeldMeeting();
        hold(*s_meeting, two_voice_suite());
    }
    static void TearDownTestSuite() {
        delete s_meeting;
        s_meeting = nullptr;
    }

protected:
    void SetUp() override {
        if (!meeting().skipped.empty()) {
            GTEST_SKIP() << meeting().skipped;
        }
        ASSERT_TRUE(meeting().failure.empty()) << meeting().failure;
    }

    static const HeldMeeting& meeting() { return *s_meeting; }

    // The transcript as the window's export writes it: the same job, on the meeting's own record.
    static std::string exported(session_io::ScriptFormat format) {
        const PrivateHome& home = meeting().home;
        std::map<std::string, std::string> variables;
        for (const std::string& item : home.environment()) {
            const std::size_t equals = item.find('=');
            variables.emplace(item.substr(0, equals), item.substr(equals + 1));
        }
        app_paths::Environment env{
            .variable = [variables](std::string_view name) -> std::optional<std::string> {
                const auto found = variables.find(std::string(name));
                return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            .user_db_home = [] { return std::optional<std::string>(); },
        };
        db::configure(data_file::complete({.env = std::move(env)}));
        auto record = db::load_session(meeting().id);
        EXPECT_TRUE(record && *record) << "no stored meeting " << meeting().id;
        if (!record || !*record) {
            return {};
        }
        const fs::path destination = home.path() / ("transcript." + std::string(session_io::script_extension(format)));
        const auto written = session_io::export_script({
            .session_id = meeting().id,
            .destination = destination,
            .format = format,
            .authority = (*record)->speaker_authority,
            .mode = (*record)->mode,
            .person_names = {},
            .labels = speakers::localized_speaker_consumer_labels(),
        });
        EXPECT_TRUE(written) << (written ? std::string() : written.error());
        return testing_app::read_file(destination);
    }

private:
    static HeldMeeting* s_meeting;
};

HeldMeeting* InterpretedMeeting::s_meeting = nullptr;

TEST_F(InterpretedMeeting, EveryStoredSourceTurnCarriesItsOwnSentencesTranslation) {
    expect_own_translations(stored_source_turns(meeting().db(), meeting().id));
}

TEST_F(InterpretedMeeting, TheTxtExportPairsEverySentenceWithItsOwnTranslation) {
    std::vector<Pair> turns;
    for (const std::string& line : testing::lines_of(exported(session_io::ScriptFormat::Txt))) {
        turns.push_back(line_pair(line));
    }
    expect_own_translations(turns);
}

TEST_F(InterpretedMeeting, TheSrtExportPairsEverySentenceWithItsOwnTranslation) {
    // Entries of number, times and text, a blank line between them: the text is the line after the times.
    std::vector<Pair> turns;
    const std::vector<std::string> lines = testing::lines_of(exported(session_io::ScriptFormat::Srt));
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].find(" --> ") != std::string::npos) {
            turns.push_back(line_pair(lines[i + 1]));
        }
    }
    expect_own_translations(turns);
}

// The same meeting said by two voices.
class TwoVoiceMeeting : public InterpretedMeeting {};

// The speakers of the source turns whose translation `translated` holds, or a part of.
std::set<std::string> said_by(const std::string& translated, const std::vector<StoredTurn>& sources) {
    std::set<std::string> speakers;
    for (const StoredTurn& source : sources) {
        const std::string& own = source.texts.second;
        if (!translated.empty() && !own.empty() &&
            (translated.find(own) != std::string::npos || own.find(translated) != std::string::npos)) {
            speakers.insert(source.speaker);
        }
    }
    return speakers;
}

// A translation arrives while the next voice speaks; its turn is still held by whoever said the sentence it
// translates, so both segmentations name the same speakers.
TEST_F(TwoVoiceMeeting, EveryTranslationTurnIsHeldByTheSpeakerOfTheSentenceItTranslates) {
    const auto sources = stored_turns(meeting().db(), meeting().id, "source");
    const auto translations = stored_turns(meeting().db(), meeting().id, "translation");
    std::set<std::string> voices;
    for (const StoredTurn& turn : sources) {
        voices.insert(turn.speaker);
    }
    ASSERT_EQ(voices.size(), 2U) << "the diarizer did not tell the two voices apart";
    std::set<std::string> holders;
    for (const StoredTurn& turn : translations) {
        if (turn.texts.second.empty()) {
            continue;
        }
        EXPECT_TRUE(said_by(turn.texts.second, sources).contains(turn.speaker))
            << "'" << turn.texts.second << "' is held by " << turn.speaker << ", not by who said it";
        holders.insert(turn.speaker);
    }
    EXPECT_EQ(holders, voices);
}

// The voices of the script's sentences that `text` holds, or a part of, read from the sentences' texts by `part`.
std::set<std::string_view> voices_in(const std::string& text, std::string Sentence::*part) {
    std::set<std::string_view> voices;
    for (std::size_t i = 0; i < script().size() && i < kTwoVoices.size(); ++i) {
        const std::string& own = script()[i].*part;
        if (!text.empty() && !own.empty() &&
            (text.find(own) != std::string::npos || own.find(text) != std::string::npos)) {
            voices.insert(kTwoVoices[i]);
        }
    }
    return voices;
}

// The end's recount counts the translation turns: each voice's row counts the translations of what that voice said,
// and its share of the talk follows. One voice says more, so rows that swapped their voices' counts show.
TEST_F(TwoVoiceMeeting, EachVoiceKeepsItsTurnsAndTalkShareInTheSavedMeeting) {
    const auto sources = stored_turns(meeting().db(), meeting().id, "source");
    const auto translations = stored_turns(meeting().db(), meeting().id, "translation");
    ASSERT_FALSE(translations.empty());
    // The label the meeting gave each voice, from the sentences each source turn holds.
    std::map<std::string_view, std::set<std::string>> labels;
    for (const StoredTurn& turn : sources) {
        const auto voices = voices_in(turn.texts.first, &Sentence::source);
        ASSERT_EQ(voices.size(), 1U) << "'" << turn.texts.first << "' is not one voice's";
        labels[*voices.begin()].insert(turn.speaker);
    }
    ASSERT_EQ(labels.size(), 2U);
    for (const auto& [voice, held] : labels) {
        ASSERT_EQ(held.size(), 1U) << voice << " is held by " << held.size() << " speakers";
    }
    ASSERT_NE(*labels["awb"].begin(), *labels["slt"].begin()) << "the diarizer did not tell the two voices apart";

    // Each voice's translation turns, read from the script.
    std::map<std::string_view, std::int64_t> said;
    for (const StoredTurn& turn : translations) {
        auto voices = voices_in(turn.texts.second, &Sentence::translation);
        // A turn without a translation counts for the voice it is held by.
        if (turn.texts.second.empty()) {
            for (const auto& [voice, held] : labels) {
                if (held.contains(turn.speaker)) {
                    voices.insert(voice);
                }
            }
        }
        ASSERT_EQ(voices.size(), 1U) << "'" << turn.texts.second << "' is not one voice's";
        ++said[*voices.begin()];
    }
    ASSERT_GT(said["awb"], said["slt"]) << "the script gives one voice more to say";
    ASSERT_GT(said["slt"], 0);

    const auto rows = stored_speakers(meeting().db(), meeting().id);
    for (const auto& [voice, turns] : said) {
        const std::string& label = *labels[voice].begin();
        const auto row = rows.find(label);
        ASSERT_NE(row, rows.end()) << voice << "'s speaker " << label << " has no row";
        EXPECT_EQ(row->second.first, turns) << voice << " as " << label;
        EXPECT_NEAR(row->second.second, static_cast<double>(turns) / static_cast<double>(translations.size()), 1e-9)
            << voice << " as " << label;
    }
}

}  // namespace
}  // namespace halvet::interpreted_meeting_test
