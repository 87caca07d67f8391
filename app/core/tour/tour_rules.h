// What the tour card and layer show, as pure functions of the tour state and the facts the window reads: the
// progress text and dots, the primary button's label and look, the engine latencies and the recommended engine, the
// welcome step's interface-language rule, the API-key section's form, and the layer's spotlight, dim bands and card
// place.
//
//   Progress p = progress(TourStep::Settings, /*cloud=*/true);                   // {10, 10}
//   std::optional<CardButton> next = primary_button({.step = state.step, ...});  // none on open_demo
//   TourLayerModel layer = tour_layer({.step = ..., .target = bounds, .width = 1360, .height = 860});
//
// Thread rule: pure functions over values; texts in the current UI locale.
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/tour/tour_state.h"
#include "app/core/view_model/config_types.h"
#include "model-sdk/probe.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::tour {

// Logical pixels of the card and its placement.
inline constexpr double kCardWidth = 330;
inline constexpr double kCardAssumedHeight = 220;
inline constexpr double kCardMargin = 12;
inline constexpr double kSpotlightGrow = 6;
// The settings window's model page, which the card's Open Settings button opens.
inline constexpr std::uint8_t kModelSettingsPage = 2;

// The step's 1-based position among the walked steps, and how many are walked.
struct Progress {
    std::size_t position = 1;
    std::size_t count = TourStep::kCount;
    friend bool operator==(const Progress&, const Progress&) = default;
};
Progress progress(TourStep step, bool cloud);
// "tour.progress" with n and m ("3 / 12").
std::string progress_text(TourStep step, bool cloud);
// One flag per walked step, in step order: true for the current one.
std::vector<bool> dots(TourStep step, bool cloud);

enum class ButtonLook : std::uint8_t { Primary, Neutral };

struct CardButton {
    std::string label_key;
    ButtonLook look = ButtonLook::Primary;
    friend bool operator==(const CardButton&, const CardButton&) = default;
};

struct PrimaryFacts {
    TourStep step = TourStep::Welcome;
    DemoImportStatus::Kind demo = DemoImportStatus::Kind::Idle;
    bool cloud = false;
    bool signed_in = false;  // a refresh token is stored
    bool engine_key_configured = false;
    KeyStatus::Kind key_status = KeyStatus::Kind::Idle;
};
// The card's primary button ("hv-tour-next"); none on the steps the spotlighted element advances.
std::optional<CardButton> primary_button(const PrimaryFacts& facts);
// The steps advanced by using the spotlighted element show the try hint.
bool shows_try_hint(TourStep step);

// The engine cards' latency texts.
enum class LatencyTone : std::uint8_t { Muted, Success, Warning, Danger };
struct LatencyText {
    std::string text;
    LatencyTone tone = LatencyTone::Muted;
    friend bool operator==(const LatencyText&, const LatencyText&) = default;
};
LatencyText latency_text(const std::optional<probe::EndpointLatencies>& latencies, ProviderKind engine);
// None while nothing was measured or both failed; the other engine when one failed; else the faster, Doubao on a tie.
std::optional<ProviderKind> recommended_engine(const std::optional<probe::EndpointLatencies>& latencies);

// The welcome step's interface-language chip: the interface and the other side's target language become the code;
// the user's own target moves off it when it equals it ("zh-CN" after English, else "en-US").
void pick_interface_locale(AppPreferences& prefs, std::string_view code);

// Which form the API-key section shows.
enum class ApiKeyForm : std::uint8_t {
    DoubaoEntry,              // region chips, Doubao key, DeepSeek key, save row
    OpenAiEntry,              // OpenAI key, save row
    Configured,               // the success line
    ConfiguredNeedsDeepSeek,  // the success line, the warning hint, DeepSeek key, save row
};
struct KeyFacts {
    bool openai = false;
    bool doubao = false;
    bool deepseek = false;
    friend bool operator==(const KeyFacts&, const KeyFacts&) = default;
};
ApiKeyForm api_key_form(ProviderKind engine, const KeyFacts& keys);
// The engine's key is stored.
bool engine_key_configured(ProviderKind engine, const KeyFacts& keys);

// The tour's layer over the window.
struct TourLayerModel {
    enum class Kind : std::uint8_t { Hidden, Pill, Centred, Spotlight };
    Kind kind = Kind::Hidden;
    TourRect spotlight;               // Spotlight
    std::array<TourRect, 4> bands{};  // above, left, right, below
    double card_left = 0;             // Spotlight
    double card_top = 0;
    friend bool operator==(const TourLayerModel&, const TourLayerModel&) = default;
};
struct LayerFacts {
    bool tour_present = false;
    TourStep step = TourStep::Welcome;
    bool language_popover_open = false;
    bool new_meeting_menu_open = false;
    bool full_record_open = false;
    std::optional<TourRect> target;  // the recorded bounds of the step's target
    double width = 0;                // the window's content size
    double height = 0;
};
TourLayerModel tour_layer(const LayerFacts& facts);

}  // namespace halvet::tour
