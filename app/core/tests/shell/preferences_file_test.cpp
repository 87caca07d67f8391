// The preferences file: golden bytes, the strict reader's rejections (file moved aside), accepted variants,
// locale-derived defaults, save failures and the cache.
#include "app/core/shell/preferences.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using testing_shell::file_names;
using testing_shell::mode_of;
using testing_shell::read_file;
using testing_shell::write_text;

// Set up at namespace scope, outside any test, so fixture_dir() has to work without the fixture
// class below.
const fs::path kFixtures = testing::fixture_dir() / "preferences";

// Gives each test its own data folder, log and locale, and points the process-wide preferences
// module at them. The module holds a pointer to log and a lambda that captures this, so it must
// not stay configured this way once the fixture is gone.
class PreferencesFile : public ::testing::Test {
protected:
    PreferencesFile() { configure_with(home.env()); }
    // Runs before the members are destroyed and replaces the configuration that refers to them.
    // The homeless environment has no data folder, so later code in the process cannot reach this
    // test's files.
    ~PreferencesFile() override { preferences::configure({.files = {.env = testing_shell::homeless_env()}}); }

    // Also serves as a restart in the tests, because configuring empties the cache. The clock is
    // fixed at 2026-03-09 08:05:03, which makes the names of files moved aside predictable: the
    // suffix is 20260309T080503Z.
    void configure_with(app_paths::Environment env) {
        preferences::configure({
            .files = {.env = std::move(env),
                      .clock = [] { return testing_shell::utc(2026, 3, 9, 8, 5, 3, 42); },
                      .log = &log},
            .detect_locale = [this] { return locale; },
        });
    }

    fs::path file() const { return home.app_dir() / "preferences.json"; }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    // The detect_locale lambda reads this member at each call, so a test can assign it and get
    // other defaults without configuring again.
    i18n::UiLocale locale = i18n::UiLocale::EnUs;
};

// Starts from the defaults, so a field not assigned here, such as chat_panel_width, keeps its
// default value. The values lean towards the hard cases for a writer and reader: limits of integer
// types, text that needs escaping, and floats that have no short exact form. A change to any of
// them must be matched in full_record.json.
AppPreferences full_record() {
    AppPreferences p = AppPreferences::defaults();
    p.model_access_mode = ModelAccessMode::Direct;
    p.provider = ProviderKind::DoubaoAst;
    p.llm_provider = LLMProvider::DeepSeek;
    p.peer_target_lang = "ja-JP";
    p.self_target_lang = "zh-TW";
    p.record_langs = {"zh-CN", "en-US"};
    p.sim_peer = false;
    p.sim_self = false;
    p.default_session_mode = SessionMode::FaceToFace;
    p.routing = "translate-only";
    p.tts_amp = 0.35f;
    // The largest u32, 2^32 - 1; a reader going through a signed 32-bit type would lose it.
    p.silence_ms = 4294967295u;
    p.speaker_sensitivity = SpeakerSensitivity::Sensitive;
    p.input_device = "USB \"Podcast\" Mic\\2 — ライブ";
    p.extension_control_enabled = true;
    p.extension_control_token = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
    p.priority = SegmentationMode::Source;
    p.font_scale = 1.25f;
    p.density = Density::Comfy;
    p.title_font = TitleFont::Serif;
    p.appearance_mode = AppearanceMode::Dark;
    p.color_theme = "nord";
    p.self_accent = 0xffffffffu;
    p.peer_accent = 0;
    p.live = 0x00ff00ffu;
    p.ui_locale = "ja-JP";
    p.has_completed_tour_v2 = true;
    p.demo_session_id = INT64_MIN;
    // 0.1f has no exact binary value, so the writer must pick decimals that read back as the same
    // float; 1e-7f below does the same for a very small number.
    p.main_window_bounds = std::array<float, 4>{-1280.5f, 24.0f, 1360.0f, 0.1f};
    p.hud_last_origin = std::array<float, 2>{1.0f, 1e-7f};
    p.hud_enabled = false;
    p.hud_wide = true;
    p.show_changelog_after_update = false;
    p.last_seen_build = "0.8.5 (412)";
    p.diarizer_engine = "fluidaudio";
    p.remember_voiceprints = false;
    p.last_export_dir = "/home/測試/Exports";
    p.analytics_enabled = false;
    p.analytics_client_id = "0b7e3c1d-5a2f-4d8e-9b6c-1f2e3d4c5b6a";
    // Covers a line break, a tab and quotes inside a string, and an instruction that is present
    // but empty.
    p.tldr_prompts = {TldrPrompt{"要点", "Three bullets.\n\tNo \"fluff\"."}, TldrPrompt{"Empty", ""}};
    return p;
}

TEST_F(PreferencesFile, GoldenBytesOfDefaultsAndOfAFullRecordAndTheirRoundTrip) {
    const std::string defaults_golden = read_file(kFixtures / "defaults_en.json");
    const std::string full_golden = read_file(kFixtures / "full_record.json");
    // The golden file is the English one and matches only while the fixture's locale is EnUs,
    // since the language fields follow the detected locale.
    EXPECT_EQ(preferences::serialize(AppPreferences::defaults()), defaults_golden);
    EXPECT_EQ(preferences::serialize(full_record()), full_golden);

    for (const std::string* golden : {&defaults_golden, &full_golden}) {
        auto back = preferences::parse(*golden);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(preferences::serialize(*back), *golden);
    }
    // Equal bytes alone would not reveal a field that is neither written nor read; comparing with
    // the record can, where its value differs from the default. The loop above has already
    // asserted that this text parses.
    EXPECT_EQ(*preferences::parse(full_golden), full_record());

    // Through the file: saved bytes are the golden ones, owner-only, and a fresh process reads the record back.
    ASSERT_TRUE(preferences::save(full_record()));
    EXPECT_EQ(read_file(file()), full_golden);
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(home.app_dir()), 0700u);
    // The exact list also proves that save left no temporary file behind.
    EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{"preferences.json"});
    configure_with(home.env());  // empties the cache, as a restart would
    EXPECT_EQ(preferences::load(), full_record());
    // The log was not cleared since the start of the test, so this single line also shows that
    // save itself logs nothing.
    EXPECT_EQ(log.formatted(), std::vector<std::string>{"INFO prefs: loaded preferences from " + file().string() +
                                                        ": provider=DoubaoAst"});
}

TEST_F(PreferencesFile, RejectedFilesGiveTheDefaultsAndAreMovedAsideWithAWarning) {
    struct Case {
        const char* name;
        std::string text;
        // Left empty when the wording is not pinned, as for the text that is not UTF-8; that case
        // must still be rejected.
        std::string error;
    };
    // The column is where the reader stood when it gave up, counted from 1. In {"routing": null}
    // the word null fills columns 13 to 16 and the error says 16; a repeated hud_wide key is
    // reported at 29, the closing quote of its second appearance, before its value is read. Empty
    // text gives column 0.
    const std::vector<Case> cases = {
        {"null for a key that is not optional", R"({"routing": null})",
         "invalid type: null, expected a string at line 1 column 16"},
        {"enum in another spelling", R"({"model_access_mode": "Direct"})",
         "unknown variant `Direct`, expected `direct` or `sorvi-cloud` at line 1 column 30"},
        {"negative u32", R"({"silence_ms": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {"u32 beyond its range", R"({"self_accent": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
        {"whole number written with a fraction", R"({"silence_ms": 1500.0})",
         "invalid type: floating point `1500.0`, expected u32 at line 1 column 21"},
        {"f32 beyond its range", R"({"tts_amp": 1e39})",
         "invalid value: floating point `1e39`, expected f32 at line 1 column 16"},
        {"negative f32 beyond its range", R"({"chat_panel_width": -3.5e38})",
         "invalid value: floating point `-3.5e38`, expected f32 at line 1 column 28"},
        {"bounds of three numbers", R"({"main_window_bounds": [1, 2, 3]})",
         "invalid length 3, expected an array of length 4 at line 1 column 32"},
        {"origin of a string", R"({"hud_last_origin": ["1", 2]})",
         "invalid type: string \"1\", expected f32 at line 1 column 24"},
        {"duplicated key", R"({"hud_wide": true, "hud_wide": false})",
         "duplicate field `hud_wide` at line 1 column 29"},
        {"text after the object", "{} x", "trailing characters at line 1 column 4"},
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"not an object", "[]", "invalid type: sequence, expected struct AppPreferences at line 1 column 2"},
        {"not UTF-8", "{\"routing\": \"a\xff\"}", ""},
        {"byte-order mark", "\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
        {"preset without a name", R"({"tldr_prompts": [{"instruction": "x"}]})",
         "missing field `name` at line 1 column 38"},
        {"preset with a repeated key", R"({"tldr_prompts": [{"name": "a", "name": "b"}]})",
         "duplicate field `name` at line 1 column 38"},
    };
    // Can be worked out once for all cases because the clock is fixed and the folder is emptied
    // before each of them, so the name is free and gets no counter.
    const fs::path aside = home.app_dir() / "preferences.json.rejected-20260309T080503Z";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = preferences::parse(c.text);
        ASSERT_FALSE(parsed);
        if (!c.error.empty()) {
            EXPECT_EQ(parsed.error(), c.error);
        }

        fs::remove_all(home.app_dir());
        fs::create_directories(home.app_dir());
        write_text(file(), c.text);
        log.clear();
        // Must come after the file is written and before load: the previous case left the defaults
        // in the cache, and load would return them without opening the new file.
        configure_with(home.env());
        EXPECT_EQ(preferences::load(), AppPreferences::defaults());
        // Only the moved file is there: load hands out the defaults but does not write them.
        EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{aside.filename().string()});
        EXPECT_EQ(read_file(aside), c.text);
        ASSERT_EQ(log.formatted().size(), 1u);
        // Built from parse's own error, so the log is checked to carry the same reason even where
        // the case does not pin its text.
        EXPECT_EQ(log.formatted()[0], "WARN prefs: rejected " + file().string() + " (" + parsed.error() +
                                          "); moved it to " + aside.string());

        // The next save writes the defaults beside the kept copy.
        ASSERT_TRUE(preferences::save(preferences::load()));
        EXPECT_EQ(read_file(aside), c.text);
    }
}

// The fixed clock gives both rejections the same time stamp, so the second needs another name and
// gets -1 added instead of replacing the first copy.
TEST_F(PreferencesFile, ASecondRejectionInTheSameSecondKeepsTheFirstCopy) {
    fs::create_directories(home.app_dir());
    write_text(file(), "{");
    configure_with(home.env());
    preferences::load();
    write_text(file(), "[1]");
    // Without this the second load would answer from the cache and never see the new text.
    configure_with(home.env());
    preferences::load();
    EXPECT_EQ(file_names(home.app_dir()), (std::vector<std::string>{"preferences.json.rejected-20260309T080503Z",
                                                                    "preferences.json.rejected-20260309T080503Z-1"}));
    EXPECT_EQ(read_file(home.app_dir() / "preferences.json.rejected-20260309T080503Z"), "{");
}

// Something other than a readable file under the name: start-up neither waits on it (a FIFO) nor reads it whole
// (a huge file), and it is moved aside so that the next save can write the file.
TEST_F(PreferencesFile, AnythingButARegularFileIsMovedAsideWithoutBlocking) {
    struct Case {
        const char* name;
        // An ASSERT inside one of these functions leaves only that function; the test goes on to
        // load.
        std::function<void(const fs::path&)> make;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "Is a directory"},
        {"a 17 MiB file",
         [](const fs::path& p) {
             // Valid JSON at first, then stretched with zero bytes to 17,825,792 bytes, past the
             // limit of 16 MiB or 16,777,216. The cause must therefore name the size, not the
             // content.
             write_text(p, "{}");
             fs::resize_file(p, 17u * 1024 * 1024);
         },
         "larger than 16 MiB"},
    };
    const fs::path aside = home.app_dir() / "preferences.json.rejected-20260309T080503Z";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.app_dir());
        fs::create_directories(home.app_dir());
        c.make(file());
        log.clear();
        configure_with(home.env());
        // Nothing ever opens the FIFO for writing, so a blocking open would show up as a test that
        // hangs here, not as a failed check.
        EXPECT_EQ(preferences::load(), AppPreferences::defaults());
        EXPECT_EQ(file_names(home.app_dir()), std::vector<std::string>{aside.filename().string()});
        // The path appears twice before the target: once as the rejected file and once inside the
        // read error, which names its file itself.
        EXPECT_EQ(log.formatted(),
                  std::vector<std::string>{"WARN prefs: rejected " + file().string() + " (read " + file().string() +
                                           ": " + c.cause + "); moved it to " + aside.string()});
        ASSERT_TRUE(preferences::save(preferences::load()));
        // The folder, FIFO or huge file is out of the way and a real file has taken its name.
        EXPECT_TRUE(fs::is_regular_file(file()));
    }
}

TEST_F(PreferencesFile, AcceptedVariants) {
    AppPreferences defaults = AppPreferences::defaults();
    // Builds an expected record from a copy of the defaults, so each case also checks that keys
    // missing from its text keep their default values.
    auto with = [&](auto change) {
        AppPreferences p = defaults;
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        std::string text;
        AppPreferences expected;
    };
    // Key names are matched with their case: "Routing" with the number 3 is skipped as unknown,
    // whereas "routing" would demand a string. Floats are treated unevenly at the two ends of
    // their range: 1e-60 quietly becomes 0, while 1e39 is rejected in the test above.
    const std::vector<Case> cases = {
        {"empty object", "{}", defaults},
        {"white space around the object", " \n\t{ }\r\n ", defaults},
        {"unknown keys with nested values are skipped",
         R"({"future": {"a": [1, {"b": null}]}, "Routing": 3, "hud_wide": true})",
         with([](AppPreferences& p) { p.hud_wide = true; })},
        {"keys in another order", R"({"tldr_prompts": [], "hud_wide": true, "model_access_mode": "direct"})",
         with([](AppPreferences& p) {
             p.hud_wide = true;
             p.model_access_mode = ModelAccessMode::Direct;
         })},
        {"null for the three optional keys",
         R"({"input_device": null, "main_window_bounds": null, "hud_last_origin": null})", defaults},
        {"preset without instruction and with an unknown key", R"({"tldr_prompts": [{"x": 1, "name": "n"}]})",
         with([](AppPreferences& p) {
             // Only the name is required in a preset; a missing instruction becomes an empty
             // string.
             p.tldr_prompts = {TldrPrompt{"n", ""}};
         })},
        {"integers for f32 values", R"({"tts_amp": 2, "main_window_bounds": [-5, 0, 800, 600]})",
         with([](AppPreferences& p) {
             // Whole numbers are fine for an f32, but the reverse does not hold: 1500.0 for a u32
             // is rejected.
             p.tts_amp = 2.0f;
             p.main_window_bounds = std::array<float, 4>{-5.0f, 0.0f, 800.0f, 600.0f};
         })},
        {"an f32 too small to represent reads as zero", R"({"font_scale": 1e-60})",
         with([](AppPreferences& p) { p.font_scale = 0.0f; })},
        {"unknown theme and locale codes are kept", R"({"color_theme": "neon", "ui_locale": "fr-FR"})",
         with([](AppPreferences& p) {
             // These two are kept as plain strings, unlike the enum keys, where an unknown
             // spelling rejects the whole file.
             p.color_theme = "neon";
             p.ui_locale = "fr-FR";
         })},
        {"largest values of u32 and i64", R"({"live": 4294967295, "demo_session_id": 9223372036854775807})",
         with([](AppPreferences& p) {
             // One more, 4294967296, is already rejected for a u32.
             p.live = 4294967295u;
             p.demo_session_id = INT64_MAX;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = preferences::parse(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }

    // A file in another order is written back in table order.
    fs::create_directories(home.app_dir());
    // Nothing in this test has called load yet, so the cache is still empty and the file will be
    // read.
    write_text(file(), R"({"hud_wide": true, "model_access_mode": "direct"})");
    AppPreferences loaded = preferences::load();
    ASSERT_TRUE(preferences::save(loaded));
    const std::string saved = read_file(file());
    EXPECT_LT(saved.find("\"model_access_mode\": \"direct\""), saved.find("\"hud_wide\": true"));
    EXPECT_EQ(saved, preferences::serialize(loaded));
}

TEST_F(PreferencesFile, LanguageDefaultsFollowTheDetectedLocale) {
    struct Case {
        i18n::UiLocale locale;
        const char* peer;
        const char* ui;
        const char* self;
    };
    // The peer language and the interface follow the locale. The own target language is en-US,
    // except for an English locale, where it would be the same language and zh-CN is used.
    const Case cases[] = {
        {i18n::UiLocale::EnUs, "en-US", "en-US", "zh-CN"},
        {i18n::UiLocale::JaJp, "ja-JP", "ja-JP", "en-US"},
        {i18n::UiLocale::ZhTw, "zh-TW", "zh-TW", "en-US"},
        {i18n::UiLocale::ZhCn, "zh-CN", "zh-CN", "en-US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ui);
        locale = c.locale;
        AppPreferences d = AppPreferences::defaults();
        EXPECT_EQ(d.peer_target_lang, c.peer);
        EXPECT_EQ(d.ui_locale, c.ui);
        EXPECT_EQ(d.self_target_lang, c.self);
        // Missing keys in a file take the same defaults.
        auto read = preferences::parse(R"({"hud_wide": false})");
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, d);
    }
    // Case and region do not count, so EN-gb is English and gives zh-CN. Text too short to name a
    // language, including the empty string, falls to en-US.
    EXPECT_EQ(preferences::self_lang_for("EN-gb"), "zh-CN");
    EXPECT_EQ(preferences::self_lang_for("e"), "en-US");
    EXPECT_EQ(preferences::self_lang_for(""), "en-US");
}

TEST_F(PreferencesFile, SaveFailuresLeaveFileAndCacheAsTheyWere) {
    AppPreferences first = AppPreferences::defaults();
    first.hud_wide = true;
    ASSERT_TRUE(preferences::save(first));
    const std::string first_bytes = read_file(file());
    // Differs from first in silence_ms alone, so a cache that took over the failed record would be
    // noticed by the comparison with first.
    AppPreferences second = first;
    second.silence_ms = 900;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::string error;
    };
    // Save writes the new bytes under this name and then renames it over the real file, which
    // gives the two separate points of failure below.
    const fs::path temp = home.app_dir() / "preferences.json.tmp";
    const std::vector<Case> cases = {
        {"temporary file cannot be created", [&] { fs::create_directories(temp / "occupied"); },
         [&] { fs::remove_all(temp); }, "write " + temp.string() + ": File exists"},
        {"rename fails",
         [&] {
             // The real file is parked outside the app folder because a folder must take its name;
             // renaming a file onto a folder is refused with "Is a directory".
             fs::rename(file(), home.temp.path() / "kept.json");
             fs::create_directories(file() / "occupied");
         },
         [&] {
             // The folder has to go first, or renaming the kept file back would fail for the same
             // reason.
             fs::remove_all(file());
             fs::rename(home.temp.path() / "kept.json", file());
         },
         "rename " + file().string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto saved = preferences::save(second);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        // Has to come from the cache: in the rename case a folder sits under the file's name, so
        // reading again could not give first.
        EXPECT_EQ(preferences::load(), first);
        c.undo();
        // Compared after undo, since arrange may have moved the real file away.
        EXPECT_EQ(read_file(file()), first_bytes);
    }

    // The folder lookup and the folder creation.
    configure_with(testing_shell::homeless_env());
    auto no_home = preferences::save(second);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "could not resolve user data directory");

    testing_shell::FakeEnv blocked;
    const fs::path plain_file = home.temp.path() / "plain";
    write_text(plain_file, "x");
    // The data folder is placed below a plain file, so it cannot be created. The error names that
    // plain file, the part of the path that blocks the way.
    blocked.variables["XDG_DATA_HOME"] = (plain_file / "data").string();
    configure_with(blocked.environment());
    auto no_folder = preferences::save(second);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "mkdir " + plain_file.string() + ": Not a directory");
}

TEST_F(PreferencesFile, LoadReadsOnceCreatesNothingAndSaveReplacesTheCache) {
    EXPECT_EQ(preferences::load(), AppPreferences::defaults());
    // A missing file is a normal first start: load gives the defaults without making the folder.
    EXPECT_FALSE(fs::exists(home.app_dir()));

    // The cache answers: a file written behind the module's back is not seen until a restart.
    fs::create_directories(home.app_dir());
    write_text(file(), R"({"hud_wide": true})");
    EXPECT_FALSE(preferences::load().hud_wide);

    AppPreferences changed = preferences::load();
    changed.density = Density::Compact;
    ASSERT_TRUE(preferences::save(changed));
    // Read without configuring again, so the record comes from the cache that save has just
    // replaced.
    EXPECT_EQ(preferences::load(), changed);
    // Covers every load and save so far: neither a missing file nor a successful save is logged by
    // the module.
    EXPECT_TRUE(log.formatted().empty());

    // Without a resolvable folder load gives the defaults, silently.
    configure_with(testing_shell::homeless_env());
    // The defaults, not the record saved above: configuring has dropped the cache, and there is no
    // folder to read from.
    EXPECT_EQ(preferences::load(), AppPreferences::defaults());
    EXPECT_TRUE(log.formatted().empty());
}

}  // namespace
}  // namespace halvet
