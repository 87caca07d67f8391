/*
 * Turns the tour's current step and facts gathered by the caller into plain values to draw,
 * keeping no state between calls. The walk over the steps in progress() is the base of both the
 * progress text and the dots, so these two agree on which steps count. The key rules share one
 * test of whether the engine's key is stored, and the latency text and the recommendation read the
 * same probe result. The layer rule goes from hidden to pill to centred to spotlight, and the
 * first case that fits ends it. Only the interface-language rule changes its argument.
 */
#include "app/core/tour/tour_rules.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace halvet::tour {

namespace {

// Whole milliseconds, truncated.
std::int64_t tour_latency_ms(probe::Latency latency) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
}

// Both limits are exclusive: 299 is Success, 300 and 799 are Warning, 800 is Danger.
constexpr std::int64_t kFastLatencyMs = 300;
constexpr std::int64_t kSlowLatencyMs = 800;

}  // namespace

// A step that is not walked in this mode gets position 1, while the count still covers the walked
// steps.
Progress progress(TourStep step, bool cloud) {
    Progress shown{.position = 1, .count = 0};
    bool found = false;
    for (TourStep each : TourStep::ALL) {
        if (!TourStep::walked(each, cloud)) {
            continue;
        }
        // The running count doubles as the 1-based position, so it must grow before the
        // comparison.
        ++shown.count;
        if (each == step) {
            shown.position = shown.count;
            found = true;
        }
    }
    if (!found) {
        shown.position = 1;
    }
    return shown;
}

std::string progress_text(TourStep step, bool cloud) {
    const Progress shown = progress(step, cloud);
    const std::string n = std::to_string(shown.position);
    const std::string m = std::to_string(shown.count);
    return i18n::tr_with("tour.progress", {{"n", n}, {"m", m}});
}

std::vector<bool> dots(TourStep step, bool cloud) {
    const Progress shown = progress(step, cloud);
    std::vector<bool> flags(shown.count, false);
    // The position is 1 even when no step is walked; the upper bound then keeps the write out of
    // an empty vector.
    if (shown.position >= 1 && shown.position <= flags.size()) {
        flags[shown.position - 1] = true;
    }
    return flags;
}

// Cases that break share the primary Next button at the end; the others return their own button or
// none.
std::optional<CardButton> primary_button(const PrimaryFacts& facts) {
    switch (facts.step.value()) {
        case TourStep::Welcome:
            switch (facts.demo) {
                case DemoImportStatus::Kind::Preparing:
                    return CardButton{"tour.welcome.preparing", ButtonLook::Neutral};
                case DemoImportStatus::Kind::Stopped:
                    return CardButton{"tour.welcome.retry", ButtonLook::Primary};
                case DemoImportStatus::Kind::Idle:
                    return CardButton{"tour.start", ButtonLook::Primary};
            }
            break;
        case TourStep::OpenDemo:
        case TourStep::PlayDemo:
        case TourStep::ChatOpen:
            return std::nullopt;
        case TourStep::SorviLogin:
            if (facts.cloud && !facts.signed_in) {
                return CardButton{"tour.next", ButtonLook::Neutral};
            }
            break;
        case TourStep::ApiKey:
            // A key status of Saved is enough by itself, so the button turns to Next even if the
            // caller's key facts still say that no key is stored.
            if (!facts.engine_key_configured && facts.key_status != KeyStatus::Kind::Saved) {
                return CardButton{"tour.api_key.later", ButtonLook::Neutral};
            }
            break;
        case TourStep::Settings:
            return CardButton{"tour.finish", ButtonLook::Primary};
        default:
            break;
    }
    return CardButton{"tour.next", ButtonLook::Primary};
}

bool shows_try_hint(TourStep step) {
    return step == TourStep::OpenDemo || step == TourStep::PlayDemo || step == TourStep::ChatOpen;
}

// A missing result as a whole means that the probe still runs; a result without this engine's
// value means that its measurement failed.
LatencyText latency_text(const std::optional<probe::EndpointLatencies>& latencies, ProviderKind engine) {
    if (!latencies) {
        return {i18n::tr("tour.engine.probing"), LatencyTone::Muted};
    }
    const std::optional<probe::Latency>& measured =
        engine == ProviderKind::OpenAIRealtime ? latencies->openai : latencies->doubao;
    if (!measured) {
        return {i18n::tr("settings.model.engine_probe_timeout"), LatencyTone::Danger};
    }
    const std::int64_t ms = tour_latency_ms(*measured);
    const LatencyTone tone = ms < kFastLatencyMs   ? LatencyTone::Success
                             : ms < kSlowLatencyMs ? LatencyTone::Warning
                                                   : LatencyTone::Danger;
    return {fmt::format("{}ms", ms), tone};
}

std::optional<ProviderKind> recommended_engine(const std::optional<probe::EndpointLatencies>& latencies) {
    if (!latencies || (!latencies->openai && !latencies->doubao)) {
        return std::nullopt;
    }
    if (!latencies->openai) {
        return ProviderKind::DoubaoAst;
    }
    if (!latencies->doubao) {
        return ProviderKind::OpenAIRealtime;
    }
    // Compares the untruncated latencies, so one engine can win although both cards show the same
    // milliseconds.
    return *latencies->openai < *latencies->doubao ? ProviderKind::OpenAIRealtime : ProviderKind::DoubaoAst;
}

// The code must not view into ui_locale or peer_target_lang, because it is read again after both
// have been replaced.
void pick_interface_locale(AppPreferences& prefs, std::string_view code) {
    prefs.ui_locale = std::string(code);
    prefs.peer_target_lang = std::string(code);
    if (prefs.self_target_lang == code) {
        prefs.self_target_lang = preferences::self_lang_for(code);
    }
}

bool engine_key_configured(ProviderKind engine, const KeyFacts& keys) {
    return engine == ProviderKind::DoubaoAst ? keys.doubao : keys.openai;
}

ApiKeyForm api_key_form(ProviderKind engine, const KeyFacts& keys) {
    if (!engine_key_configured(engine, keys)) {
        return engine == ProviderKind::DoubaoAst ? ApiKeyForm::DoubaoEntry : ApiKeyForm::OpenAiEntry;
    }
    // Either an OpenAI or a DeepSeek key spares a Doubao user the extra entry.
    if (engine == ProviderKind::DoubaoAst && !keys.openai && !keys.deepseek) {
        return ApiKeyForm::ConfiguredNeedsDeepSeek;
    }
    return ApiKeyForm::Configured;
}

TourLayerModel tour_layer(const LayerFacts& facts) {
    TourLayerModel layer;
    if (!facts.tour_present || (facts.step == TourStep::Language && facts.language_popover_open) ||
        (facts.step == TourStep::NewMeeting && facts.new_meeting_menu_open)) {
        return layer;
    }
    if (facts.step == TourStep::PlayDemo && facts.full_record_open) {
        layer.kind = TourLayerModel::Kind::Pill;
        return layer;
    }
    const double w = facts.width;
    const double h = facts.height;
    const std::optional<TourRect>& t = facts.target;
    // The target must have an area and overlap the window; one that merely touches an edge from
    // outside gets the centred card.
    const bool qualifies =
        t && t->width > 0 && t->height > 0 && t->x < w && t->y < h && t->x + t->width > 0 && t->y + t->height > 0;
    if (!qualifies) {
        layer.kind = TourLayerModel::Kind::Centred;
        return layer;
    }
    // The grown target is cut to the window: with a width of 1360, a target at x 1350 and 40 wide
    // gives left 1344 and right 1360.
    const double left = std::max(t->x - kSpotlightGrow, 0.0);
    const double top = std::max(t->y - kSpotlightGrow, 0.0);
    const double right = std::max(std::min(t->x + t->width + kSpotlightGrow, w), left);
    const double bottom = std::max(std::min(t->y + t->height + kSpotlightGrow, h), top);
    const double spot_h = bottom - top;
    auto band = [](double x, double y, double bw, double bh) {
        return TourRect{x, y, std::max(bw, 0.0), std::max(bh, 0.0)};
    };
    layer.kind = TourLayerModel::Kind::Spotlight;
    layer.spotlight = TourRect{left, top, right - left, spot_h};
    // The upper and lower bands take the full width and the side bands only the spotlight's
    // height, so no area is dimmed twice.
    layer.bands = {band(0, 0, w, top), band(0, top, left, spot_h), band(right, top, w - right, spot_h),
                   band(0, bottom, w, h - bottom)};

    const double below = bottom + kCardMargin;
    double preferred_top = below;
    // The card goes below if it fits, else above. With height 860, a target at y 700 and 40 high
    // ends at 746; 758 + 220 passes 848, so the card's top becomes 694 - 12 - 220 = 462.
    if (below + kCardAssumedHeight > h - kCardMargin) {
        preferred_top = top - kCardMargin - kCardAssumedHeight;
        if (preferred_top <= kCardMargin) {
            preferred_top = kCardMargin;
        }
    }
    const double preferred_left = (left + right) / 2 - kCardWidth / 2;
    // The inner max keeps the upper limit from falling below the margin: in a window 300 wide it
    // is 12 instead of -42, so the card keeps its left margin and runs over the right edge.
    layer.card_left =
        std::min(std::max(preferred_left, kCardMargin), std::max(w - kCardWidth - kCardMargin, kCardMargin));
    layer.card_top =
        std::min(std::max(preferred_top, kCardMargin), std::max(h - kCardAssumedHeight - kCardMargin, kCardMargin));
    return layer;
}

}  // namespace halvet::tour
