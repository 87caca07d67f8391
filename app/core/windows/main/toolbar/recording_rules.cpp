/*
 * Turns plain facts about a recording into what the controls show, keeping nothing between calls.
 * The pill and the microphone state are chosen by precedence, so the order of their branches
 * decides what appears when several conditions hold at once. The pill takes its time text from the
 * session list's formatter and its reconnect text from the reconnect rule.
 */
#include "app/core/windows/main/toolbar/recording_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/list/list_entries.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::windows::main {

ChannelKind primary_channel(SessionMode mode) {
    return mode == SessionMode::Translate || mode == SessionMode::RecordOnly ? ChannelKind::System : ChannelKind::Mic;
}

std::optional<std::string> reconnect_label(const AutoReconnect& entry) {
    if (!entry.active) {
        return std::nullopt;
    }
    // Attempts count from 0 while the label counts from 1. Widening before the addition keeps a
    // narrower counter from wrapping at its maximum.
    const std::string n = std::to_string(static_cast<std::uint64_t>(entry.attempts) + 1);
    return i18n::tr_with(entry.from_stall ? "toolbar.recovering" : "toolbar.reconnecting", {{"n", n}});
}

RecordingPill recording_pill(const PillFacts& facts) {
    RecordingPill pill;
    pill.paused = facts.paused;
    pill.colour = facts.paused ? ControlColour::Warning : ControlColour::Error;
    // Pause outranks health: a paused recording whose health is Dropped shows the pause icon, not
    // the alert.
    if (facts.paused) {
        pill.indicator = PillIndicator::PauseIcon;
        pill.indicator_colour = ControlColour::Warning;
    } else if (facts.health == RecordingHealth::Dropped) {
        pill.indicator = PillIndicator::AlertIcon;
        pill.indicator_colour = ControlColour::Warning;
    } else {
        pill.indicator = PillIndicator::Dot;
        pill.indicator_colour = facts.health == RecordingHealth::Recovering ? ControlColour::Warning : pill.colour;
    }
    const std::string time = list::elapsed_label(facts.elapsed);
    pill.label = facts.paused ? i18n::tr_with("toolbar.paused_timer", {{"time", time}}) : time;
    // Recovering tints only the indicator, so the time keeps the recording colour; Dropped turns
    // both to warning.
    pill.label_colour = facts.health == RecordingHealth::Dropped ? ControlColour::Warning : pill.colour;
    pill.reconnect = reconnect_label(facts.primary_reconnect);
    // A running reconnect series keeps its text while paused, but the bars need both no series and
    // no pause.
    pill.level_bars = !pill.reconnect && !facts.paused;
    return pill;
}

MicState mic_state(const MicFacts& facts) {
    const PresenterInstants& at = facts.instants;
    const bool presenting = !facts.muted && facts.mode == SessionMode::Presenter && facts.listening && !facts.paused;
    // An instant equal to now has already passed, so the default of 0 never triggers a presenter
    // state. With now 1000, playback until 1500 and voice until 1200, the talk-lost label shows up
    // to 1200, then the playing label up to 1500.
    if (presenting && at.now_ms < at.tts_playing_until_ms) {
        if (at.now_ms < at.voice_until_ms) {
            return {.label_key = "toolbar.presenter_talk_lost", .colour = ControlColour::Error, .skip = true};
        }
        return {.label_key = "toolbar.presenter_tts_playing", .colour = ControlColour::Warning, .skip = true};
    }
    // Reached only when no playback is running, so a hold that overlaps playback shows once
    // playback ends.
    if (presenting && at.now_ms < at.hold_until_ms) {
        return {.label_key = "toolbar.presenter_tts_waiting", .colour = ControlColour::Warning, .skip = true};
    }
    if (facts.muted) {
        return {.label_key = "toolbar.mic_muted", .colour = ControlColour::Mic, .hollow = true};
    }
    return {.label_key = "toolbar.mic_mute", .colour = ControlColour::Mic, .level_bars = true};
}

std::array<float, 4> eq_bar_heights(float level) {
    const float clamped = std::clamp(level, 0.0F, 1.0F);
    constexpr std::array<float, 4> kShare{0.65F, 1.0F, 0.8F, 0.5F};
    std::array<float, 4> heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Silence leaves each bar 2 px high. Level 0.5 gives 5.25, 7, 6 and 4.5.
        heights[i] = 2 + 10 * clamped * kShare[i];
    }
    return heights;
}

std::vector<MicSourceRow> mic_popover_rows(const std::optional<std::string>& configured,
                                           const std::vector<DeviceListing>& devices) {
    std::vector<MicSourceRow> rows;
    rows.reserve(devices.size() + 1);
    // Present even with no devices, so the list is never empty.
    rows.push_back({.value = std::nullopt,
                    .label = i18n::tr("settings.audio.input_auto"),
                    .selected = !configured.has_value(),
                    .element_id = "hv-mic-src-auto"});
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceListing& device = devices[i];
        // The value keeps the bare device name, because the default tag belongs to the label only.
        // With nothing configured the comparison is false for each device, and a configured device
        // that is not listed leaves no row selected.
        rows.push_back({.value = device.name,
                        .label = device.is_default
                                     ? fmt::format("{} · {}", device.name, i18n::tr("settings.audio.input_default_tag"))
                                     : device.name,
                        .selected = configured == device.name,
                        .element_id = fmt::format("hv-mic-src-{}", i + 1)});
    }
    return rows;
}

}  // namespace halvet::windows::main
