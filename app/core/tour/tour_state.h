// The onboarding tour's data: its twelve steps, the elements it spotlights, the key test's and the demo preparation's
// states, and the running tour's state. The generation counter of the demo preparation is process-wide.
//
//   TourState state = TourState::start(secrets::get_doubao_region());
//   if (TourStep::walked(state.step, cloud)) { ... }
//   std::uint64_t g = take_demo_generation();           // 1, 2, ... in one atomic step
//   bool changed = record_bounds(*state.bounds, TourTarget::Settings, {painted});
//
// Thread rule: values for the UI thread; DEMO_IMPORT_GENERATION is atomic.
#pragma once

#include "model-sdk/probe.h"
#include "types/doubao_region.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvet::tour {

// One step of the tour, a one-byte value in the tour's fixed order.
class TourStep {
public:
    enum Value : std::uint8_t {
        Welcome = 0,
        SorviLogin = 1,
        Engine = 2,
        ApiKey = 3,
        OpenDemo = 4,
        PlayDemo = 5,
        Language = 6,
        NewMeeting = 7,
        VirtualMic = 8,
        ChatOpen = 9,
        ChatAsk = 10,
        Settings = 11,
    };
    static constexpr std::size_t kCount = 12;
    // Every step in order.
    static const std::array<TourStep, kCount> ALL;

    constexpr TourStep(Value value = Welcome) : m_value(value) {}  // NOLINT(google-explicit-constructor)

    constexpr Value value() const { return m_value; }
    constexpr std::size_t index() const { return m_value; }
    // The key of its message texts: "tour.{key}.title", "tour.{key}.body".
    std::string_view key() const;
    // Every step is walked with own keys; the cloud mode passes over engine and api_key.
    static bool walked(TourStep step, bool cloud);

    friend constexpr bool operator==(TourStep, TourStep) = default;

private:
    Value m_value;
};

inline constexpr std::array<TourStep, TourStep::kCount> TourStep::ALL = {
    TourStep::Welcome,    TourStep::SorviLogin, TourStep::Engine,   TourStep::ApiKey,
    TourStep::OpenDemo,   TourStep::PlayDemo,   TourStep::Language, TourStep::NewMeeting,
    TourStep::VirtualMic, TourStep::ChatOpen,   TourStep::ChatAsk,  TourStep::Settings,
};

// The elements a step spotlights.
enum class TourTarget : std::uint8_t {
    OpenDemo = 0,
    PlayDemo = 1,
    Language = 2,
    NewMeeting = 3,
    ChatOpen = 4,
    ChatAsk = 5,
    Settings = 6,
};

// The step's spotlight target; none for welcome, sorvi_login, engine, api_key and virtual_mic.
std::optional<TourTarget> target_of(TourStep step);
// Whether the step's target is a button of the saved-meeting view (full record, Ask AI).
bool targets_saved_view(TourStep step);

// The API-key step's save and verify.
struct KeyStatus {
    enum class Kind : std::uint8_t { Idle, Testing, Saved, Failed };
    Kind kind = Kind::Idle;
    std::string message;  // Failed only

    static KeyStatus failed(std::string text) { return {.kind = Kind::Failed, .message = std::move(text)}; }
    friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

// The welcome step's demo preparation.
struct DemoImportStatus {
    enum class Kind : std::uint8_t { Idle, Preparing, Stopped };
    Kind kind = Kind::Idle;
    std::uint64_t generation = 0;  // Preparing and Stopped
    bool failed = false;           // Stopped: an error (true) or the wait ran out (false)

    static DemoImportStatus preparing(std::uint64_t g) { return {.kind = Kind::Preparing, .generation = g}; }
    static DemoImportStatus stopped(std::uint64_t g, bool failed) {
        return {.kind = Kind::Stopped, .generation = g, .failed = failed};
    }
    friend bool operator==(const DemoImportStatus&, const DemoImportStatus&) = default;
};

// The next demo preparation's generation; starts at 1.
inline std::atomic<std::uint64_t> DEMO_IMPORT_GENERATION{1};

// Takes the counter's value and increments it, in one atomic step.
inline std::uint64_t take_demo_generation() {
    return DEMO_IMPORT_GENERATION.fetch_add(1);
}

// An element's painted bounds in the window, logical pixels.
struct TourRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const TourRect&, const TourRect&) = default;
};

using TourBoundsMap = std::map<TourTarget, TourRect>;

// Stores the first painted bounds for the target; true when they are new or changed (the window should redraw).
// An empty list records nothing.
bool record_bounds(TourBoundsMap& bounds, TourTarget target, std::span<const TourRect> painted);

// A masked key input of the API-key step: what the user typed and the placeholder it was made with.
struct KeyInput {
    std::string placeholder;
    std::string text;
};

// The running tour. Absent in the window means no tour runs.
struct TourState {
    TourStep step = TourStep::Welcome;
    DemoImportStatus demo_import;
    std::optional<std::int64_t> prepared_demo;
    std::optional<probe::EndpointLatencies> latencies;
    std::optional<std::string> notice;
    std::optional<std::string> virtual_mic_error;
    KeyStatus key_status;
    // Shared with every recorder of the window; a new tour gets a new map.
    std::shared_ptr<TourBoundsMap> bounds = std::make_shared<TourBoundsMap>();
    std::shared_ptr<KeyInput> openai_key_input;
    std::shared_ptr<KeyInput> doubao_key_input;
    std::shared_ptr<KeyInput> deepseek_key_input;
    DoubaoRegion region = DoubaoRegion::Cn;
    bool installing_virtual_mic = false;
    bool signing_in = false;

    static TourState start(DoubaoRegion stored_region);
};

}  // namespace halvet::tour
