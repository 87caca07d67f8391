// One interpreted meeting held in the main window as start-up builds it, with the channels on the test sound server,
// the store in a data folder of the test's, the loopback realtime service speaking a script of sentences paced by the
// audio it hears (one translation in a burst after its sentence, one trailing into the next sentence's words) and
// the loopback text model answering the summary and the assistant. The meeting starts from the toolbar's new-meeting
// menu and ends with the toolbar's End, as a person does it; then each case checks what that person reads: the live
// rows, the store, the TXT and SRT exports, the search hits, the assistant's citation chips and the saved view.
//
// The meeting is held by a child run of this program on the test X server, and stopped in each way a person meets:
// ended with End, cut short by Ctrl+Q, or killed (SIGKILL) by the parent. A second child then starts as the
// application does on the same data folder (what a killed run left is recovered first) and checks what the person
// reads after the restart: the meeting in the list with its turns and translations, its speakers reconciled once,
// the exports and the summary. The parent case checks that each child ran its cases and passed them.
#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/interrupted_meetings.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/db.h"
#include "app/core/store/owed_extractions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/fake_path_prompt.h"
#include "app/core/testing/played_speech.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/assistant/assistant_panel.h"
#include "app/ui/main/assistant/chat_message_list.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/saved_cards.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/turn_row_widget.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/recording_window_ground.h"
#include "app/ui/tests/test_display.h"
#include "diarization/sidecar/testing/conversation.h"
#include "testing/child_process.h"
#include "testing/http_loopback_server.h"
#include "testing/openai_realtime_peer.h"
#include "testing/responses_peer.h"
#include "testing/scoped_environment.h"
#include "testing/text_lines.h"
#include "testing/wait_limit.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace halvet::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvet::testing::openai_script::Sentence;

constexpr char kChildOut[] = "HALVET_INTERPRETED_MEETING_OUT";
// How the child's meeting stops: "end" (the toolbar's End), "quit" (Ctrl+Q) or "kill" (the parent kills the child).
constexpr char kChildStop[] = "HALVET_INTERPRETED_MEETING_STOP";
// The held meeting's id, written into the output folder once the meeting can be stopped.
constexpr char kMeetingIdFile[] = "meeting-id";

enum class Stop { End, Quit, Kill };

std::optional<Stop> stop_of(std::string_view name) {
    return name == "end"    ? std::optional(Stop::End)
           : name == "quit" ? std::optional(Stop::Quit)
           : name == "kill" ? std::optional(Stop::Kill)
                            : std::nullopt;
}

std::optional<Stop> child_stop() {
    const char* stop = std::getenv(kChildStop);
    return std::getenv(kChildOut) != nullptr && QGuiApplication::platformName() == "xcb" && stop != nullptr
               ? stop_of(stop)
               : std::nullopt;
}

// What the other side says, and how the service translates it: long enough that each sentence is spoken over more
// than a second.
const std::vector<Sentence> kSentences = {
    {"Good morning everyone and welcome to the quarterly review.", "大家早上好，欢迎参加季度评审。"},
    {"Let us look at the numbers for the last three months.", "我们来看看过去三个月的数据。", 600ms},
    {"Sales grew by ten percent in every single region.", "每个地区的销售额都增长了百分之十。"},
    {"We should hire two more engineers before the summer.", "我们应该在夏天之前再招两名工程师。", 600ms},
};
const halvet::testing::openai_script::Pacing kPacing{};

// Source text and translation of one turn as a user reads it.
using Pair = std::pair<std::string, std::string>;

std::string text_of(const QString& text) {
    return text.toStdString();
}

// The text model's answer to each request, by what it asks: the live beats and the summary run beside the
// assistant, in no fixed order. The assistant cites `cited` (its tool call), then answers and suggests nothing.
// The tool call's arguments, set by the test thread and read by the server's.
// With `hold_summaries`, summary requests get no answer until the client goes: a quit cuts them short.
struct Cited {
    std::mutex mutex;
    std::string arguments = R"({"seqs":[]})";
    bool hold_summaries = false;
};

halvet::testing::HttpScript model_answers(std::shared_ptr<Cited> cited) {
    using halvet::testing::responses::text;
    using halvet::testing::responses::tool_call;
    return [cited](halvet::testing::HttpPeer& peer) {
        const std::string& body = peer.request().body;
        const auto asks = [&](std::string_view what) { return body.find(what) != std::string::npos; };
        if (asks("tldr") && [&] {
                std::lock_guard lock(cited->mutex);
                return cited->hold_summaries;
            }()) {
            peer.wait_closed();
            return;
        }
        halvet::testing::HttpReply reply =
            asks("function_call_output") ? text({"Sales grew by ten percent."})
            : asks("cite_turns")         ? tool_call("c1", "cite_turns",
                                                     [&] {
                                                 std::lock_guard lock(cited->mutex);
                                                 return cited->arguments;
                                             }())
            : asks("tldr")      ? text({R"({"title":"Quarterly review","tldr":["Sales grew by ten percent"]})"})
            : asks("questions") ? text({R"({"questions":[]})"})
                                : text({"Sales grew by ten percent."});
        halvet::testing::replay(std::move(reply))(peer);
    };
}

// What the text model was asked so far, shortened: a failure's context.
std::string asked_of(const halvet::testing::HttpLoopbackServer& model) {
    std::string asked;
    for (const auto& request : model.requests()) {
        asked += request.target + " " + request.body.substr(0, 400) + "\n";
    }
    return asked;
}

// "Who：source → translation" (or "Who：source"): the label and the pair after it.
std::pair<std::string, Pair> labelled_pair(std::string_view line) {
    constexpr std::string_view kLabelSeparator = "\xEF\xBC\x9A";
    constexpr std::string_view kArrow = " → ";
    std::string label;
    if (const std::size_t said = line.find(kLabelSeparator); said != std::string_view::npos) {
        label = std::string(line.substr(0, said));
        line = line.substr(said + kLabelSeparator.size());
    }
    const std::size_t arrow = line.find(kArrow);
    if (arrow == std::string_view::npos) {
        return {label, {std::string(line), {}}};
    }
    return {label, {std::string(line.substr(0, arrow)), std::string(line.substr(arrow + kArrow.size()))}};
}

// Every turn shows its own sentences' translation, and every sentence is shown.
void expect_own_translations(const std::vector<Pair>& turns) {
    ASSERT_FALSE(turns.empty());
    for (const auto& [source, target] : turns) {
        const auto own = halvet::testing::openai_script::translation_of(kSentences, source);
        EXPECT_TRUE(own.has_value()) << "not the script's sentences: '" << source << "'";
        EXPECT_EQ(target, own.value_or("")) << "under '" << source << "'";
    }
    for (const Sentence& sentence : kSentences) {
        EXPECT_TRUE(std::ranges::any_of(
            turns, [&](const Pair& turn) { return turn.first.find(sentence.source) != std::string::npos; }))
            << "'" << sentence.source << "' is not shown";
    }
}

// How long the service takes to say a turn's sentences, from its first word to its last.
std::chrono::milliseconds spoken_span(std::string_view source) {
    std::chrono::milliseconds span{0};
    bool first = true;
    for (const Sentence& sentence : kSentences) {
        if (source.find(sentence.source) == std::string_view::npos) {
            continue;
        }
        const auto words = std::ranges::count(sentence.source, ' ') + 1;
        span += kPacing.word * (words - 1) + (first ? 0ms : kPacing.between);
        first = false;
    }
    return span;
}

// One live row as the feed draws it.
struct LiveRow {
    std::string speaker;
    Pair texts;
};

// The meeting of a child run, held or reopened once for its cases, and what the window showed while it was live.
struct HeldMeeting {
    QString data;
    fs::path out;
    std::unique_ptr<halvet::testing::OpenAiRealtimeServer> realtime;
    std::unique_ptr<halvet::testing::HttpLoopbackServer> model;
    std::shared_ptr<Cited> cited = std::make_shared<Cited>();
    std::optional<halvet::testing::ScopedEnvironment> realtime_host;
    std::optional<halvet::testing::ScopedEnvironment> model_base;
    std::optional<test::VirtualMicForMeeting> mic;
    testing::FakeScreens screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    std::optional<StartupHost> host;
    QMainWindow* window = nullptr;
    MainWindow* main = nullptr;
    FakePathPrompt* prompt = nullptr;

    std::string id;
    std::vector<LiveRow> live_rows;
    std::string failure;

    template <typename T = QWidget>
    T* element(std::string_view id) const {
        return find_element<T>(*window, id);
    }
    void click(std::string_view id) {
        QWidget* widget = element(id);
        if (widget == nullptr) {
            failure = "no element " + std::string(id);
            return;
        }
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QApplication::processEvents();
    }
};

// The own-key OpenAI engine and text model in the Translate mode; the other side speaks English, the user Chinese.
Result<Ok> store_settings() {
    AppPreferences prefs = testing::own_key_preferences();
    prefs.llm_provider = LLMProvider::OpenAI;
    prefs.default_session_mode = SessionMode::Translate;
    prefs.peer_target_lang = "zh-CN";
    prefs.self_target_lang = "en-US";
    if (auto saved = preferences::save(prefs); !saved) {
        return saved;
    }
    return secrets::set_api_key("sk-loopback");
}

// The rows the live feed shows, in order: each row's speaker and its source and translation lines.
std::vector<LiveRow> live_rows_of(const HeldMeeting& m) {
    std::vector<LiveRow> rows;
    auto* feed = m.element("hv-live-feed");
    if (feed == nullptr) {
        return rows;
    }
    for (TurnRowWidget* row : feed->findChildren<TurnRowWidget*>()) {
        if (!row->isVisible() || !row->objectName().startsWith("hv-live-turn-")) {
            continue;
        }
        LiveRow shown;
        if (auto* name = row->findChild<SpeakerNameLabel*>(); name != nullptr) {
            shown.speaker = text_of(name->text());
        }
        const auto texts = row->findChildren<AttributedText*>();
        if (!texts.empty()) {
            shown.texts.first = text_of(texts[0]->text());
        }
        if (texts.size() > 1) {
            shown.texts.second = text_of(texts[1]->text());
        }
        rows.push_back(std::move(shown));
    }
    std::ranges::sort(rows, {}, [&](const LiveRow& row) {
        const auto at = std::ranges::find_if(
            kSentences, [&](const Sentence& s) { return row.texts.first.find(s.source) != std::string::npos; });
        return at - kSentences.begin();
    });
    return rows;
}

std::vector<Turn> stored_turns(const std::string& id, SegmentationMode segmentation) {
    auto conn = db::open();
    if (!conn) {
        return {};
    }
    auto turns = db::load_turns_on(*conn, id, segmentation);
    return turns ? std::move(*turns) : std::vector<Turn>{};
}

std::vector<Pair> stored_pairs(const std::string& id) {
    std::vector<Pair> pairs;
    for (const Turn& turn : stored_turns(id, SegmentationMode::Source)) {
        pairs.emplace_back(turn.source_text, turn.target_text);
    }
    return pairs;
}

std::string pairs_text(const std::vector<Pair>& pairs) {
    std::string text;
    for (const auto& [source, target] : pairs) {
        text += "\n  '" + source + "' -> '" + target + "'";
    }
    return text;
}

// The store holds every sentence, each source turn with its own sentences' translation, and every translation in the
// set cut by the translations: all a stop may keep of the meeting.
bool every_sentence_stored_translated(const std::string& id) {
    const std::vector<Pair> pairs = stored_pairs(id);
    const bool translated = std::ranges::all_of(pairs, [](const Pair& pair) {
        return halvet::testing::openai_script::translation_of(kSentences, pair.first) == pair.second;
    });
    const std::vector<Turn> translations = stored_turns(id, SegmentationMode::Translation);
    return translated && std::ranges::all_of(kSentences, [&](const Sentence& sentence) {
               return std::ranges::any_of(
                          pairs,
                          [&](const Pair& pair) { return pair.first.find(sentence.source) != std::string::npos; }) &&
                      std::ranges::any_of(translations,
                                          [&](const Turn& turn) { return turn.target_text == sentence.translation; });
           });
}

// One figure of the meeting's stored rows, by a query on its id; -1 when it cannot be read.
std::int64_t stored_count(const std::string& id, const std::string& sql) {
    auto conn = db::open();
    if (!conn) {
        return -1;
    }
    auto stmt = conn->prepare(sql);
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return -1;
    }
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
}

// The settings, the store and the text model of a child run, over the data folder in its output folder.
void prepare(HeldMeeting& m) {
    const auto fail = [&m](std::string what) { m.failure = std::move(what); };
    m.out = fs::path(std::getenv(kChildOut));
    m.data = QString::fromStdString((m.out / "data").string());
    std::error_code ec;
    fs::create_directories(m.out / "data", ec);
    testing::set_up_main_window_ground(m.data);
    testing::set_up_settings_in(m.data);
    auto model = halvet::testing::HttpLoopbackServer::start({});
    if (!model) {
        return fail("text model: " + model.error());
    }
    m.model = std::move(*model);
    for (int answers = 0; answers < 64; ++answers) {
        m.model->push(model_answers(m.cited));
    }
    m.model_base.emplace("HALVET_OPENAI_API_BASE", m.model->url(""));
}

// The main window as start-up opens it, with the application's own channels over the sound server of the
// environment, shown on the test X server.
void open_window(HeldMeeting& m) {
    const auto fail = [&m](std::string what) { m.failure = std::move(what); };
    m.host.emplace(*static_cast<QApplication*>(QCoreApplication::instance()), m.screens);
    entity::globals::update<GlobalServices>([&](GlobalServices& services) {
        services.app_state = m.host->make_app_state();
        services.routing_probe = m.host->make_routing_probe();
        services.secrets = m.host->make_secrets_store();
    });
    testing::use_preferences_file();
    if (auto opened = m.host->open_main_window(std::nullopt); !opened) {
        return fail("open main window: " + opened.error());
    }
    m.window = m.host->main_window();
    m.main = m.window->findChild<MainWindow*>();
    if (m.main == nullptr) {
        return fail("no MainWindow");
    }
    auto prompt = std::make_unique<FakePathPrompt>();
    m.prompt = prompt.get();
    m.main->set_path_prompt(std::move(prompt));
    m.main->set_file_revealer(std::make_unique<platform::FakeFileRevealer>());
    menus::install(*static_cast<QApplication*>(QCoreApplication::instance()), *global_services::get().prefs);
    m.window->show();
    if (!QTest::qWaitForWindowExposed(m.window)) {
        return fail("the window is not shown");
    }
}

// Ctrl+Q in the window, then the event loop runs until the quit ends it, as the application's does.
void quit_with_the_key(HeldMeeting& m) {
    {
        std::lock_guard lock(m.cited->mutex);
        m.cited->hold_summaries = true;
    }
    m.window->activateWindow();
    QTest::keyClick(m.window, Qt::Key_Q, Qt::ControlModifier);
    QTimer::singleShot(halvet::testing::kWaitLimit, m.window, [] { QCoreApplication::exit(1); });
    if (QApplication::exec() != 0) {
        m.failure = "Ctrl+Q did not quit";
    }
}

// One voice saying the script's sentences, twice over, as the other side: speech the diarizer hears as speech, long
// enough for the service's script to run through while it plays.
Result<std::vector<std::int16_t>> spoken_sentences(const fs::path& cache) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    std::vector<sidecar::testing::TurnSpec> turns;
    for (int round = 0; round < 2; ++round) {
        for (const Sentence& sentence : kSentences) {
            turns.push_back({.voice = "rms", .text = sentence.source, .pause_after_s = 0.8});
        }
    }
    auto talk = sidecar::testing::make_conversation(turns, cache);
    if (!talk) {
        return err(std::move(talk.error()));
    }
    return std::move(talk->samples);
}

// Starts the meeting from the toolbar, plays speech until the service has said its script and the store holds every
// sentence with its translation, keeps the live rows, writes the meeting's id and stops the meeting as `stop` says:
// End (the summary shown), Ctrl+Q, or nothing until the parent kills the process.
void hold(HeldMeeting& m, Stop stop) {
    const auto fail = [&m](std::string what) { m.failure = std::move(what); };
    prepare(m);
    if (!m.failure.empty()) {
        return;
    }
    if (auto stored = store_settings(); !stored) {
        return fail("settings: " + stored.error());
    }
    auto realtime = halvet::testing::OpenAiRealtimeServer::start({.tls = false});
    if (!realtime) {
        return fail("realtime service: " + realtime.error());
    }
    m.realtime = std::move(*realtime);
    m.realtime->play_on_every_connection(halvet::testing::openai_script::timeline(kSentences, kPacing));
    m.realtime_host.emplace("HALVET_OPENAI_HOST", m.realtime->base_url());
    m.mic.emplace();
    if (!m.mic->ready()) {
        return fail("virtual microphone: " + m.mic->error());
    }
    open_window(m);
    if (!m.failure.empty()) {
        return;
    }

    m.click("hv-new-session");
    m.click("hv-new-translate");
    if (!m.failure.empty()) {
        return;
    }
    if (!test::pump_until(
            [&] { return m.main->live().state().listening && m.realtime->ws().connection_count() > 0; })) {
        return fail("the meeting did not start");
    }
    m.id = m.main->live().state().live_session->id;

    // The service's script runs with the audio it hears from the first audible append. One long play, so that the
    // script's time runs with the clock: between two plays the meeting hears nothing and its time stands still.
    const fs::path wav = m.out / "speech.wav";
    if (auto spoken = spoken_sentences(m.out / "voices"); !spoken) {
        return fail("flite: " + spoken.error());
    } else {
        test::write_wav(wav, *spoken);
    }
    const pid_t player = test::start_play(wav);
    if (player == 0) {
        return fail("paplay did not start");
    }
    int status = 0;
    const bool played =
        test::pump_until([&] { return m.realtime->scripts_played() > 0; }, halvet::testing::kWaitLimit * 2);
    ::kill(player, SIGTERM);
    ::waitpid(player, &status, 0);
    if (!played) {
        return fail("the realtime service never got through its script");
    }
    if (!test::pump_until([&] { return every_sentence_stored_translated(m.id); })) {
        return fail("the sentences were not all stored with their translations:" + pairs_text(stored_pairs(m.id)));
    }
    const std::size_t stored = stored_turns(m.id, SegmentationMode::Source).size();
    if (!test::pump_until([&] { return live_rows_of(m).size() == stored; })) {
        return fail("the live feed does not show the stored turns");
    }
    m.live_rows = live_rows_of(m);
    // What the meeting keeps of its speakers for a crash is written with its first turns.
    const std::string kept = "SELECT COUNT(*) FROM live_speaker_checkpoints WHERE session_id = ?1;";
    if (!test::pump_until([&] { return stored_count(m.id, kept) == 1; })) {
        return fail("the meeting kept nothing of its speakers");
    }
    std::ofstream(m.out / kMeetingIdFile) << m.id;

    switch (stop) {
        case Stop::Kill:
            test::pump_until([] { return false; }, halvet::testing::kWaitLimit * 2);
            return fail("the parent did not kill the meeting's run");
        case Stop::Quit:
            return quit_with_the_key(m);
        case Stop::End:
            break;
    }
    m.click("hv-rec-end");
    if (!test::pump_until([&] { return !m.main->live().state().listening && !m.main->live().end_work()->running(); })) {
        return fail("the meeting did not end");
    }
    if (!test::pump_until(
            [&] { return m.main->sessions().viewed.id == m.id && !m.main->sessions().viewed.summary.tldr.empty(); })) {
        return fail("the ended meeting is not shown with its summary; the model was asked:\n" + asked_of(*m.model));
    }
}

// A start of the application on the data folder of a meeting held before: what a killed run left is recovered first,
// as start-up does; then the window opens and the meeting is picked in its list.
void reopen(HeldMeeting& m) {
    const auto fail = [&m](std::string what) { m.failure = std::move(what); };
    prepare(m);
    if (!m.failure.empty()) {
        return;
    }
    std::ifstream(m.out / kMeetingIdFile) >> m.id;
    if (m.id.empty()) {
        return fail("no meeting was held");
    }
    (void)recover_interrupted_meetings();
    open_window(m);
    if (!m.failure.empty()) {
        return;
    }
    if (!test::pump_until([&] {
            return std::ranges::any_of(m.main->list().state().session_rows,
                                       [&](const SessionListItem& row) { return row.id == m.id; });
        })) {
        return fail("the meeting is not in the list");
    }
    m.main->list().select_row(m.id);
    if (!test::pump_until(
            [&] { return m.main->sessions().viewed.id == m.id && !m.main->sessions().viewed_extra.turns.empty(); })) {
        return fail("the meeting is not shown");
    }
}

// A child run's meeting, for its cases; none in the parent and outside a child's run.
class MeetingChildTest : public ::testing::Test {
public:
    static void TearDownTestSuite() {
        if (s_meeting == nullptr) {
            return;
        }
        s_meeting->host.reset();
        testing::tear_down_main_window_ground();
        testing::tear_down_settings();
        delete s_meeting;
        s_meeting = nullptr;
    }

protected:
    void SetUp() override {
        if (s_meeting == nullptr) {
            GTEST_SKIP() << "runs as a child of InterpretedMeetingWindow.HeldOnTheTestXServer";
        }
        ASSERT_TRUE(m().failure.empty()) << m().failure;
    }

    static HeldMeeting& m() { return *s_meeting; }

    // The transcript exported through the window's own export, to a file the save panel answers with.
    static std::string exported(session_io::ScriptFormat format) {
        const fs::path destination = m().out / ("transcript." + std::string(session_io::script_extension(format)));
        std::error_code ec;
        fs::remove(destination, ec);
        m().prompt->script.push_back(destination);
        m().main->session_io().export_script(m().id, format);
        EXPECT_TRUE(test::pump_until([&] { return fs::exists(destination); })) << destination;
        std::ifstream file(destination, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // The TXT and SRT exports pair every sentence with its own translation under `name`, each SRT cue as long as its
    // sentences were spoken.
    static void expect_exports_under(const std::string& name) {
        ASSERT_FALSE(name.empty());
        std::vector<Pair> txt;
        for (const std::string& line : halvet::testing::lines_of(exported(session_io::ScriptFormat::Txt))) {
            // "00:00:05 Speaker A：..."
            const auto [label, pair] =
                labelled_pair(line.substr(std::min<std::size_t>(line.find(' ') + 1, line.size())));
            EXPECT_EQ(label, name) << line;
            txt.push_back(pair);
        }
        SCOPED_TRACE("TXT");
        expect_own_translations(txt);

        // Entries of number, times and text: each cue lasts as long as its sentences were spoken, rounded up to
        // seconds.
        std::vector<Pair> srt;
        const std::vector<std::string> lines = halvet::testing::lines_of(exported(session_io::ScriptFormat::Srt));
        const auto seconds_at = [](std::string_view time) {
            return std::stoi(std::string(time.substr(0, 2))) * 3600 + std::stoi(std::string(time.substr(3, 2))) * 60 +
                   std::stoi(std::string(time.substr(6, 2)));
        };
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const std::size_t arrow = lines[i].find(" --> ");
            if (arrow == std::string::npos) {
                continue;
            }
            const auto [label, pair] = labelled_pair(lines[i + 1]);
            EXPECT_EQ(label, name) << lines[i + 1];
            srt.push_back(pair);
            const int lasts = seconds_at(std::string_view(lines[i]).substr(arrow + 5)) - seconds_at(lines[i]);
            const auto span = spoken_span(pair.first);
            EXPECT_GE(lasts * 1000, span.count()) << lines[i] << " for '" << pair.first << "'";
            EXPECT_LE(lasts * 1000, span.count() + 1500) << lines[i] << " for '" << pair.first << "'";
        }
        SCOPED_TRACE("SRT");
        expect_own_translations(srt);
    }

    static HeldMeeting* s_meeting;
};

HeldMeeting* MeetingChildTest::s_meeting = nullptr;

// The meeting ended with End, checked in the window that held it.
class InterpretedMeetingInTheWindow : public MeetingChildTest {
public:
    static void SetUpTestSuite() {
        if (child_stop() != Stop::End) {
            return;
        }
        s_meeting = new HeldMeeting();
        hold(*s_meeting, Stop::End);
    }

protected:
    // The name the window gives the other side: the live rows' speaker.
    static std::string window_name() { return m().live_rows.empty() ? "" : m().live_rows.front().speaker; }
};

TEST_F(InterpretedMeetingInTheWindow, EverySentenceCarriesItsOwnTranslationInTheStoreAndTheLiveRows) {
    std::vector<Pair> stored;
    for (const Turn& turn : stored_turns(m().id, SegmentationMode::Source)) {
        stored.emplace_back(turn.source_text, turn.target_text);
    }
    SCOPED_TRACE("store");
    expect_own_translations(stored);

    std::vector<Pair> live;
    for (const LiveRow& row : m().live_rows) {
        live.push_back(row.texts);
    }
    SCOPED_TRACE("live rows");
    expect_own_translations(live);
}

TEST_F(InterpretedMeetingInTheWindow, TheExportsPairEverySentenceWithItsOwnTranslationUnderTheWindowsName) {
    expect_exports_under(window_name());
}

TEST_F(InterpretedMeetingInTheWindow, SearchHitsNameTheSpeakerAsTheWindowDoes) {
    auto* input = m().element<kit::TextInput>("hv-search-input");
    ASSERT_NE(input, nullptr);
    input->line()->setFocus();
    QTest::keyClicks(input->line(), "percent");
    const QString hit_prefix = QString::fromStdString("hv-hit-" + m().id + "-");
    QList<QLabel*> hits;
    ASSERT_TRUE(test::pump_until([&] {
        hits = m().window->findChildren<QLabel*>(QRegularExpression("^" + QRegularExpression::escape(hit_prefix)));
        return !hits.isEmpty();
    }));
    for (QLabel* hit : hits) {
        // The label, the full-width colon, then the text around the hit.
        EXPECT_TRUE(hit->text().contains(QString::fromStdString(window_name() + "：")))
            << text_of(hit->text()) << " (the window says " << window_name() << ")";
    }
    m().main->search().clear_search();
}

TEST_F(InterpretedMeetingInTheWindow, TheAssistantsChipsNameTheSpeakerAsTheWindowDoes) {
    const std::vector<Turn> shown = m().main->sessions().viewed_extra.turns;
    ASSERT_FALSE(shown.empty());
    std::string seqs;
    for (std::size_t i = 0; i < std::min<std::size_t>(shown.size(), 3); ++i) {
        seqs += (seqs.empty() ? "" : ",") + std::to_string(shown[i].seq);
    }
    {
        std::lock_guard lock(m().cited->mutex);
        m().cited->arguments = "{\"seqs\":[" + seqs + "]}";
    }

    ASSERT_TRUE(action_registry().dispatch(menus::action::kToggleAssistant, m().element(kShellElementId)));
    // The panel is built when it first shows.
    AssistantPanel* panel = nullptr;
    ASSERT_TRUE(test::pump_until([&] {
        panel = m().window->findChild<AssistantPanel*>();
        return panel != nullptr && panel->isVisible();
    }));
    QLineEdit* line = panel->findChild<kit::TextInput*>("hv-chat-input")->line();
    line->setFocus();
    QTest::keyClicks(line, "How did sales go?");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(test::pump_until([&] {
        const auto& messages = m().main->chat().state().chat_messages;
        return !messages.empty() && !messages.back().pending && !messages.back().citations.empty();
    })) << asked_of(*m().model);
    ChatMessageList* list = panel->messages();
    QList<QFrame*> chips;
    ASSERT_TRUE(test::pump_until([&] {
        chips = list->message(list->message_count() - 1)->findChildren<QFrame*>(QRegularExpression("^cite-"));
        return !chips.isEmpty();
    }));
    for (QFrame* chip : chips) {
        auto* label = chip->findChild<QLabel*>("chip-label");
        ASSERT_NE(label, nullptr);
        // "00:05 · Peer Speaker A": the time, then the window's name of the speaker.
        EXPECT_TRUE(label->text().endsWith(QString::fromStdString(" " + window_name()))) << text_of(label->text());
    }
}

TEST_F(InterpretedMeetingInTheWindow, TheSavedViewCountsTheStoredTurnsAndTheirTalkShare) {
    const SegmentationMode shown = m().main->live().config().priority;
    const std::size_t stored = stored_turns(m().id, shown).size();
    ASSERT_GT(stored, 0U);
    // The tiles read a label, then a value; the Turns tile is the one the saved view calls so.
    std::string turns_label;
    for (const auto& tile : m().main->saved_view().view().stats) {
        if (tile.icon == "doc") {
            turns_label = tile.label;
        }
    }
    ASSERT_FALSE(turns_label.empty());
    std::optional<std::string> turns_value;
    for (QFrame* tile : m().window->findChildren<QFrame*>("hv-stat")) {
        const auto labels = tile->findChildren<QLabel*>();
        for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
            if (tile->isVisible() && text_of(labels[i]->text()) == turns_label) {
                turns_value = text_of(labels[i + 1]->text());
            }
        }
    }
    EXPECT_EQ(turns_value, std::to_string(stored));

    // One voice said every sentence: the window's name, with the whole talk, once the end's attribution is in.
    const auto shown_share = [] {
        std::vector<std::string> share;
        for (TalkShareCard* card : m().window->findChildren<TalkShareCard*>()) {
            if (!card->isVisible()) {
                continue;
            }
            const auto labels = card->findChildren<QLabel*>();
            for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
                if (text_of(labels[i]->text()) == window_name()) {
                    share.push_back(text_of(labels[i]->text()) + " " + text_of(labels[i + 1]->text()));
                }
            }
        }
        return share;
    };
    const std::vector<std::string> whole = {window_name() + " 100%"};
    test::pump_until([&] { return shown_share() == whole; });
    EXPECT_EQ(shown_share(), whole);
}

// The meeting cut short by Ctrl+Q, or held until the parent kills the run.
class MeetingCutShortInTheWindow : public MeetingChildTest {
public:
    static void SetUpTestSuite() {
        const auto stop = child_stop();
        if (stop != Stop::Quit && stop != Stop::Kill) {
            return;
        }
        s_meeting = new HeldMeeting();
        hold(*s_meeting, *stop);
    }
};

TEST_F(MeetingCutShortInTheWindow, QuitsOnceTheMeetingIsKept) {
    EXPECT_FALSE(m().main->live().state().listening) << "the quit ends the meeting";
}

// The meeting after a start on its data folder, however its run stopped.
class ReopenedMeetingInTheWindow : public MeetingChildTest {
public:
    static void SetUpTestSuite() {
        if (!child_stop()) {
            return;
        }
        s_meeting = new HeldMeeting();
        reopen(*s_meeting);
    }

protected:
    // The name the saved view gives the other side.
    static std::string peer_name() {
        for (const auto& row : m().main->saved_view().talk_share().rows) {
            if (!row.mine) {
                return row.name;
            }
        }
        return "";
    }
};

TEST_F(ReopenedMeetingInTheWindow, ShowsEveryTurnWithItsTranslationAndKeepsTheModeAndCounts) {
    // The saved view shows the set its settings give priority, as the store holds it; every sentence is there with
    // its own translation.
    WindowSessions& sessions = m().main->sessions();
    std::vector<Pair> shown;
    std::vector<Pair> kept;
    for (const Turn& turn : sessions.viewed_extra.turns) {
        shown.emplace_back(turn.source_text, turn.target_text);
    }
    for (const Turn& turn : stored_turns(m().id, sessions.viewed_extra.set)) {
        kept.emplace_back(turn.source_text, turn.target_text);
    }
    EXPECT_EQ(shown, kept);
    expect_own_translations(stored_pairs(m().id));
    for (const Sentence& sentence : kSentences) {
        EXPECT_TRUE(std::ranges::any_of(shown, [&](const Pair& pair) { return pair.second == sentence.translation; }))
            << "'" << sentence.translation << "' is not shown";
    }

    EXPECT_EQ(stored_count(m().id,
                           "SELECT COUNT(*) FROM sessions WHERE id = ?1 AND json_extract(data, '$.mode') = "
                           "'Translate';"),
              1);
    EXPECT_GT(sessions.viewed.words_peer, 0U);
    EXPECT_EQ(sessions.viewed.speakers.size(), 1U);
}

TEST_F(ReopenedMeetingInTheWindow, ReconciledTheSpeakersOnceAndCountsTheirTurns) {
    const std::string jobs = "SELECT COUNT(*) FROM final_session_reconciliations WHERE session_id = ?1";
    EXPECT_EQ(stored_count(m().id, jobs + ";"), 1);
    EXPECT_EQ(stored_count(m().id, jobs + " AND status = 'completed';"), 1);
    EXPECT_EQ(stored_count(m().id, "SELECT COUNT(*) FROM live_speaker_checkpoints WHERE session_id = ?1;"), 0);
    // Every turn the saved view counts is the other side's, in the row of the speaker it names.
    const auto turns = static_cast<std::int64_t>(stored_turns(m().id, m().main->sessions().viewed_extra.set).size());
    EXPECT_GT(turns, 0);
    EXPECT_EQ(stored_count(m().id, "SELECT IFNULL(SUM(turns), 0) FROM speakers WHERE session_id = ?1;"), turns);
    EXPECT_FALSE(peer_name().empty());
}

TEST_F(ReopenedMeetingInTheWindow, TheExportsPairEverySentenceWithItsOwnTranslationUnderTheSavedViewsName) {
    expect_exports_under(peer_name());
}

TEST_F(ReopenedMeetingInTheWindow, ShowsTheSummaryAndOwesNone) {
    EXPECT_TRUE(test::pump_until([] { return !m().main->sessions().viewed.summary.tldr.empty(); }))
        << "no summary; the model was asked:\n"
        << asked_of(*m().model);
    const auto owed = db::owed_extraction(m().id);
    ASSERT_TRUE(owed) << owed.error();
    EXPECT_FALSE(owed->has_value());
}

// A child run of this program on the test X server with the cases of `filter`, its meeting stopped as `stop` says.
std::unique_ptr<halvet::testing::ChildProcess> start_child(const char* display, const std::string& filter,
                                                           std::string_view stop, const QString& out) {
    return std::make_unique<halvet::testing::ChildProcess>(halvet::testing::ChildProcess::Options{
        .program = QCoreApplication::applicationFilePath().toStdString(),
        .arguments = {"--gtest_filter=" + filter},
        .environment = halvet::testing::with_environment({"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + display,
                                                          std::string(kChildOut) + "=" + out.toStdString(),
                                                          std::string(kChildStop) + "=" + std::string(stop)}),
        .read_stdout = true,
    });
}

// The child ran every case it was given and passed them.
void expect_passed(halvet::testing::ChildProcess& child) {
    const auto code = child.wait_exit(std::chrono::seconds(150));
    EXPECT_EQ(code, 0) << child.output();
    EXPECT_NE(child.output().find("[  PASSED  ]"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find("[  SKIPPED ]"), std::string::npos) << child.output();
}

// How a person stops the meeting, and the child's cases that hold it.
struct StopCase {
    std::string_view stop;
    std::string filter;
};

TEST(InterpretedMeetingWindow, HeldOnTheTestXServer) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
        GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)";
    }
    const std::vector<StopCase> cases = {
        {"end", "InterpretedMeetingInTheWindow.*"},
        {"quit", "MeetingCutShortInTheWindow.*"},
        {"kill", "MeetingCutShortInTheWindow.*"},
    };
    for (const StopCase& stop : cases) {
        SCOPED_TRACE(std::string(stop.stop));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        {
            auto held = start_child(display, stop.filter, stop.stop, out.path());
            if (stop.stop == "kill") {
                const fs::path id_file = fs::path(out.path().toStdString()) / kMeetingIdFile;
                ASSERT_TRUE(halvet::testing::eventually([&] { return held->ended() || fs::exists(id_file); },
                                                        std::chrono::seconds(150)));
                ASSERT_FALSE(held->ended()) << held->output();
                ASSERT_TRUE(held->signal(SIGKILL));
                EXPECT_FALSE(held->wait_exit().has_value());
                EXPECT_EQ(held->end_signal(), SIGKILL) << held->output();
            } else {
                expect_passed(*held);
            }
        }
        auto reopened = start_child(display, "ReopenedMeetingInTheWindow.*", stop.stop, out.path());
        expect_passed(*reopened);
    }
}

}  // namespace
}  // namespace halvet::ui
