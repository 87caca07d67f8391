/*
 * Turns the worker's answers into changes of the window's live state and picks the language pair
 * the worker runs with. An item is either an error text, which only moves the failure count and
 * the warning, or an outcome, which is matched by its segment key in both segmentations, first
 * against the committed turns and then against the pending partials. Final turns that took a
 * result are copied into the returned value, so the caller persists and redraws from finished
 * data.
 */
#include "app/core/live/face_session.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_log_target.h"

#include <fmt/format.h>

#include <string>

namespace halvet {

namespace {

constexpr std::uint32_t kWarnAfterFailures = 2;

// An empty translation leaves the text already shown in place, as happens when the speech is
// already in the only target language; the detected language is written either way.
void take_result(Turn& turn, const TranslateOutcome& outcome) {
    if (!outcome.translation.empty()) {
        turn.target_text = outcome.translation;
    }
    turn.lang_code = std::string(lang_code(outcome.lang));
}

bool apply_outcome(LiveSessionState& state, const TranslateOutcome& outcome, FaceApplied& applied) {
    bool changed = false;
    for (SegmentationMode segmentation : {SegmentationMode::Source, SegmentationMode::Translation}) {
        LiveSet& set = live_set(state.live_sets, segmentation);
        if (auto at = find_segment(set, outcome.key)) {
            Turn& turn = set.turns[*at];
            // The transcript may have moved on while the request ran. An answer to an older text
            // is dropped, unless it is final and the turn would otherwise stay without a
            // translation.
            if (turn.source_text == outcome.source || (outcome.is_final && turn.target_text.empty())) {
                take_result(turn, outcome);
                set.revisions.changed(*at);
                changed = true;
                if (outcome.is_final) {
                    // Copies the turn, so this has to follow take_result to carry the new
                    // translation.
                    applied.to_persist.emplace_back(turn, segmentation);
                }
            }
        }
        for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
            const auto& key = state.face_partial_keys[channel_index(kind)];
            std::optional<Turn>& partial = state.pending.slot(kind, segmentation);
            if (key == outcome.key && partial) {
                take_result(*partial, outcome);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += fmt::format("{}{:?}", i > 0 ? ", " : "", items[i]);
    }
    return out + "]";
}

}  // namespace

bool face_worker_wanted(const MainConfig& config) {
    return config.mode == SessionMode::FaceToFace ||
           (config.mode == SessionMode::RecordOnly && !config.record_langs.empty());
}

std::optional<PairLangs> face_pair(const MainConfig& config, LogSink& log) {
    if (config.mode == SessionMode::RecordOnly) {
        std::vector<Lang> parsed;
        for (const std::string& code : config.record_langs) {
            if (auto lang = lang_from_code(code)) {
                parsed.push_back(*lang);
            }
        }
        if (parsed.empty()) {
            log_to(log, LogLevel::Warn, kLiveLogTarget, "record langs unparseable: {}",
                   debug_list(config.record_langs));
            return std::nullopt;
        }
        // With only "ja-JP" recorded both members are the same language, so Japanese speech ends
        // up with no target and only its language is written.
        return PairLangs{parsed[0], parsed.size() > 1 ? parsed[1] : parsed[0]};
    }
    return PairLangs{lang_from_code(config.self_target_lang).value_or(Lang::ZhCn),
                     lang_from_code(config.peer_target_lang).value_or(Lang::EnUs)};
}

FaceApplied apply_face_item(LiveSessionState& state, const TranslateItem& item) {
    FaceApplied applied;
    if (std::holds_alternative<std::string>(item)) {
        ++state.face_failures;
        // Tested for equality, so a third or later failure in a row neither rebuilds the warning
        // nor asks for another redraw.
        if (state.face_failures == kWarnAfterFailures) {
            state.provider_warning = ProviderWarning{i18n::tr("main.warn.face_translate_failed"), ChannelKind::Mic};
            applied.redraw = true;
        }
        return applied;
    }
    const auto& outcome = std::get<TranslateOutcome>(item);
    // Has to be read before the count is reset below; under two failures this worker has raised no
    // warning to take back.
    if (state.face_failures >= kWarnAfterFailures) {
        state.provider_warning.reset();
        applied.redraw = true;
    }
    state.face_failures = 0;
    // The call stands left of the "or" so that it runs even when clearing the warning has already
    // asked for a redraw.
    applied.redraw = apply_outcome(state, outcome, applied) || applied.redraw;
    return applied;
}

}  // namespace halvet
