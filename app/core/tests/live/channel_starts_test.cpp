// The two channels' start specifications per mode, their diarizer and voiceprint fields, and the clusters file's
// private folder.
#include "app/core/live/channel_starts.h"

#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

namespace halvet {
namespace {

using testing_shell::FakeEnv;
using testing_shell::TempDir;

// Turns one set of SpecInputs into the microphone's and the system channel's StartSpec and checks
// field by field what each gets. The builders' second argument reads the cannot-link seed; it
// stays empty where seeds do not matter and counts its calls where they do. The session clusters
// path takes the same way: it is computed from an id and the environment, put into SpecInputs, and
// must come out in both specs. The folder holding that file is then prepared on disk, inside a
// temporary directory and with a fake environment, so the user's own folders are not used.
struct SpecCase {
    const char* name;
    SessionMode mode;
    bool sim_self;
    bool sim_peer;
    SpeechRouting output;
    bool virtual_mic;
    // Microphone spec.
    bool mic_reply;
    // The routing the microphone ends up with, which can differ from the output setting: the
    // Presenter and FaceToFace rows set VoiceOver and expect Self, while the Translate and
    // RecordOnly rows keep what was set.
    SpeechRouting mic_routing;
    bool mic_listen_only;
    // System spec.
    bool system_reply;
    // Set in the RecordOnly row alone. FaceToFace makes the microphone listen-only but not the
    // system channel, so the two flags need separate columns.
    bool system_listen_only;
    // One column for both channels: the loop compares the microphone's and the system's flag with
    // the same value.
    bool transcribe_only;
};

TEST(StartSpecs, PerMode) {
    using enum SessionMode;
    using enum SpeechRouting;
    // In the Translate rows the microphone replies when sim_self is on, except when the virtual
    // microphone is present and the routing is not Self. With sim_self on and the device there,
    // VoiceOver gives false and Self gives true. The system's reply follows sim_peer in each row
    // but RecordOnly, where both replies are off.
    const std::vector<SpecCase> cases{
        {"translate speaks", Translate, true, true, Self, false, true, Self, false, true, false, false},
        {"translate silent", Translate, false, false, VoiceOver, false, false, VoiceOver, false, false, false, false},
        {"translate voice-over, no device", Translate, true, true, VoiceOver, false, true, VoiceOver, false, true,
         false, false},
        // Speech meant for the virtual microphone is not wanted while the device is there.
        {"translate voice-over into the device", Translate, true, true, VoiceOver, true, false, VoiceOver, false, true,
         false, false},
        {"translate self routing with the device", Translate, true, false, Self, true, true, Self, false, false, false,
         false},
        {"translate-only into the device", Translate, true, false, TranslateOnly, true, false, TranslateOnly, false,
         false, false, false},
        {"record only", RecordOnly, true, true, TranslateOnly, false, false, TranslateOnly, true, false, true, true},
        {"presenter speaks even with sim off", Presenter, false, true, VoiceOver, true, true, Self, false, true, false,
         false},
        {"face to face", FaceToFace, true, true, VoiceOver, false, false, Self, true, true, false, true},
    };
    for (const auto& c : cases) {
        // The two target languages differ on purpose: the microphone must take self_target_lang
        // (en-US) and the system channel peer_target_lang (ja-JP), so swapped languages would fail
        // the checks below.
        const SpecInputs in{.mode = c.mode,
                            .peer_target_lang = "ja-JP",
                            .self_target_lang = "en-US",
                            .output_mode = c.output,
                            .sim_self = c.sim_self,
                            .sim_peer = c.sim_peer,
                            .silence_ms = 1200,
                            .access_mode = ModelAccessMode::SorviCloud,
                            .effective_provider = ProviderKind::DoubaoAst,
                            .virtual_mic_present = c.virtual_mic};
        // Both specs are built for each mode, whichever channels a meeting in that mode goes on to
        // start, so the expected values cover both sides of every row.
        const StartSpec mic = mic_start_spec(in, {});
        const StartSpec system = system_start_spec(in, {});
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mic.kind, ChannelKind::Mic);
        EXPECT_EQ(system.kind, ChannelKind::System);
        EXPECT_EQ(mic.target_lang, "en-US");
        EXPECT_EQ(system.target_lang, "ja-JP");
        EXPECT_EQ(mic.reply_mode, c.mic_reply);
        EXPECT_EQ(system.reply_mode, c.system_reply);
        EXPECT_EQ(mic.routing, c.mic_routing);
        // Fixed for the system channel: the output setting changes the routing of the microphone
        // alone.
        EXPECT_EQ(system.routing, Self);
        EXPECT_EQ(mic.listen_only, c.mic_listen_only);
        EXPECT_EQ(system.listen_only, c.system_listen_only);
        EXPECT_EQ(mic.transcribe_only, c.transcribe_only);
        EXPECT_EQ(system.transcribe_only, c.transcribe_only);
        EXPECT_EQ(mic.presenter, c.mode == Presenter);
        EXPECT_FALSE(system.presenter);
        // These fields do not depend on the mode. tts_enabled stays true even in rows where both
        // replies are off, such as "translate silent", because it follows peer_speech_muted, which
        // no row sets.
        for (const StartSpec* spec : {&mic, &system}) {
            EXPECT_EQ(spec->access_mode, ModelAccessMode::SorviCloud);
            EXPECT_EQ(spec->direct_provider, ProviderKind::DoubaoAst);
            EXPECT_EQ(spec->silence_ms, 1200u);
            EXPECT_TRUE(spec->tts_enabled);
            EXPECT_FALSE(spec->consented_fixture);
            EXPECT_TRUE(spec->source_transcript);
            EXPECT_FALSE(spec->merged_record_source);
        }
    }
}

// text_priority arrives as segmentation_mode and fixture as consented_fixture, each on both
// channels. peer_speech_muted arrives inverted, as tts_enabled, and on one channel only. The unset
// state of the last two is covered by the per-mode test.
TEST(StartSpecs, SwitchesCopiedToBoth) {
    const SpecInputs in{.mode = SessionMode::Translate,
                        .text_priority = SegmentationMode::Source,
                        .peer_speech_muted = true,
                        .fixture = true};
    const StartSpec mic = mic_start_spec(in, {});
    const StartSpec system = system_start_spec(in, {});
    EXPECT_EQ(mic.segmentation_mode, SegmentationMode::Source);
    EXPECT_EQ(system.segmentation_mode, SegmentationMode::Source);
    EXPECT_TRUE(mic.consented_fixture);
    EXPECT_TRUE(system.consented_fixture);
    // Only the other side's voiced translation is muted by the live view's switch.
    EXPECT_TRUE(mic.tts_enabled);
    EXPECT_FALSE(system.tts_enabled);
}

// Seeds told apart by their version field.
CannotLinkSnapshot seed_of(std::uint32_t version) {
    // Everything else keeps its default, so seeds of the same number are equal, and the
    // microphone's 7 cannot pass for the system's 9.
    CannotLinkSnapshot seed;
    seed.version = version;
    return seed;
}

TEST(StartSpecs, DiarizerAndVoiceprintFields) {
    auto signal = make_close_signal();
    // The cases and SpecInputs keep a plain pointer to this object, so it has to outlive the whole
    // loop.
    const VoiceprintSession voiceprints{.exit_signal_tx = signal.sender,
                                        .exit_signal_rx = signal.receiver,
                                        .export_path = "/p/out.json",
                                        .mic_export_path = "/p/out-mic.json",
                                        .seed_path = std::filesystem::path("/p/seed.json")};
    struct Case {
        const char* name;
        bool face_to_face_mic;
        SpeakerSensitivity sensitivity;
        // Null means that the meeting has no voiceprint session.
        const VoiceprintSession* voiceprints;
        std::optional<float> threshold;
    };
    // A more sensitive setting means a lower threshold: 0.8, 0.6, then 0.45. The floats are
    // compared exactly, so the builder must yield these very values. The last two rows differ only
    // in face_to_face_mic, which shows what the microphone loses when a single person speaks into
    // it.
    const std::vector<Case> cases{
        {"conservative", false, SpeakerSensitivity::Conservative, nullptr, 0.8f},
        {"balanced, several at the mic", true, SpeakerSensitivity::Balanced, nullptr, 0.6f},
        {"sensitive with voiceprints", true, SpeakerSensitivity::Sensitive, &voiceprints, 0.45f},
        {"one at the mic with voiceprints", false, SpeakerSensitivity::Sensitive, &voiceprints, 0.45f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int mic_reads = 0;
        int system_reads = 0;
        const SpecInputs in{.mode = SessionMode::Translate,
                            .sensitivity = c.sensitivity,
                            .face_to_face_mic = c.face_to_face_mic,
                            .voiceprints = c.voiceprints};
        // The seed comes through a callback, so the counter shows whether the builder asked for it
        // at all, not just whether the result was used.
        const StartSpec mic = mic_start_spec(in, [&] {
            ++mic_reads;
            return std::optional(seed_of(7));
        });
        const StartSpec system = system_start_spec(in, [&] {
            ++system_reads;
            return std::optional(seed_of(9));
        });

        EXPECT_EQ(system.diarizer_engine, "cluster");
        EXPECT_EQ(system.speaker_threshold, c.threshold);
        EXPECT_EQ(system.cannot_link_seed, seed_of(9));
        EXPECT_EQ(system_reads, 1);
        // Stays false although the system channel has a diarizer engine; the flag follows
        // face_to_face_mic and is set on the microphone only.
        EXPECT_FALSE(system.diarize);
        EXPECT_EQ(mic.diarize, c.face_to_face_mic);
        // This flag tells only that a voiceprint session exists, so it is true even for a single
        // speaker at the microphone. The signal and the two file paths checked below need more
        // than that.
        EXPECT_EQ(mic.voiceprint_session, c.voiceprints != nullptr);
        EXPECT_EQ(system.voiceprint_session, c.voiceprints != nullptr);
        if (c.face_to_face_mic) {
            EXPECT_EQ(mic.diarizer_engine, "cluster");
            EXPECT_EQ(mic.speaker_threshold, c.threshold);
            EXPECT_EQ(mic.cannot_link_seed, seed_of(7));
        } else {
            // A single speaker's diarizer takes no threshold, no seed and no voiceprints.
            EXPECT_EQ(mic.diarizer_engine, "lseend");
            EXPECT_EQ(mic.speaker_threshold, std::nullopt);
            EXPECT_EQ(mic.cannot_link_seed, std::nullopt);
            // The reader must not even be called here; a seed that was read and then dropped would
            // fail this check.
            EXPECT_EQ(mic_reads, 0);
        }
        // The microphone needs both conditions. In the last row this is false && true, so its
        // signal and paths stay empty while the system channel still gets "/p/out.json".
        const bool mic_voiceprints = c.face_to_face_mic && c.voiceprints != nullptr;
        EXPECT_EQ(mic.voiceprint_signal.has_value(), mic_voiceprints);
        EXPECT_EQ(mic.known_speakers, mic_voiceprints ? std::optional<std::string>("/p/seed.json") : std::nullopt);
        // Both channels read the same seed file, but each has its own export path, so one
        // channel's profiles do not overwrite the other's.
        EXPECT_EQ(mic.profiles_out, mic_voiceprints ? std::optional<std::string>("/p/out-mic.json") : std::nullopt);
        EXPECT_EQ(system.voiceprint_signal.has_value(), c.voiceprints != nullptr);
        EXPECT_EQ(system.known_speakers, c.voiceprints ? std::optional<std::string>("/p/seed.json") : std::nullopt);
        EXPECT_EQ(system.profiles_out, c.voiceprints ? std::optional<std::string>("/p/out.json") : std::nullopt);
    }
}

// seed_path is left unset. That removes only the known speakers: the exit signal and the export
// path must still reach both channels.
TEST(StartSpecs, VoiceprintSessionWithoutSeedFile) {
    auto signal = make_close_signal();
    const VoiceprintSession voiceprints{.exit_signal_tx = signal.sender,
                                        .exit_signal_rx = signal.receiver,
                                        .export_path = "/p/out.json",
                                        .mic_export_path = "/p/out-mic.json"};
    const SpecInputs in{.face_to_face_mic = true, .voiceprints = &voiceprints};
    for (const StartSpec& spec : {mic_start_spec(in, {}), system_start_spec(in, {})}) {
        EXPECT_TRUE(spec.voiceprint_signal.has_value());
        EXPECT_EQ(spec.known_speakers, std::nullopt);
        EXPECT_TRUE(spec.profiles_out.has_value());
    }
}

TEST(SessionClusters, PathOnlyWithAnId) {
    // XDG_DATA_HOME is missing, so the path has to fall back to .local/share under HOME.
    // XDG_RUNTIME_DIR is set so that a path built from it would be noticed.
    FakeEnv fake{.variables = {{"HOME", "/home/ann"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}};
    const auto env = fake.environment();
    const auto path = session_clusters_path_for("42", env);
    ASSERT_TRUE(path.has_value());
    // In the per-user data folder, not the runtime folder that logout empties nor the shared temporary folder.
    EXPECT_EQ(path->filename(), "halvet-session-speakers-42.json");
    EXPECT_EQ(path->parent_path(), *app_paths::live_files_dir(env));
    EXPECT_TRUE(path->string().starts_with("/home/ann/.local/share/")) << path->string();

    // The id becomes part of a file name, so an empty id or one with a separator or a parent
    // reference gives no path. With "../42" the name would otherwise contain a path step of its
    // own.
    for (std::string_view id : {"", "../42", "a/b", ".."}) {
        EXPECT_EQ(session_clusters_path_for(id, env), std::nullopt) << id;
    }
    // Without variables there is no data folder to build on, so even the good id "42" gives no
    // path.
    FakeEnv homeless;
    EXPECT_EQ(session_clusters_path_for("42", homeless.environment()), std::nullopt);

    // Both fields carry the path, or neither.
    const SpecInputs with{.session_clusters_path = path};
    for (const StartSpec& spec : {mic_start_spec(with, {}), system_start_spec(with, {})}) {
        EXPECT_EQ(spec.session_clusters, path->string());
        EXPECT_EQ(spec.session_clusters_out, path->string());
    }
    for (const StartSpec& spec : {mic_start_spec({}, {}), system_start_spec({}, {})}) {
        EXPECT_EQ(spec.session_clusters, std::nullopt);
        EXPECT_EQ(spec.session_clusters_out, std::nullopt);
    }
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. When the call
// fails the test is marked failed and the zeroed struct gives 0; an ASSERT could not be used in a
// function that returns a value.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700
    // also proves those are clear.
    return st.st_mode & 07777;
}

TEST(SessionClusters, FolderIsPrivate) {
    TempDir temp;
    // XDG_DATA_HOME is set this time and must win over HOME; the run folder is named here only to
    // check later that nobody created it.
    FakeEnv fake{.variables = {{"HOME", temp.path().string()},
                               {"XDG_DATA_HOME", (temp.path() / "data").string()},
                               {"XDG_RUNTIME_DIR", (temp.path() / "run").string()}}};
    const auto env = fake.environment();
    auto folder = prepare_live_files_folder(env);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, *app_paths::live_files_dir(env));
    EXPECT_TRUE(folder->string().starts_with((temp.path() / "data").string()));
    EXPECT_EQ(mode_of(*folder), 0700);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "run"));
    // Prepared again: still fine.
    EXPECT_TRUE(prepare_live_files_folder(env).has_value());

    // Others may write into it: refused, nothing loosened or followed.
    ASSERT_EQ(::chmod(folder->c_str(), 0770), 0);
    auto shared = prepare_live_files_folder(env);
    ASSERT_FALSE(shared.has_value());
    EXPECT_EQ(shared.error(), folder->string() + ": writable by other users");
}

TEST(SessionClusters, FolderThroughASymlinkIsRefused) {
    TempDir temp;
    const auto data = temp.path() / "data";
    FakeEnv fake{.variables = {{"HOME", temp.path().string()}, {"XDG_DATA_HOME", data.string()}}};
    const auto env = fake.environment();
    const auto folder = *app_paths::live_files_dir(env);
    // Only the parent is created, because the last component has to be free for the link.
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::create_directory(temp.path() / "elsewhere");
    // The link leads to a real directory, so a check that followed links would accept it; the
    // refusal proves that the link itself is looked at.
    std::filesystem::create_directory_symlink(temp.path() / "elsewhere", folder);

    auto prepared = prepare_live_files_folder(env);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), folder.string() + ": not a directory (or a symbolic link)");
}

}  // namespace
}  // namespace halvet
