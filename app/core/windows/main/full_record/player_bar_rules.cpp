/*
 * Works out what the player bar draws from plain facts: clock texts, icon, labels and a waveform
 * of kWaveBars bars. Each bar stands for an equal share of the total length, and that share
 * decides whether it counts as played or decoded and where a click on it seeks. Bar colours are
 * computed separately from the turns and handed to player_bar_model, which joins them with heights
 * and alphas.
 */
#include "app/core/windows/main/full_record/player_bar_rules.h"

#include "app/core/recording/play_state.h"
#include "app/core/windows/main/full_record/navigation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace halvet::record {

namespace {

// Keeps the shares finite when the length is 0; totals under a second count as one.
float divisor(float total) {
    return std::max(total, 1.0F);
}

}  // namespace

float bar_total(std::uint32_t fr_duration_sec, std::uint32_t duration_min) {
    return static_cast<float>(fr_duration_sec != 0 ? fr_duration_sec : duration_min * 60U);
}

float progress(float cursor_secs, float total) {
    return std::clamp(cursor_secs / divisor(total), 0.0F, 1.0F);
}

float decoded_fraction(const DecodeFacts& facts, float total) {
    if (!facts.has_player) {
        // With no player and nothing loading, all audio counts as decoded, so the bars are not
        // dimmed.
        return facts.loading ? 0.0F : 1.0F;
    }
    if (facts.done) {
        return 1.0F;
    }
    // The samples become seconds before the division: 720000 samples are 30 s, half of a 60 s
    // total.
    return std::min(static_cast<float>(facts.decoded_samples) / 24000.0F / divisor(total), 1.0F);
}

std::string clock_label(float secs) {
    const std::uint32_t s = whole_secs(secs);
    // Minutes don't roll over into hours: 3725 s reads 62:05.
    return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

float placeholder_height(std::size_t bar) {
    const float i = static_cast<float>(bar);
    // Depends on the index alone, so the shape holds still between redraws; the absolute value
    // keeps each bar at 0.28 or higher.
    return std::abs(std::sin(0.7F * i) * std::cos(0.23F * i) + 0.3F * std::sin(1.9F * i)) * 0.72F + 0.28F;
}

float bar_height(const std::vector<float>& peaks, std::size_t bar) {
    if (peaks.empty()) {
        return placeholder_height(bar);
    }
    // Multiplying comes first because bar / kWaveBars is 0 in integers for each bar of the wave.
    // With fewer peaks than bars, neighbours share a peak.
    const std::size_t at = bar * peaks.size() / kWaveBars;
    const float value = at < peaks.size() ? peaks[at] : 0.0F;
    // The lower bound keeps silent stretches visible as thin bars.
    return std::clamp(value, 0.05F, 1.0F);
}

float placeholder_alpha(std::size_t bar, float anim_phase) {
    // The crest travels towards higher bars as anim_phase grows. The negative half of the wave is
    // cut off, so alpha rests at 0.1 and swells to 0.32.
    const float wave = std::sin(3.0F * anim_phase - 0.14F * static_cast<float>(bar));
    return std::min(std::max(wave, 0.0F) * 0.22F + 0.1F, 1.0F);
}

float bar_alpha(std::size_t bar, float own_alpha, float progress, float decoded) {
    const float f = static_cast<float>(bar) / static_cast<float>(kWaveBars);
    // The two dimmings multiply: a bar neither played nor decoded gets 0.3 times 0.45, which is
    // 0.135.
    float alpha = f <= progress ? own_alpha : 0.3F;
    if (f > decoded) {
        alpha *= 0.45F;
    }
    return alpha;
}

float bar_seek_secs(std::size_t bar, float total) {
    // Aims at the middle of the bar, so the first lands a little after 0 and the last stays short
    // of the end.
    return (static_cast<float>(bar) + 0.5F) / static_cast<float>(kWaveBars) * total;
}

float back_target(float cursor_secs) {
    return std::max(cursor_secs - kBackStepSecs, 0.0F);
}

std::vector<BarColour> bar_colours(const std::vector<Turn>& turns, float total,
                                   const std::function<std::optional<std::uint32_t>(std::string_view key)>& colour_of) {
    const float t = divisor(total);
    auto span_start = [t](std::size_t bar) { return t * static_cast<float>(bar) / static_cast<float>(kWaveBars); };
    // The first bar whose span starts at or after a second; kWaveBars when none does.
    auto first_bar_from = [&](float secs) {
        // The division gives a first guess that float rounding can put one bar off. The two loops
        // settle it against span_start, which the test for a turn's own bar uses too, so both
        // agree on the borders.
        auto bar = static_cast<std::size_t>(std::clamp(std::ceil(secs / t * kWaveBars), 0.0F, float(kWaveBars)));
        while (bar > 0 && span_start(bar - 1) >= secs) {
            --bar;
        }
        while (bar < kWaveBars && span_start(bar) < secs) {
            ++bar;
        }
        return bar;
    };
    // One pass over the turns: for each bar the last listed turn begun by its start, and whether the user starts
    // speaking inside it.
    std::vector<std::optional<std::size_t>> last_from(kWaveBars);
    std::vector<bool> mine_inside(kWaveBars, false);
    for (std::size_t ix = 0; ix < turns.size(); ++ix) {
        const float start = static_cast<float>(turns[ix].start_sec);
        const std::size_t from = first_bar_from(start);
        if (from < kWaveBars) {
            // A later turn that falls on the same bar overwrites the earlier one, leaving the
            // highest list index.
            last_from[from] = ix;
        }
        if (turns[ix].role == Role::Me && start < t) {
            // The span holding the start: the one beginning there, else the one before.
            const bool begins_here = from < kWaveBars && span_start(from) == start;
            // from - 1 can't wrap: a start of 0 begins bar 0 exactly, and a later start gives from
            // at least 1. The start < t test above leaves out turns beyond the length.
            mine_inside[begins_here ? from : from - 1] = true;
        }
    }
    std::vector<BarColour> colours(kWaveBars);
    std::optional<std::size_t> last;
    for (std::size_t bar = 0; bar < kWaveBars; ++bar) {
        // Only a turn further down the list takes over, so one that is listed earlier but starts
        // later doesn't displace it.
        if (last_from[bar] && (!last || *last_from[bar] > *last)) {
            last = last_from[bar];
        }
        // The user's colour wins, so a short remark inside another speaker's bar still shows. Bars
        // before the first turn keep the default colour.
        if (mine_inside[bar] || (last && turns[*last].role == Role::Me)) {
            colours[bar] = {BarColour::Kind::Mine, 0};
        } else if (last) {
            const auto rgba = colour_of ? colour_of(turns[*last].speaker) : std::nullopt;
            colours[bar] = rgba ? BarColour{BarColour::Kind::Speaker, *rgba} : BarColour{BarColour::Kind::Accent, 0};
        }
    }
    return colours;
}

std::uint8_t next_mix_mode(std::uint8_t current, bool has_tts, bool has_source) {
    constexpr std::array<std::uint8_t, 3> kOrder = {kMixBoth, kMixSource, kMixVoiced};
    const auto at = std::find(kOrder.begin(), kOrder.end(), current);
    // An unknown mode is treated like kMixBoth, the first in the order.
    const std::size_t from = at == kOrder.end() ? 0 : static_cast<std::size_t>(at - kOrder.begin());
    // Three steps come back round to the current mode, and kMixBoth is accepted whatever the audio
    // holds, so the loop finds a mode. With translated speech only, both leads to voiced and
    // voiced back to both.
    for (std::size_t step = 1; step <= kOrder.size(); ++step) {
        const std::uint8_t mode = kOrder[(from + step) % kOrder.size()];
        if ((mode == kMixVoiced && has_tts) || (mode == kMixSource && has_source) || mode == kMixBoth) {
            return mode;
        }
    }
    return kMixBoth;
}

std::string_view mix_mode_key(std::uint8_t mode) {
    switch (mode) {
        case kMixVoiced:
            return "record.mode_mine";
        case kMixSource:
            return "record.mode_peer";
        default:
            return "record.mode_mix";
    }
}

std::string speed_label(float speed) {
    return fmt::format("{}×", speed);
}

bool speed_checked(float fr_speed, float speed) {
    // Compares with a tolerance, as floats that show the same speed need not be equal bit for bit.
    return std::abs(fr_speed - speed) < 0.001F;
}

PlayerBarModel player_bar_model(const PlayerBarFacts& facts, float speed, const std::vector<float>& peaks,
                                const std::vector<BarColour>& colours) {
    PlayerBarModel model;
    model.elapsed = clock_label(facts.position_sec);
    model.total = clock_label(facts.total);
    model.play_enabled = !facts.loading;
    // Loading and starving both show the hourglass, pulsing between 0.35 and 0.6 opacity, but only
    // loading disables the button, so a starved player can still be paused.
    const bool waiting = facts.loading || facts.starved;
    model.icon = waiting ? PlayIcon::Hourglass : facts.playing ? PlayIcon::Pause : PlayIcon::Play;
    model.play_opacity = waiting ? std::min(std::abs(std::sin(3.0F * facts.anim_phase)) * 0.25F + 0.35F, 1.0F) : 1.0F;
    model.mode_shown = !facts.record_only;
    model.mode_key = mix_mode_key(facts.mix_mode);
    model.speed = speed_label(speed);
    model.wave_opacity = std::max(facts.fade, 0.05F);
    // Peaks that arrive during loading end the placeholder at once: real heights are drawn and the
    // bars accept clicks.
    const bool placeholder = facts.loading && peaks.empty();
    model.bars_clickable = !placeholder;
    const float played_share = progress(facts.position_sec, facts.total);
    const float decoded = decoded_fraction(facts.decode, facts.total);
    model.bars.resize(kWaveBars);
    for (std::size_t i = 0; i < kWaveBars; ++i) {
        WaveBar& bar = model.bars[i];
        if (placeholder) {
            bar.height = placeholder_height(i);
            bar.alpha = placeholder_alpha(i, facts.anim_phase);
            continue;
        }
        bar.height = bar_height(peaks, i);
        // A shorter colour list is allowed; the bars beyond it take the default colour.
        bar.colour = i < colours.size() ? colours[i] : BarColour{};
        bar.played = static_cast<float>(i) / static_cast<float>(kWaveBars) <= played_share;
        bar.alpha = bar_alpha(i, 1.0F, played_share, decoded);
    }
    return model;
}

}  // namespace halvet::record
