/*
 * Exercises the path from a JSON request file to an armed audio fixture, and what stays on disk
 * when arming fails. A request is checked first, then claimed by moving it to a new name, and only
 * then is its run folder created and filled. Refusals during the checks therefore leave the
 * request pending, while later ones consume it and leave a diagnostic. An armed fixture also holds
 * a process-wide claim, which must be released before another can arm.
 */
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/tests/audio/fixture_test_support.h"
#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using test::fixture_posture;
using test::FixtureRequestOptions;
using test::read_text;
using test::write_fixture_request;

// The temporary folder is a member, so it outlives the fixtures that the test bodies hold as
// locals.
class FixtureArmingTest : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so a claim still active here has
    // leaked. Later tests in the same process would then be refused as already armed.
    void TearDown() override { EXPECT_FALSE(SystemAudioFixtureScope::active()); }
    testing_shell::TempDir temp;
};

// Each row spoils one aspect of an otherwise acceptable request and expects the exact message.
// Besides the error, the request file must still exist and the run folder must not, so that a
// corrected request can be tried again.
TEST_F(FixtureArmingTest, RefusedRequestsStayPendingAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(json::Value&)> edit;
        std::string error;
    };
    const std::string run_id_error = "fixture run_id must contain only ASCII letters, digits, '.', '-', or '_'";
    const std::string hash_error = "fixture schema 2 request requires lowercase source WAV and RTTM SHA-256 hashes";
    const std::string truth_error =
        "fixture source RTTM requires reference_truth authority human_verified, truth_v2, or truth_v3 and a non-empty "
        "evidence_id";
    const std::string probe_error =
        "fixture alignment requires deterministic-low-amplitude-v2 and 0.25-2 second probes";
    const std::string window_error =
        "fixture alignment search window must be positive and at most five seconds in each direction";
    // Shared by an unknown version and by a false consent or one-shot flag; version 1 alone has
    // its own text, which tells the user to regenerate the request.
    const std::string schema_error =
        "fixture request requires schema_version=2, consent=true, local_only=true, and one_shot=true";
    // Both values are captured by copy because the returned edit runs after this call has ended.
    // The key stays a pointer, so it has to be a string literal or something else that lives as
    // long as the table.
    const auto set = [](const char* key, json::Value value) {
        return [key, value](json::Value& doc) { doc[key] = value; };
    };
    const auto set_alignment = [](const char* key, json::Value value) {
        return [key, value](json::Value& doc) { doc["alignment"][key] = value; };
    };
    // Limits are probed one step outside. At 24000 samples per second, 0.25 to 2 seconds are 6000
    // to 48000 samples, so 5999 and 48001 fail, and five seconds are 120000, so 120001 fails. A
    // run id may have 96 bytes but not 97, and "." and ".." are refused although their characters
    // are allowed, since as folder names they would not name a new folder.
    const std::vector<Case> cases = {
        {"schema 1", set("schema_version", 1),
         "fixture request schema 1 is obsolete; regenerate a schema 2 request with source_wav_sha256 and "
         "source_rttm_sha256"},
        {"schema 3", set("schema_version", 3), schema_error},
        {"no consent", set("consent", false), schema_error},
        {"not one shot", set("one_shot", false), schema_error},
        {"run id .", set("run_id", "."), run_id_error},
        {"run id ..", set("run_id", ".."), run_id_error},
        {"empty run id", set("run_id", ""), run_id_error},
        {"97-byte run id", set("run_id", std::string(97, 'a')), run_id_error},
        {"run id with slash", set("run_id", "a/b"), run_id_error},
        {"run id with space", set("run_id", "a b"), run_id_error},
        {"relative output", set("output_directory", "out"),
         "fixture output_directory must be an explicit absolute path"},
        {"relative source", set("source_rttm", "in/source.rttm"),
         "fixture source_wav and source_rttm must be explicit absolute paths"},
        {"uppercase hash", [](json::Value& d) { d["source_wav_sha256"] = std::string(64, 'A'); }, hash_error},
        {"missing hash", [](json::Value& d) { d.erase("source_rttm_sha256"); }, hash_error},
        {"blank evidence", [](json::Value& d) { d["reference_truth"]["evidence_id"] = "   "; }, truth_error},
        {"authority case", [](json::Value& d) { d["reference_truth"]["authority"] = "Human_Verified"; }, truth_error},
        {"other probe schema", set_alignment("probe_schema", "white-noise"), probe_error},
        {"probe 5999", set_alignment("probe_length_samples", 5999), probe_error},
        {"probe 48001", set_alignment("probe_length_samples", 48001), probe_error},
        {"seed off by one",
         [](json::Value& d) { d["alignment"]["probe_seed"] = d["alignment"]["probe_seed"].get<std::uint64_t>() + 1; },
         "fixture probe seed does not commit the request source and truth identity"},
        {"window 0", set_alignment("search_before_marker_samples", 0), window_error},
        {"window 120001", set_alignment("search_after_marker_samples", 120001), window_error},
        {"source bytes differ",
         [](json::Value& d) {
             // The new hash is well formed, so it passes the format check. The seed depends on the
             // source identity and has to be recomputed, or the request would fail with the seed
             // message before its bytes are compared.
             d["source_wav_sha256"] = std::string(64, 'e');
             test::reseed(d);
         },
         "fixture source bytes do not match the hashes committed by the schema 2 request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per row keeps the files of one case from affecting the existence checks of the
        // next.
        const fs::path folder = temp.path() / c.name;
        auto written = write_fixture_request(folder, {}, c.edit);
        auto armed = ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, fixture_posture());
        ASSERT_FALSE(armed);
        EXPECT_EQ(armed.error(), c.error);
        EXPECT_TRUE(fs::exists(written.request));
        EXPECT_FALSE(fs::exists(written.run_folder));
    }

    // Unreadable requests carry the reader's text behind the path.
    auto wrong_type = write_fixture_request(temp.path() / "type", {}, [](json::Value& d) { d["consent"] = "yes"; });
    // A string where a boolean belongs fails while the document is read, so it gets the parse
    // error and not the schema message about consent. Only the prefix is compared, as the rest is
    // the reader's own text.
    auto parsed = ConsentedSystemAudioFixture::from_config_path_with_privacy(wrong_type.request, fixture_posture());
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("parse fixture request " + wrong_type.request.string() + ": "))
        << parsed.error();

    // The reference may not run past the source.
    FixtureRequestOptions long_rttm;
    // Starts at 1.9 s and lasts 0.2 s, so it ends at 2.1 s * 24000 = sample 50400, past the 48000
    // samples of the two-second source.
    long_rttm.rttm = "SPEAKER src 1 1.9 0.2 <NA> <NA> alice <NA> <NA>\n";
    auto beyond = write_fixture_request(temp.path() / "beyond", long_rttm);
    auto refused = ConsentedSystemAudioFixture::from_config_path_with_privacy(beyond.request, fixture_posture());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "source RTTM ends at sample 50400 beyond source WAV duration 48000 samples");
}

// The default-constructed flags must be refused too, so a caller that fills in nothing cannot arm
// by accident. After that, ten postures each force one flag on. A flag added to the struct is not
// covered until it is listed here.
TEST_F(FixtureArmingTest, TheChannelMustProveEveryProductPathOff) {
    auto written = write_fixture_request(temp.path());
    const std::string error =
        "fixture channel did not prove voiceprints, identity suggestions, remote providers, microphone capture, and "
        "regular recording were disabled";
    std::vector<ProductPathFlags> postures{ProductPathFlags{}};
    for (bool ProductPathFlags::*flag :
         {&ProductPathFlags::voiceprint_read, &ProductPathFlags::voiceprint_write,
          &ProductPathFlags::identity_suggestions_exposed, &ProductPathFlags::remote_provider_configured,
          &ProductPathFlags::microphone_capture_enabled, &ProductPathFlags::regular_meeting_recording_enabled,
          &ProductPathFlags::remote_content_generation_enabled, &ProductPathFlags::reply_audio_output_enabled,
          &ProductPathFlags::debug_audio_dump_enabled, &ProductPathFlags::analytics_enabled}) {
        // Starts from a fresh accepted posture on every pass, so flags set earlier do not pile up
        // and hide one that is not checked.
        ProductPathFlags posture = fixture_posture();
        posture.*flag = true;
        postures.push_back(posture);
    }
    for (const ProductPathFlags& posture : postures) {
        // The same request serves for every posture, which works only because a refusal here comes
        // before the claim.
        auto armed = ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, posture);
        ASSERT_FALSE(armed);
        EXPECT_EQ(armed.error(), error);
    }
    EXPECT_TRUE(fs::exists(written.request));
}

// Separates a malformed value from a request that is simply not there. Empty or relative text is
// an error, while an unset variable, a missing file or a folder gives a valid fixture that is not
// armed.
TEST_F(FixtureArmingTest, TheRequestVariable) {
    auto written = write_fixture_request(temp.path());
    const std::string relative_error =
        "HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST must be an explicit absolute request-file path";
    // An empty error means that a fixture must come back, and armed then tells in which state.
    struct Case {
        std::optional<std::string> value;
        bool armed;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, ""},
        {"", false, relative_error},
        {"job.json", false, relative_error},
        {(temp.path() / "missing.json").string(), false, ""},
        {temp.path().string(), false, ""},  // a folder
        {written.request.string(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        testing_shell::FakeEnv env;
        // Unset and empty are different cases: the variable is added only when the row has a
        // value, even an empty one.
        if (c.value) {
            env.variables.emplace(consented_system_audio_fixture::kRequestVariable, *c.value);
        }
        // Presence alone counts as requested, so this holds for the empty and relative values that
        // are refused just below.
        EXPECT_EQ(consented_system_audio_fixture::requested(env.environment()), c.value.has_value());
        // Lives for one pass of the loop, so the claim taken by the last row is released before
        // TearDown looks at it.
        auto fixture = ConsentedSystemAudioFixture::from_process_environment(fixture_posture(), env.environment());
        if (!c.error.empty()) {
            ASSERT_FALSE(fixture);
            EXPECT_EQ(fixture.error(), c.error);
            continue;
        }
        ASSERT_TRUE(fixture) << fixture.error();
        EXPECT_EQ(fixture->armed(), c.armed);
        EXPECT_EQ(SystemAudioFixtureScope::active(), c.armed);
    }
}

TEST_F(FixtureArmingTest, ArmingClaimsTheRequestAndPublishesTheRun) {
    FixtureRequestOptions options;
    // 32 + 32 + 3 + 29 = 96 bytes, the longest id accepted, and it mixes lowercase, digits, the
    // three punctuation marks and uppercase.
    options.run_id = std::string(32, 'a') + std::string(32, '0') + "._-" + std::string(29, 'Z');  // 96 bytes
    auto written = write_fixture_request(temp.path(), options);
    auto fixture = ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, fixture_posture());
    ASSERT_TRUE(fixture) << fixture.error();
    ASSERT_TRUE(fixture->armed());
    EXPECT_TRUE(SystemAudioFixtureScope::active());

    const fs::path claimed = temp.path() / ("job.claimed." + options.run_id + ".json");
    EXPECT_FALSE(fs::exists(written.request));
    // The claimed file must hold the request text unchanged, since its hash later identifies the
    // request in diagnostics.
    EXPECT_EQ(read_text(claimed), json::write_pretty(written.document));
    const fs::path run = written.run_folder;
    EXPECT_EQ(read_text(run / "request.claimed.json"), read_text(claimed));
    EXPECT_EQ(read_text(run / "source.wav"), read_text(temp.path() / "inputs" / "source.wav"));
    // Stays partial while armed, because the accepted audio is still to come; it is the one
    // exception in the loop over the folder below.
    EXPECT_TRUE(fs::exists(run / "accepted-system.s16le.partial"));
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);

    const json::Value armed = json::parse(read_text(run / "armed.json")).value();
    // Key order is part of the format. A sorted object would put marker_contract before
    // schema_version, so the first and last key show that the written order is kept.
    std::vector<std::string> keys;
    for (const auto& [key, value] : armed.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys.front(), "schema_version");
    EXPECT_EQ(keys.back(), "marker_contract");
    EXPECT_EQ(keys.size(), 26U);
    EXPECT_EQ(armed["status"], "armed");
    EXPECT_EQ(armed["fixture_privacy_mode"], "local_fixture_no_voiceprints");
    EXPECT_EQ(armed["capture_scope_settle_ms"], 2500);
    // The hash is recomputed from the published file, so the record must describe the bytes that
    // are really on disk.
    EXPECT_EQ(armed["playback_wav_sha256"], sha256_hex(read_text(run / "playback-with-probes.wav")));
    EXPECT_EQ(armed["reference_origin_marker"], (run / "reference-origin.marker.json").string());
    EXPECT_FALSE(read_text(run / "armed.json").ends_with('\n'));
    // No ".partial" is left once published.
    for (const auto& entry : fs::directory_iterator(run)) {
        EXPECT_TRUE(entry.path().filename() == "accepted-system.s16le.partial" ||
                    !entry.path().string().ends_with(".partial"))
            << entry.path();
    }

    // A second request in the same process while this one is armed.
    FixtureRequestOptions second;
    second.run_id = "run-2";
    auto other = write_fixture_request(temp.path() / "second", second);
    auto refused = ConsentedSystemAudioFixture::from_config_path_with_privacy(other.request, fixture_posture());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another consented system-audio fixture is already armed in this process");
    // This refusal comes after the second run folder exists, so the diagnostic lies inside it and
    // repeats the returned reason.
    const json::Value diagnostic = json::parse(read_text(other.run_folder / "incomplete.json")).value();
    EXPECT_EQ(diagnostic["reason"], refused.error());
    EXPECT_EQ(diagnostic["manifest_published"], false);
    // The failed attempt must not release a claim it never held; the first fixture is still armed.
    EXPECT_TRUE(SystemAudioFixtureScope::active());

    *fixture = ConsentedSystemAudioFixture{};  // dropping the run releases the claim
    EXPECT_FALSE(SystemAudioFixtureScope::active());
}

// The claim precedes creation of the run folder, so a clash there still uses up the request. The
// folder belongs to someone else and is not written to; the diagnostic goes beside it in the
// output folder, under a name built from the run id.
TEST_F(FixtureArmingTest, AnExistingRunFolderFailsAfterTheClaim) {
    auto first = write_fixture_request(temp.path());
    fs::create_directories(first.run_folder);
    const std::string reason = "initialize unique fixture run directory " + first.run_folder.string() + ": File exists";
    auto refused = ConsentedSystemAudioFixture::from_config_path_with_privacy(first.request, fixture_posture());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), reason);
    EXPECT_FALSE(fs::exists(first.request));
    EXPECT_TRUE(fs::exists(temp.path() / "job.claimed.run-1.json"));
    const fs::path diagnostic_path = first.output / "run-1.claim-incomplete.json";
    const std::string diagnostic = read_text(diagnostic_path);
    const json::Value parsed = json::parse(diagnostic).value();
    EXPECT_EQ(parsed["reason"], reason);
    // Ties the diagnostic to the exact request text, which can be found again in the claimed file.
    EXPECT_EQ(parsed["request_sha256"], sha256_hex(json::write_pretty(first.document)));

    // The same again from a new request: the reason comes back, the first diagnostic stays as it was.
    FixtureRequestOptions again;
    // Another file name gives another claimed path, job2.claimed.run-1.json, while the run id and
    // thus the diagnostic's name stay the same.
    again.request_name = "job2.json";
    auto second = write_fixture_request(temp.path(), again);
    auto refused_again = ConsentedSystemAudioFixture::from_config_path_with_privacy(second.request, fixture_posture());
    ASSERT_FALSE(refused_again);
    // The second diagnostic cannot be published over the first, yet the caller still gets the
    // original reason and not that follow-up error. Its text remains in the partial file checked
    // below.
    EXPECT_EQ(refused_again.error(), reason);
    EXPECT_EQ(read_text(diagnostic_path), diagnostic);
    EXPECT_TRUE(fs::exists(first.output / "run-1.claim-incomplete.json.partial"));
}

TEST_F(FixtureArmingTest, ClaimAndPublicationNames) {
    // The claimed name is the stem plus ".claimed.", the run id and ".json", so a request with or
    // without its extension maps to the same path.
    EXPECT_EQ(claimed_request_path("/in/job.json", "R"), fs::path("/in/job.claimed.R.json"));
    EXPECT_EQ(claimed_request_path("/in/job", "R"), fs::path("/in/job.claimed.R.json"));

    const fs::path target = temp.path() / "manifest.json";
    test::write_file(target, "old");
    const std::string text = "new";
    // Bytes go to a partial file first and are then published under the final name, which must be
    // free. On a clash the old content survives and the new bytes stay in the partial.
    auto refused = write_bytes_atomically(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "publish " + target.string() + " without overwriting an existing artifact: File exists");
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(read_text(temp.path() / "manifest.json.partial"), "new");
    // A partial left behind blocks the next write of the same name rather than being truncated.
    auto blocked = write_bytes_atomically(target, {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "create " + (temp.path() / "manifest.json.partial").string() + ": File exists");

    ASSERT_TRUE(
        write_bytes_atomically(temp.path() / "data", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 3)));
    EXPECT_EQ(read_text(temp.path() / "data"), "new");
    test::write_file(temp.path() / "data.artifact.partial", "x");
    EXPECT_FALSE(write_bytes_atomically(temp.path() / "data", {}));
    // For a target without an extension the JSON writer's partial carries ".json" before
    // ".partial". The target "record" does not exist, so the planted partial is what blocks this
    // write.
    test::write_file(temp.path() / "record.json.partial", "x");
    EXPECT_FALSE(write_text_atomically(temp.path() / "record", "{}", true));

    // The diagnostic writer does not create a missing parent folder; it reports the folder by name
    // instead.
    auto no_folder = write_initialization_failure(temp.path() / "absent" / "x.json", "r", "id", "a", "b", "c");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "cannot write initialization diagnostic because " + (temp.path() / "absent").string() +
                                     " is not a directory");
}

}  // namespace
}  // namespace halvet
