// What the tour card's setup section shows, as one value: the card builds its section again exactly when this value
// changes. Each step fills only what its own section shows and leaves the rest at its default, so a change that the
// step does not show rebuilds nothing, and text typed into a key input (kept in the input) never rebuilds the section
// and takes no focus away.
//
//   TourSection now = tour.section();
//   if (now != m_built) { m_built = now; build(now); }
//
// Thread rule: values for the UI thread.
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/tour/tour_rules.h"
#include "app/core/tour/tour_state.h"
#include "model-sdk/probe.h"
#include "types/doubao_region.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvet::tour {

struct TourSection {
    TourStep step;
    std::string locale;  // every built text is in it
    // Welcome
    std::string my_language;
    std::string peer_language;
    DemoImportStatus::Kind demo = DemoImportStatus::Kind::Idle;
    bool demo_failed = false;
    // Sign-in
    bool cloud = false;
    bool signed_in = false;
    bool signing_in = false;
    std::optional<std::string> notice;
    // Engine and API key
    ProviderKind engine = ProviderKind::OpenAIRealtime;
    std::optional<probe::EndpointLatencies> latencies;
    // API key
    KeyFacts keys;
    KeyStatus key_status;
    DoubaoRegion region = DoubaoRegion::Cn;
    std::uint64_t key_inputs = 0;  // the set of key inputs the fields bind to; a new set is a new number
    // Virtual microphone
    bool mic_present = false;
    bool installing_mic = false;
    std::optional<std::string> mic_error;

    friend bool operator==(const TourSection&, const TourSection&) = default;
};

// What the section is made from; the sign-in, keys and microphone are facts the controller already holds.
struct TourSectionFacts {
    const TourState& state;
    const AppPreferences& prefs;
    std::string locale;
    bool signed_in = false;
    KeyFacts keys;
    bool mic_present = false;
    std::uint64_t key_inputs = 0;
};

TourSection tour_section(const TourSectionFacts& facts);

}  // namespace halvet::tour
