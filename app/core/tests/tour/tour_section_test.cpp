// When the tour card builds its setup section again: a change the step's section shows rebuilds it, a change it does
// not show (or text typed into a key input) rebuilds nothing.
#include "app/core/tour/tour_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace halvet::tour {
namespace {

// Holds a value for each input of tour_section, so that a case can change a single one between two
// sections and compare them.
struct Facts {
    TourState state;
    AppPreferences prefs;
    std::string locale = "en-US";
    bool signed_in = false;
    KeyFacts keys;
    bool mic_present = false;
    std::uint64_t key_inputs = 1;

    TourSection section() const {
        return tour_section({.state = state,
                             .prefs = prefs,
                             .locale = locale,
                             .signed_in = signed_in,
                             .keys = keys,
                             .mic_present = mic_present,
                             .key_inputs = key_inputs});
    }
};

// Most facts appear twice, once on a step that shows them and once on a step that does not. The
// first guards against a stale card, the second against needless rebuilding.
TEST(TourSectionTest, RebuildsExactlyWhenWhatTheStepShowsChanges) {
    struct Case {
        const char* what;
        TourStep step;
        std::function<void(Facts&)> change;
        bool rebuilds;
        // Comes last with a default, so that only a case about own keys has to name it.
        ModelAccessMode mode = ModelAccessMode::SorviCloud;
    };
    // A stopped demo import changes what the welcome step shows, but its generation number alone
    // does not. Likewise the sign-in counts in cloud mode only, and the latencies on the engine
    // step but not on the key step.
    const Case cases[] = {
        {"the interface language", TourStep::Engine, [](Facts& f) { f.locale = "ja-JP"; }, true},
        {"the step", TourStep::Engine, [](Facts& f) { f.state.step = TourStep::ApiKey; }, true},
        {"my language chip", TourStep::Welcome, [](Facts& f) { f.prefs.ui_locale = "zh-CN"; }, true},
        {"the demo stopped", TourStep::Welcome,
         [](Facts& f) { f.state.demo_import = DemoImportStatus::stopped(3, false); }, true},
        {"a new demo generation alone", TourStep::Welcome, [](Facts& f) { f.state.demo_import.generation += 1; },
         false},
        {"the engine on the welcome step", TourStep::Welcome,
         [](Facts& f) { f.prefs.provider = ProviderKind::DoubaoAst; }, false},
        {"the sign-in in cloud mode", TourStep::SorviLogin, [](Facts& f) { f.signed_in = true; }, true},
        {"a sign-in with own keys", TourStep::SorviLogin, [](Facts& f) { f.signed_in = true; }, false,
         ModelAccessMode::Direct},
        {"a notice", TourStep::SorviLogin, [](Facts& f) { f.state.notice = "Sign in first"; }, true},
        {"a notice on the key step", TourStep::ApiKey, [](Facts& f) { f.state.notice = "Sign in first"; }, false},
        {"the latencies", TourStep::Engine,
         [](Facts& f) { f.state.latencies = probe::EndpointLatencies{.openai = std::chrono::milliseconds(80)}; }, true},
        {"the latencies on the key step", TourStep::ApiKey,
         [](Facts& f) { f.state.latencies = probe::EndpointLatencies{.openai = std::chrono::milliseconds(80)}; },
         false},
        {"a key stored", TourStep::ApiKey, [](Facts& f) { f.keys.openai = true; }, true},
        {"a key stored on the engine step", TourStep::Engine, [](Facts& f) { f.keys.openai = true; }, false},
        {"the key status", TourStep::ApiKey, [](Facts& f) { f.state.key_status = KeyStatus::failed("HTTP 401"); },
         true},
        {"the region", TourStep::ApiKey, [](Facts& f) { f.state.region = DoubaoRegion::Overseas; }, true},
        {"a new set of key inputs", TourStep::ApiKey, [](Facts& f) { ++f.key_inputs; }, true},
        {"text typed into a key input", TourStep::ApiKey, [](Facts& f) { f.state.openai_key_input->text = "sk-typed"; },
         false},
        {"the microphone installed", TourStep::VirtualMic, [](Facts& f) { f.mic_present = true; }, true},
        {"an install error", TourStep::VirtualMic, [](Facts& f) { f.state.virtual_mic_error = "pactl failed"; }, true},
        {"the microphone on a spotlight step", TourStep::Settings, [](Facts& f) { f.mic_present = true; }, false},
    };
    for (const Case& c : cases) {
        // New facts for each case, so that no change carries over to the next one.
        Facts facts;
        facts.state.step = c.step;
        facts.prefs.model_access_mode = c.mode;
        // The typing case writes through this pointer, so the input has to exist before the change
        // runs. Its text changes in place while key_inputs stays the same; only a new set of
        // inputs, counted by key_inputs, rebuilds the section.
        facts.state.openai_key_input = std::make_shared<KeyInput>(KeyInput{.placeholder = "sk-…"});
        // Taken after the step and the access mode are set, so that the case's own change is the
        // only difference between the two sections.
        const TourSection before = facts.section();
        c.change(facts);
        // Checks both directions: a missing rebuild and a needless one both fail.
        EXPECT_EQ(facts.section() != before, c.rebuilds) << c.what;
    }
}

}  // namespace
}  // namespace halvet::tour
