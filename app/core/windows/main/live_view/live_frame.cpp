/*
 * Decides the texts and rows of a live transcript frame from the live sets, the pending turns and
 * the configuration, and keeps no state between calls. The row functions build on one another: the
 * pending partials are put in order, appended to a copy of the committed turns, and the whole list
 * is reflowed. The toolbar function draws its cost and text-size strings from the helpers below
 * it.
 */
#include "app/core/windows/main/live_view/live_frame.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/text_reflow.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace halvet::windows::main {

std::vector<Turn> live_rows(const LiveSets& sets, const PendingTurns& pending) {
    std::vector<Turn> rows;
    fill_live_rows(rows, sets, pending);
    return rows;
}

// Reflow comes last because it works across neighbours: punctuation that opens the first partial
// can only move back once that partial follows the last committed turn.
void fill_live_rows(std::vector<Turn>& rows, const LiveSets& sets, const PendingTurns& pending) {
    const std::vector<Turn>& committed = live_set(sets, SegmentationMode::Source).turns;
    rows.assign(committed.begin(), committed.end());
    append_source_partials(rows, pending);
    live::reflow_leading_punct(rows);
}

void append_source_partials(std::vector<Turn>& rows, const PendingTurns& pending) {
    for (const Turn* partial : source_partials(pending)) {
        if (partial != nullptr) {
            rows.push_back(*partial);
        }
    }
}

// The pointers lead into `pending`, so they hold only while it lives unchanged. Filled places come
// before null ones, which lets callers index the partials directly.
std::array<const Turn*, 2> source_partials(const PendingTurns& pending) {
    const std::optional<Turn>& system = pending.slot(ChannelKind::System, SegmentationMode::Source);
    const std::optional<Turn>& mic = pending.slot(ChannelKind::Mic, SegmentationMode::Source);
    if (system && mic) {
        // With the mic at 3.0 s and the system at 3.5 s the mic goes first; the strict comparison
        // is what gives equal starts to the system channel.
        const bool mic_first = mic->start_sec < system->start_sec;
        return {mic_first ? &*mic : &*system, mic_first ? &*system : &*mic};
    }
    if (system) {
        return {&*system, nullptr};
    }
    return {mic ? &*mic : nullptr, nullptr};
}

LiveToolbar live_toolbar(const MainConfig& config, std::size_t rows, double usage_seconds) {
    LiveToolbar bar{
        .count = fmt::format("{}", rows),
        .count_label = i18n::tr("detail.live_count_turns"),
        .cost = live_cost_text(config.mode, config.provider, usage_seconds),
        .font_scale = font_scale_label(config.font_scale),
        .hud = i18n::tr(config.hud_enabled ? "detail.hud_on" : "detail.hud_off"),
    };
    switch (config.mode) {
        case SessionMode::Translate:
        case SessionMode::Presenter:
            bar.priority = i18n::tr(config.priority == SegmentationMode::Source ? "detail.priority_source"
                                                                                : "detail.priority_translation");
            break;
        case SessionMode::RecordOnly:
        case SessionMode::FaceToFace:
            // Face-to-face shows the switch in every case, record-only just when languages are
            // chosen, and both take its text from `dual_display` instead of `priority`.
            if (config.mode == SessionMode::FaceToFace || !config.record_langs.empty()) {
                bar.priority = i18n::tr(config.dual_display ? "detail.priority_translation" : "detail.priority_source");
            }
            break;
    }
    if (config.mode == SessionMode::Translate) {
        bar.peer_voice = i18n::tr(config.live_view_toggle ? "detail.peer_tts_muted" : "detail.peer_tts_on");
    }
    return bar;
}

std::string live_cost_text(SessionMode mode, ProviderKind provider, double usage_seconds) {
    // At a rate of 0.0001 a second, for example, 3700 seconds read "$0.37".
    return fmt::format("${:.2f}", usage_seconds * live_cost_rate(mode, provider));
}

float next_font_scale(float scale) {
    // The first scale is repeated at the end so that 1.45 finds its successor like the others; the
    // loop stops one short and never looks up that last entry.
    static constexpr std::array<float, 4> kCycle = {1.0f, 1.2f, 1.45f, 1.0f};
    for (std::size_t i = 0; i + 1 < kCycle.size(); ++i) {
        // Scales are matched within 0.01 because floats may not compare equal: 1.205 counts as 1.2
        // and moves on to 1.45.
        if (std::fabs(scale - kCycle[i]) < 0.01f) {
            return kCycle[i + 1];
        }
    }
    return 1.0f;
}

// The limits lie between the steps of the cycle, so a scale off it still gets a label: 1.3 reads
// as large.
std::string font_scale_label(float scale) {
    if (scale < 1.1f) {
        return i18n::tr("detail.font_scale_std");
    }
    return i18n::tr(scale < 1.4f ? "detail.font_scale_large" : "detail.font_scale_xlarge");
}

}  // namespace halvet::windows::main
