// The decisions of a channel start: provider, reply rule, sink choice, session configuration, run flags, the
// fixture provider, and the service addresses.
#include "app/core/channel/channel_start.h"
#include "app/core/channel/fixture_provider.h"
#include "app/core/shell/live_channel_seams.h"
#include "app/core/support/service_hosts.h"
#include "app/core/testing/channel_rig.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"
#include "testing/pcm_frames.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace halvet {
namespace {

// Each row runs against its own rig and checks two things together: what make_provider returns,
// and the exact log lines it leaves. A row fails on an extra line as well as on a missing one.
TEST(MakeProvider, PerModeAndEngine) {
    struct Case {
        ModelAccessMode mode;
        ProviderKind engine;
        bool fixture;
        bool keys;
        Result<std::string> provider;  // the provider's id, or the start's error
        // The Doubao row without a key expects only the first line, so the region may not be
        // logged before the key has been found.
        std::vector<std::string> log;
    };
    const std::string direct_openai = "make_provider: access_mode=Direct, direct_provider=OpenAIRealtime";
    const std::string direct_doubao = "make_provider: access_mode=Direct, direct_provider=DoubaoAst";
    const std::vector<Case> cases{
        {ModelAccessMode::Direct, ProviderKind::OpenAIRealtime, false, true, "openai key=sk-test", {direct_openai}},
        {ModelAccessMode::Direct,
         ProviderKind::DoubaoAst,
         false,
         true,
         "doubao key=db-test region=overseas",
         {direct_doubao, "doubao region=overseas"}},
        {ModelAccessMode::Direct,
         ProviderKind::OpenAIRealtime,
         false,
         false,
         err("OpenAI API key is not configured"),
         {direct_openai}},
        {ModelAccessMode::Direct,
         ProviderKind::DoubaoAst,
         false,
         false,
         err("Doubao API key is not configured"),
         {direct_doubao}},
        // The cloud reads no key at start.
        {ModelAccessMode::SorviCloud,
         ProviderKind::DoubaoAst,
         false,
         false,
         "cloud DoubaoAst",
         {"make_provider: access_mode=SorviCloud, direct_provider=DoubaoAst"}},
        {ModelAccessMode::SorviCloud,
         ProviderKind::OpenAIRealtime,
         false,
         false,
         "cloud OpenAIRealtime",
         {"make_provider: access_mode=SorviCloud, direct_provider=OpenAIRealtime"}},
        // The fixture needs nothing and says nothing.
        {ModelAccessMode::Direct, ProviderKind::DoubaoAst, true, false, "local-fixture-no-upload", {}},
    };
    for (const auto& c : cases) {
        test::ChannelRig rig;
        // Set for every row, but only the direct Doubao row shows it: the region has to reach both
        // the provider's id and the log.
        rig.doubao_region = DoubaoRegion::Overseas;
        // Both keys go together, so the error text shows which engine's key the start looked for.
        // The cloud and fixture rows run without keys and still have to succeed.
        if (!c.keys) {
            rig.openai_key.reset();
            rig.doubao_key.reset();
        }
        // The consent flag outranks mode and engine: the last row asks for direct Doubao without a
        // key and still gets the fixture, with no error and no log line.
        StartSpec request{.kind = ChannelKind::System, .consented_fixture = c.fixture};
        request.access_mode = c.mode;
        request.direct_provider = c.engine;
        auto provider = make_provider(request, rig.providers(), rig.log);
        // Folds the provider down to its id, so that success and failure fit one type and a single
        // comparison covers both.
        const Result<std::string> id =
            provider ? Result<std::string>(std::string((*provider)->id())) : err(provider.error());
        EXPECT_EQ(id, c.provider) << c.log.size();
        EXPECT_EQ(rig.log.lines(), c.log);
    }
}

// In these rows speech needs reply_mode on and transcribe_only off. The system channel also needs
// routing Self and no fixture, because with another routing the spoken reply would be captured
// again by the system audio tap.
TEST(ReplyRule, SpeechOnlyWhereItCannotLoopBack) {
    struct Case {
        ChannelKind kind;
        bool reply;
        SpeechRouting routing;
        bool transcribe_only;
        bool fixture;
        bool speech;
        // The warning is kept for starts that lose their speech to the routing alone. A system
        // start with VoiceOver and transcribe_only set would have had no speech anyway, so it
        // stays quiet; transcribe_only therefore has to be considered before the routing.
        bool warned;
    };
    const std::vector<Case> cases{
        {ChannelKind::Mic, true, SpeechRouting::VoiceOver, false, false, true, false},
        {ChannelKind::Mic, false, SpeechRouting::Self, false, false, false, false},
        {ChannelKind::Mic, true, SpeechRouting::Self, true, false, false, false},
        {ChannelKind::System, true, SpeechRouting::Self, false, false, true, false},
        {ChannelKind::System, true, SpeechRouting::VoiceOver, false, false, false, true},
        {ChannelKind::System, true, SpeechRouting::TranslateOnly, false, false, false, true},
        {ChannelKind::System, true, SpeechRouting::VoiceOver, true, false, false, false},  // no warning
        {ChannelKind::System, true, SpeechRouting::Self, false, true, false, false},
    };
    for (const auto& c : cases) {
        testing::RecordingLogSink log;
        const StartSpec request{.kind = c.kind,
                                .reply_mode = c.reply,
                                .transcribe_only = c.transcribe_only,
                                .consented_fixture = c.fixture,
                                .routing = c.routing};
        EXPECT_EQ(speech_output_wanted(request, log), c.speech) << speech_routing_text(c.routing);
        std::vector<std::string> expected;
        if (c.warned) {
            expected.push_back(
                "WARN channel: [system] reply_mode + routing=" + std::string(speech_routing_text(c.routing)) +
                " forbidden (TTS would loop back through the system audio tap); forcing "
                "reply_mode=false");
        }
        // For rows without a warning the expected list is empty, so this also proves that nothing
        // else was logged.
        EXPECT_EQ(log.formatted(), expected);
    }
}

// On the mic channel VoiceOver and TranslateOnly go to the virtual mic and Self goes to the
// default output. Only VoiceOver also needs a mixer, and the presenter flag adds the hold only to
// the mic channel's default output.
TEST(SinkChoice, PerChannelAndRouting) {
    struct Case {
        ChannelKind kind;
        SpeechRouting routing;
        bool presenter;
        // The journal entry of the one device that may be opened. The comparison is with a list of
        // one, so opening a second device fails the row.
        std::string opened;
        bool mixer;
    };
    const std::vector<Case> cases{
        {ChannelKind::Mic, SpeechRouting::VoiceOver, false, "open virtual mic BlackHole 2ch self", true},
        {ChannelKind::Mic, SpeechRouting::TranslateOnly, false, "open virtual mic BlackHole 2ch self", false},
        {ChannelKind::Mic, SpeechRouting::Self, true, "open default output self hold", false},
        {ChannelKind::Mic, SpeechRouting::Self, false, "open default output self", false},
        {ChannelKind::System, SpeechRouting::Self, true, "open default output peer", false},  // never held
    };
    for (const auto& c : cases) {
        test::ChannelRig rig;
        const auto openers = rig.seams().sinks;
        const StartSpec request{.kind = c.kind, .presenter = c.presenter, .routing = c.routing};
        auto output = open_speech_output(request, true, openers);
        ASSERT_TRUE(output) << output.error();
        EXPECT_EQ(rig.journal.take(), std::vector<std::string>{c.opened});
        ASSERT_NE(output->sink, nullptr);
        EXPECT_EQ(output->mixer != nullptr, c.mixer) << c.opened;
        if (c.mixer) {
            // The sink and the mixer are two interfaces of the same object. The cast brings the
            // mixer to the sink's type, so that two pointers of one type are compared. A null
            // mixer would cast to null and fail here instead of crashing.
            EXPECT_EQ(dynamic_cast<AudioSink*>(output->mixer.get()), output->sink.get());  // one object
        }
    }

    test::ChannelRig rig;
    const auto openers = rig.seams().sinks;
    // With speech not wanted the call still succeeds, but with neither sink nor mixer. Callers
    // must therefore read a null sink as "no speech" and not as a failure, and no device may be
    // touched on the way.
    auto off = open_speech_output({.kind = ChannelKind::Mic, .routing = SpeechRouting::VoiceOver}, false, openers);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->sink, nullptr);
    EXPECT_EQ(off->mixer, nullptr);
    EXPECT_TRUE(rig.journal.take().empty());
    // An opener that fails must fail the whole call, with its message passed on unchanged; there
    // is no fallback to the default output.
    rig.fail("virtual_mic", "output device not found: BlackHole 2ch");
    EXPECT_EQ(open_speech_output({.kind = ChannelKind::Mic, .routing = SpeechRouting::TranslateOnly}, true, openers),
              std::unexpected(std::string("output device not found: BlackHole 2ch")));
}

TEST(TranslateConfigOfAStart, SilenceIsClampedAndTheRestCopied) {
    // Maps the requested silence to the one used: 0 rises to 500 and 9000 falls to 5000, while 800
    // and the upper limit itself pass through unchanged.
    const std::map<std::uint32_t, std::uint32_t> silence{{0, 500}, {5000, 5000}, {9000, 5000}, {800, 800}};
    for (const auto& [given, used] : silence) {
        const StartSpec request{.silence_ms = given,
                                .source_transcript = true,
                                .segmentation_mode = SegmentationMode::Source,
                                .transcribe_only = true};
        // The language and the speech flag come from the arguments, the rest from the request.
        // Speech stays true here although the request is transcribe_only, so this function does
        // not reconcile the two; that has to be settled before the call, as speech_output_wanted
        // does.
        const TranslateConfig config = translate_config(request, Lang::JaJp, true);
        EXPECT_EQ(config.silence_ms, used) << given;
        EXPECT_EQ(config.target_langs, std::vector<Lang>{Lang::JaJp});
        EXPECT_TRUE(config.speech_output);
        EXPECT_TRUE(config.source_transcript);
        EXPECT_EQ(config.segmentation, SegmentationMode::Source);
        EXPECT_TRUE(config.transcribe_only);
    }
}

TEST(ProductPathFlagsOfARun, NormalAndFixtureRuns) {
    // An output path for profiles is enough to count as writing voiceprints, while reading stays
    // false because no known speakers are given. The microphone flag is expected to be true even
    // though this is a system start.
    StartSpec normal{.kind = ChannelKind::System, .profiles_out = "/tmp/out.json"};
    EXPECT_EQ(product_path_flags(normal, "doubao-ast2", true, true),
              (ProductPathFlags{.fixture_privacy_mode = false,
                                .voiceprint_read = false,
                                .voiceprint_write = true,
                                .identity_suggestions_exposed = true,
                                .remote_provider_configured = true,
                                .microphone_capture_enabled = true,
                                .regular_meeting_recording_enabled = true,
                                .remote_content_generation_enabled = true,
                                .reply_audio_output_enabled = true,
                                .debug_audio_dump_enabled = true,
                                .analytics_enabled = true}));
    // Cleared so that the write flag below can only come from the voiceprint session.
    normal.profiles_out.reset();
    normal.voiceprint_session = true;  // reads and writes
    const ProductPathFlags session = product_path_flags(normal, "doubao-ast2", false, false);
    EXPECT_TRUE(session.voiceprint_read);
    EXPECT_TRUE(session.voiceprint_write);
    // Switched off again so that the read flag can only come from the known speakers. Such a seed
    // is read but never written, hence the false in the second check.
    normal.voiceprint_session = false;
    normal.known_speakers = "/tmp/seed.json";
    EXPECT_TRUE(product_path_flags(normal, "doubao-ast2", false, false).voiceprint_read);
    EXPECT_FALSE(product_path_flags(normal, "doubao-ast2", false, false).voiceprint_write);

    // Only the privacy flag is named in the expected value, so every other flag must equal its
    // default. A flag that a fixture run switches on by accident fails the comparison.
    const StartSpec fixture{.kind = ChannelKind::System, .consented_fixture = true};
    EXPECT_EQ(product_path_flags(fixture, kLocalFixtureProviderId, false, false),
              ProductPathFlags{.fixture_privacy_mode = true});
}

TEST(LocalFixture, OpensAtOnceAndRefusesAudio) {
    rt::TestRuntime rt;
    LocalFixtureProvider provider;
    EXPECT_EQ(provider.id(), "local-fixture-no-upload");
    EXPECT_EQ(provider.capabilities(), (ProviderCapabilities{.flags = {.streaming_audio = true}}));
    EXPECT_FALSE(provider.supported_target_langs().has_value());
    // There are two results inside each other: the outer one from block_on, the inner one from the
    // provider. Both are checked before the double dereference that takes the session out.
    auto opened = rt.block_on(provider.open_translate_session(TranslateConfig{}));
    ASSERT_TRUE(opened && *opened);
    std::unique_ptr<TranslateSession> session = std::move(**opened);

    // The refusal has to arrive as the inner result, an ordinary provider error, while the outer
    // one succeeds. The commit that follows shows that a refused frame does not break the session.
    auto pushed = rt.block_on(session->push_audio(testing::constant_frame(1000)));
    ASSERT_TRUE(pushed);
    ASSERT_FALSE(*pushed);
    EXPECT_EQ(pushed->error().kind(), ProviderError::Kind::Other);
    EXPECT_EQ(pushed->error().to_string(), "local fixture audio must bypass every remote provider");
    EXPECT_TRUE(rt.block_on(session->commit()).value());
    EventStream first = session->events();
    EventStream second = session->events();  // may be taken again
    EXPECT_EQ(first.poll_next().error(), rt::TryRecvError::Empty);
    EXPECT_EQ(second.poll_next().error(), rt::TryRecvError::Empty);
    // These two return nothing to check. What counts is that the session accepts them and that the
    // stream polled after close is still empty, so neither call produced an event.
    session->request_segment_boundary();
    session->set_segmentation_mode(SegmentationMode::Source);
    EXPECT_TRUE(rt.block_on(session->close()).value());
    EXPECT_EQ(first.poll_next().error(), rt::TryRecvError::Empty);  // silent, and never ends while the session lives
}

// Script and region are both ignored: simplified and traditional Chinese count as the same
// language, so this cannot be used to tell them apart.
TEST(SameBaseLang, ComparesTheCodesBeforeTheDash) {
    EXPECT_TRUE(same_base_lang(Lang::ZhCn, Lang::ZhTw));
    EXPECT_TRUE(same_base_lang(Lang::ZhHans, Lang::ZhHant));
    EXPECT_FALSE(same_base_lang(Lang::EnUs, Lang::JaJp));
    EXPECT_TRUE(same_base_lang(Lang::KoKr, Lang::KoKr));
}

// Every remote address: the build's value, the environment's when set (a loopback peer, say), off when that is
// empty; the others stay as built.
TEST(ServiceHostsConfig, EveryAddressIsBuiltInOverriddenByTheEnvironmentAndOffWhenEmpty) {
    struct Case {
        ServiceHost host;
        // Empty where the build carries no address; at() then returns the empty string, while
        // require() turns it into the error in the next field.
        std::string built_in;
        std::string off;
    };
    const Case cases[] = {
        {ServiceHost::OpenAi, "wss://api.openai.com", "the OpenAI host is not configured (set HALVET_OPENAI_HOST)"},
        {ServiceHost::DoubaoCn, "wss://openspeech.bytedance.com",
         "the Doubao host (cn) is not configured (set HALVET_DOUBAO_CN_HOST)"},
        {ServiceHost::DoubaoOverseas, "",
         "the Doubao host (overseas) is not configured (set HALVET_DOUBAO_OVERSEAS_HOST)"},
        // The gateway's own build-time base.
        {ServiceHost::CloudGateway, std::string(sorvi_voice::built_in_voice_base()),
         "the Sorvi Lab voice gateway is not configured (set HALVET_SORVI_VOICE_BASE)"},
        {ServiceHost::OpenAiApi, "https://api.openai.com",
         "the OpenAI API is not configured (set HALVET_OPENAI_API_BASE)"},
        {ServiceHost::DeepSeekApi, "https://api.deepseek.com",
         "the DeepSeek API is not configured (set HALVET_DEEPSEEK_API_BASE)"},
        {ServiceHost::CloudAccount, "", "the Sorvi Lab address is not configured (set HALVET_SORVI_API_BASE)"},
        {ServiceHost::ReleaseFeed, "", "the release feed is not configured (set HALVET_RELEASE_FEED_BASE)"},
        {ServiceHost::Analytics, "", "the analytics collector is not configured (set HALVET_GA4_COLLECTOR)"},
    };
    // Guards the table: if the number of hosts grows, the test stops here until the new one has a
    // row.
    ASSERT_EQ(std::size(cases), kServiceHostCount);
    const ServiceHosts built_in = built_in_service_hosts();
    for (const Case& c : cases) {
        // The settings are indexed by the enum's value, so their order has to follow ServiceHost.
        // An entry out of place would override the wrong host below.
        const std::string_view variable = kServiceHostSettings[static_cast<std::size_t>(c.host)].variable;
        SCOPED_TRACE(variable);
        EXPECT_EQ(built_in.at(c.host), c.built_in);
        // The second value is set but empty, which is not the same as unset: empty switches the
        // address off, unset keeps the built-in one.
        for (const std::string value : {"http://127.0.0.1:9", ""}) {
            const ServiceHosts hosts =
                service_hosts_from_environment([&](std::string_view name) -> std::optional<std::string> {
                    // Answers for one variable only, so every other host sees an unset variable
                    // and must keep its built-in address, which the inner loop checks.
                    return name == variable ? std::optional<std::string>(value) : std::nullopt;
                });
            EXPECT_EQ(hosts.require(c.host), value.empty() ? Result<std::string>(err(c.off)) : value);
            for (const Case& other : cases) {
                if (other.host != c.host) {
                    EXPECT_EQ(hosts.at(other.host), other.built_in);
                }
            }
        }
    }
}

// Under scripts/with-test-services.sh every address is on this machine or off, so no test reaches a real service.
TEST(ServiceHostsConfig, TheTestServicesLeaveNoAddressOffThisMachine) {
    if (std::getenv("HALVET_TEST_SERVICES") == nullptr) {
        GTEST_SKIP() << "runs under scripts/with-test-services.sh";
    }
    const ServiceHosts hosts = process_service_hosts();
    for (const ServiceHostSetting& setting : kServiceHostSettings) {
        const std::string& address = hosts.at(setting.host);
        SCOPED_TRACE(setting.variable);
        // Only an unset variable fails here; one set to empty passes and is skipped below as
        // switched off. The name is copied into a string because getenv needs a terminating null,
        // which a string_view does not promise.
        EXPECT_NE(std::getenv(std::string(setting.variable).c_str()), nullptr) << "not set by the script";
        if (address.empty()) {
            continue;
        }
        auto url = boost::urls::parse_absolute_uri(address);
        ASSERT_TRUE(url) << address;
        EXPECT_TRUE(url->host_type() == boost::urls::host_type::ipv4 && url->host_ipv4_address().is_loopback())
            << address;
    }
}

TEST(ServiceHostsConfig, LiveProvidersUseTheHostsAndNameAMissingOne) {
    ServiceHosts hosts = built_in_service_hosts();
    // Emptied by hand because the gateway's built-in address depends on the build, and the
    // missing-gateway check below must not.
    hosts.addresses[static_cast<std::size_t>(ServiceHost::CloudGateway)] = "";
    ProviderFactory live = live_provider_factory(hosts, nullptr);
    auto openai = live.openai("sk-x");
    ASSERT_TRUE(openai) << openai.error();
    EXPECT_EQ((*openai)->id(), "openai-realtime-translate");
    auto cn = live.doubao("db-x", DoubaoRegion::Cn);
    ASSERT_TRUE(cn) << cn.error();
    EXPECT_EQ((*cn)->id(), "doubao-ast2");
    // The overseas host is empty as built, so the same engine and key that worked for the other
    // region fail here. The error comes when the provider is made, before any session is opened,
    // and names the variable to set.
    EXPECT_EQ(live.doubao("db-x", DoubaoRegion::Overseas).error(),
              "the Doubao host (overseas) is not configured (set HALVET_DOUBAO_OVERSEAS_HOST)");
    EXPECT_EQ(live.cloud(ProviderKind::DoubaoAst).error(),
              "the Sorvi Lab voice gateway is not configured (set HALVET_SORVI_VOICE_BASE)");
    hosts.addresses[static_cast<std::size_t>(ServiceHost::CloudGateway)] = "https://127.0.0.1:9";
    // A new factory is made from the changed hosts, so the check does not depend on whether the
    // first one would notice the change.
    auto cloud = live_provider_factory(hosts, nullptr).cloud(ProviderKind::OpenAIRealtime);
    ASSERT_TRUE(cloud) << cloud.error();
}

}  // namespace
}  // namespace halvet
