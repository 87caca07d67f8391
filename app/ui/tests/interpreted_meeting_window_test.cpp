// One interpreted meeting held in the main window as start-up builds it, with the channels on the test sound server,
// the store in a temporary data folder, the loopback realtime service speaking a script of sentences paced by the
// audio it hears (one translation in a burst after its sentence, one trailing into the next sentence's words) and
// the loopback text model answering the summary and the assistant. The meeting starts from the toolbar's new-meeting
// menu and ends with the toolbar's End, as a person does it; then each case checks what that person reads: the live
// rows, the store, the TXT and SRT exports, the search hits, the assistant's citation chips and the saved view.
//
// The meeting is held once, by a child run of this program on the test X server; the parent case checks that the
// child ran its cases and passed them.
#include "app/core/i18n/i18n.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/fake_path_prompt.h"
#include "app/core/testing/played_speech.h"
#include "app/core/windows/main_window.h"
#include "app/ui/actions.h"
#include "app/ui/chat/assistant_panel.h"
#include "app/ui/chat/chat_message_list.h"
#include "app/ui/detail/attributed_text.h"
#include "app/ui/detail/saved_cards.h"
#include "app/ui/detail/speaker_name_label.h"
#include "app/ui/detail/turn_row_widget.h"
#include "app/ui/element_id.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main_window_port.h"
#include "app/ui/menus.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/recording_window_ground.h"
#include "app/ui/tests/test_display.h"
#include "testing/http_loopback_server.h"
#include "testing/openai_realtime_peer.h"
#include "testing/responses_peer.h"
#include "testing/scoped_environment.h"
#include "testing/text_lines.h"
#include "testing/wait_limit.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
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
struct Cited {
    std::mutex mutex;
    std::string arguments = R"({"seqs":[]})";
};

halvet::testing::HttpScript model_answers(std::shared_ptr<Cited> cited) {
    using halvet::testing::responses::text;
    using halvet::testing::responses::tool_call;
    return [cited](halvet::testing::HttpPeer& peer) {
        const std::string& body = peer.request().body;
        const auto asks = [&](std::string_view what) { return body.find(what) != std::string::npos; };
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

// The meeting, held once for the child's cases, and what the window showed while it was live.
struct HeldMeeting {
    QTemporaryDir data;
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

bool every_sentence_stored(const std::string& id) {
    const std::vector<Turn> turns = stored_turns(id, SegmentationMode::Source);
    return std::ranges::all_of(kSentences, [&](const Sentence& sentence) {
        return std::ranges::any_of(
            turns, [&](const Turn& turn) { return turn.source_text.find(sentence.source) != std::string::npos; });
    });
}

// Starts the meeting from the toolbar, plays speech until the service has said its script and the store holds every
// sentence, keeps the live rows, and ends the meeting with the toolbar's End.
void hold(HeldMeeting& m) {
    const auto fail = [&m](std::string what) { m.failure = std::move(what); };
    if (!m.data.isValid()) {
        return fail("no temporary data folder");
    }
    m.out = fs::path(std::getenv(kChildOut));
    testing::set_up_main_window_ground(m.data.path());
    testing::set_up_settings_in(m.data.path());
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
    auto model = halvet::testing::HttpLoopbackServer::start({});
    if (!model) {
        return fail("text model: " + model.error());
    }
    m.model = std::move(*model);
    for (int answers = 0; answers < 64; ++answers) {
        m.model->push(model_answers(m.cited));
    }
    m.model_base.emplace("HALVET_OPENAI_API_BASE", m.model->url(""));
    m.mic.emplace();
    if (!m.mic->ready()) {
        return fail("virtual microphone: " + m.mic->error());
    }

    // The application's own channels, over the sound server of the environment.
    m.host.emplace(*static_cast<QApplication*>(QCoreApplication::instance()), m.screens);
    ui::globals::update<GlobalServices>([&](GlobalServices& services) {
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

    m.click("hv-new-session");
    m.click("hv-new-translate");
    if (!m.failure.empty()) {
        return;
    }
    if (!test::pump_until([&] { return m.main->live_state().listening && m.realtime->ws().connection_count() > 0; })) {
        return fail("the meeting did not start");
    }
    m.id = m.main->live_state().live_session->id;

    // The service's script runs with the audio it hears from the first audible append. One long play, so that the
    // script's time runs with the clock: between two plays the meeting hears nothing and its time stands still.
    const fs::path wav = m.out / "speech.wav";
    test::write_speech_wav(wav, 30);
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
    if (!test::pump_until([&] { return every_sentence_stored(m.id); })) {
        return fail("the sentences were not all stored");
    }
    const std::size_t stored = stored_turns(m.id, SegmentationMode::Source).size();
    if (!test::pump_until([&] { return live_rows_of(m).size() == stored; })) {
        return fail("the live feed does not show the stored turns");
    }
    m.live_rows = live_rows_of(m);

    m.click("hv-rec-end");
    if (!test::pump_until([&] { return !m.main->live_state().listening && !m.main->live().end_work()->running(); })) {
        return fail("the meeting did not end");
    }
    if (!test::pump_until(
            [&] { return m.main->sessions().viewed.id == m.id && !m.main->sessions().viewed.summary.tldr.empty(); })) {
        return fail("the ended meeting is not shown with its summary; the model was asked:\n" + asked_of(*m.model));
    }
}

class InterpretedMeetingInTheWindow : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (std::getenv(kChildOut) == nullptr || QGuiApplication::platformName() != "xcb") {
            return;
        }
        s_meeting = new HeldMeeting();
        hold(*s_meeting);
    }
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
            GTEST_SKIP() << "runs as the child of InterpretedMeetingWindow.HeldOnTheTestXServer";
        }
        ASSERT_TRUE(m().failure.empty()) << m().failure;
    }

    static HeldMeeting& m() { return *s_meeting; }

    // The transcript exported through the window's own export, to a file the save panel answers with.
    static std::string exported(session_io::ScriptFormat format) {
        const fs::path destination = m().out / ("transcript." + std::string(session_io::script_extension(format)));
        m().prompt->script.push_back(destination);
        m().main->export_script(m().id, format);
        EXPECT_TRUE(test::pump_until([&] { return fs::exists(destination); })) << destination;
        std::ifstream file(destination, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // The name the window gives the other side: the live rows' speaker.
    static std::string window_name() { return m().live_rows.empty() ? "" : m().live_rows.front().speaker; }

private:
    static HeldMeeting* s_meeting;
};

HeldMeeting* InterpretedMeetingInTheWindow::s_meeting = nullptr;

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
    ASSERT_FALSE(window_name().empty());
    std::vector<Pair> txt;
    for (const std::string& line : halvet::testing::lines_of(exported(session_io::ScriptFormat::Txt))) {
        // "00:00:05 Speaker A：..."
        const auto [label, pair] = labelled_pair(line.substr(std::min<std::size_t>(line.find(' ') + 1, line.size())));
        EXPECT_EQ(label, window_name()) << line;
        txt.push_back(pair);
    }
    SCOPED_TRACE("TXT");
    expect_own_translations(txt);

    // Entries of number, times and text: each cue lasts as long as its sentences were spoken, rounded up to seconds.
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
        EXPECT_EQ(label, window_name()) << lines[i + 1];
        srt.push_back(pair);
        const int lasts = seconds_at(std::string_view(lines[i]).substr(arrow + 5)) - seconds_at(lines[i]);
        const auto span = spoken_span(pair.first);
        EXPECT_GE(lasts * 1000, span.count()) << lines[i] << " for '" << pair.first << "'";
        EXPECT_LE(lasts * 1000, span.count() + 1500) << lines[i] << " for '" << pair.first << "'";
    }
    SCOPED_TRACE("SRT");
    expect_own_translations(srt);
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
    m().main->clear_search();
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
    auto* panel = m().window->findChild<AssistantPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return panel->isVisible(); }));
    QLineEdit* line = panel->findChild<kit::TextInput*>("hv-chat-input")->line();
    line->setFocus();
    QTest::keyClicks(line, "How did sales go?");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(test::pump_until([&] {
        const auto& messages = m().main->chat_state().chat_messages;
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

    // One voice said every sentence: the window's name, with the whole talk.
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
    EXPECT_EQ(share, std::vector<std::string>{window_name() + " 100%"});
}

TEST(InterpretedMeetingWindow, HeldOnTheTestXServer) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
        GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)";
    }
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const auto run = testing::run_on_test_display(display, "InterpretedMeetingInTheWindow.*", kChildOut, out.path());
    ASSERT_TRUE(run.finished) << "the meeting's run did not end";
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ]")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("[  SKIPPED ]")) << run.output.toStdString();
}

}  // namespace
}  // namespace halvet::ui
