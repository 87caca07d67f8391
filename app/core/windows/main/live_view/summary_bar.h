// The live summary strip at the foot of the live view, decided without widgets: the countdown or extracting line
// before the first beat, then the newest beat with its time range and, on the right, the extracting dots, the count
// of earlier beats or the collapse button; and the rows of the panel of earlier beats.
//
//   SummaryBarView bar = summary_bar({.beats = state.beats, .in_flight = state.beat_in_flight,
//                                     .fade = state.reveal, .elapsed = controller.elapsed(), .expanded = open});
//   for (const BeatRowView& row : summary_panel_rows(state.beats)) { ... }   // oldest first
//
// Pure functions; any thread (texts come from the current UI locale).
#pragma once

#include "app/core/summaries/beat_state.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvet::windows::main {

inline constexpr std::int64_t kFirstSummarySecs = 90;

enum class SummaryBarKind { FirstExtracting, FirstWaiting, Beat };
enum class SummaryBarRight { None, Extracting, Collapse, EarlierCount };

struct SummaryBarView {
    SummaryBarKind kind = SummaryBarKind::FirstWaiting;
    std::string status;  // the first-beat line
    float icon_alpha = 0.6f;
    bool dots = false;  // extracting: the three pulsing dots
    std::string range;  // "62:05 – 63:10"
    std::string gist;
    float range_alpha = 1.0f;
    float gist_alpha = 1.0f;
    SummaryBarRight right = SummaryBarRight::None;
    std::string right_text;  // "Extracting", "Collapse", "+2 earlier"
    bool clickable = false;  // two beats or more: the bar opens and closes the panel
    friend bool operator==(const SummaryBarView&, const SummaryBarView&) = default;
};

struct SummaryBarInputs {
    const std::vector<SummaryBeat>& beats;
    bool in_flight = false;
    float fade = 1.0f;                    // the newest beat's reveal
    std::chrono::nanoseconds elapsed{0};  // active meeting time; stands still while paused
    bool expanded = false;
};
SummaryBarView summary_bar(const SummaryBarInputs& in);

struct BeatRowView {
    std::size_t k = 0;  // distance from the newest beat: 1 just above the bar
    std::string id;     // "hv-beat-{k}"
    std::string range;
    std::string text;
    float text_alpha = 1.0f;
};
// Every beat but the newest, oldest first.
std::vector<BeatRowView> summary_panel_rows(const std::vector<SummaryBeat>& beats);

// "mm:ss – mm:ss", minutes not wrapped at 60.
std::string beat_range_text(std::uint32_t from_sec, std::uint32_t to_sec);
// The three dots' alphas at the animation phase, pulsing 0.3..0.6 from the first to the third.
std::array<float, 3> extract_dot_alphas(float phase);

}  // namespace halvet::windows::main
