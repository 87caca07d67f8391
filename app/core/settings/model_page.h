// The Model page: access mode, realtime engine and text-model provider (each dropdown's code mapping), the groups
// shown in each access mode, the endpoint latency row with its winner and colours, and what the page needs of the
// world (the latency measurement, the key checks' addresses, the cloud account).
//
//   PageModel page = settings::model_page(store);            // groups by mode; the cards are custom rows
//   if (settings::engine_probe_due(probe, clock.now_ms())) ...
//   std::vector<TextSpan> line = settings::engine_probe_line(probe);
//
// Pure functions (texts in the current locale), UI thread for the page's writes.
#pragma once

#include "app/core/settings/account_card.h"
#include "app/core/settings/key_tests.h"
#include "app/core/settings/setting_rows.h"
#include "model-sdk/probe.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::settings {

// The custom rows of the page, by kind.
inline constexpr std::string_view kSorviAccountRow = "sorvi-account";
inline constexpr std::string_view kEngineProbeRow = "engine-probe";
inline constexpr std::string_view kOpenAiKeyRow = "openai-key";
inline constexpr std::string_view kDoubaoKeyRow = "doubao-key";
inline constexpr std::string_view kDeepSeekKeyRow = "deepseek-key";
inline constexpr std::string_view kLlmOpenAiKeyRow = "llm-openai-key";
inline constexpr std::string_view kTldrRow = "tldr";

// "sorvi-cloud" or "direct"; any code but "sorvi-cloud" gives own keys.
std::string access_mode_code(ModelAccessMode mode);
ModelAccessMode access_mode_from_code(std::string_view code);
// "open-ai-realtime" or "doubao-ast"; any code but "doubao-ast" gives OpenAI Realtime.
std::string engine_code(ProviderKind engine);
ProviderKind engine_from_code(std::string_view code);
// "openai" or "deepseek"; any code but "deepseek" gives OpenAI.
std::string llm_provider_code(LLMProvider provider);
LLMProvider llm_provider_from_code(std::string_view code);

PageModel model_page(PreferencesStore& store);

// The latency probe of one settings view, in memory only.
struct EngineProbeState {
    enum class Kind { NotRun, Running, Done };
    Kind kind = Kind::NotRun;
    probe::EndpointLatencies latencies;  // Done
    std::int64_t finished_at_ms = 0;     // Done: when the result reached the view, on the view's clock

    friend bool operator==(const EngineProbeState&, const EngineProbeState&) = default;
};

inline constexpr std::int64_t kEngineProbeAgainMs = 60'000;

// NotRun, or Done at least 60 whole seconds before `now_ms`.
bool engine_probe_due(const EngineProbeState& probe, std::int64_t now_ms);

struct TextSpan {
    std::string text;
    ColorRole color = ColorRole::Muted;
    bool semibold = false;

    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One engine's result: "timeout" in danger; else "{}ms" in success below 300 ms, warning below 800, danger from 800.
TextSpan rtt_span(const std::optional<probe::Latency>& latency);

// The latency row: the running text until Done, the failed text when both are absent, else the line of pieces
// with both spans semibold and the winner recommended (equal times go to Doubao).
std::vector<TextSpan> engine_probe_line(const EngineProbeState& probe);

// What the page needs of the world.
struct ModelPageServices {
    // The latency measurement, run on the runtime; empty: no probe runs.
    std::function<boost::asio::awaitable<probe::EndpointLatencies>()> measure_endpoints;
    KeyTestOptions key_tests;
    AccountServices account;

    // The configured service hosts (the Doubao endpoint of the stored region), the process-wide cloud account and
    // the desktop's browser.
    static ModelPageServices standard();
};

}  // namespace halvet::settings
