/*
 * Works out what the meeting header shows purely from the values passed in: the chip, the language
 * pair, the picks, the engine label and the title size. A click never alters its argument;
 * pick_pair and next_record_langs hand back a new value. The pair from detail_lang_codes has the
 * form that pick_row and pick_pair take as the shown pair, and both compare languages by glyph, so
 * the marked button and the swap rule agree.
 */
#include "app/core/windows/main/detail/header_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"

#include <algorithm>

namespace halvet::windows::main::detail {

HeaderChip header_chip(SessionMode mode, bool live) {
    switch (mode) {
        case SessionMode::RecordOnly:
            return {HeaderChipKind::Mode, "record-list", "detail.record_only_chip", live, live};
        case SessionMode::Presenter:
            return {HeaderChipKind::Mode, "mic", "detail.presenter_chip", live, live};
        case SessionMode::Translate:
        case SessionMode::FaceToFace:
            break;
    }
    return {HeaderChipKind::Language, {}, {}, true, true};
}

// The empty check must come before front(), which has no valid result on an empty list.
bool viewed_is_live(bool live, const SessionListState& list) {
    return live && !list.session_rows.empty() && list.selected_id == list.session_rows.front().id;
}

LangPair detail_lang_codes(const LangCodeFacts& facts) {
    // The peer target is what the other side's speech is translated into: the user's own language. The stored
    // codes carry the same names.
    LangPair configured{facts.config.peer_target_lang, facts.config.self_target_lang};
    if (viewed_is_live(facts.live, facts.list)) {
        return configured;
    }
    const auto& records = facts.list.stored_sessions;
    auto found = std::ranges::find(records, facts.shown_id, &PersistedSession::id);
    // A stored pair counts only when both codes are set, so a half-filled record never mixes with
    // the configuration. An unknown id takes the same way out to the configured pair.
    if (found != records.end() && !found->lang_self_code.empty() && !found->lang_peer_code.empty()) {
        return {found->lang_peer_code, found->lang_self_code};
    }
    return configured;
}

std::optional<std::vector<std::string>> next_record_langs(const std::vector<std::string>& current,
                                                          std::string_view code) {
    std::vector<std::string> next = current;
    if (auto found = std::ranges::find(next, code); found != next.end()) {
        next.erase(found);
    } else {
        // With {"en-US", "ja-JP"} a click on "ko-KR" appends it and drops the front, giving
        // {"ja-JP", "ko-KR"}. Clicking the only code in a list gives an empty list, which is still
        // a change and not nullopt.
        next.emplace_back(code);
        if (current.size() >= 2) {
            next.erase(next.begin());
        }
    }
    if (next.size() > 2) {
        next.resize(2);
    }
    if (next == current) {
        return std::nullopt;
    }
    return next;
}

std::vector<PickButton> pick_row(PairSide side, const LangPair& shown) {
    const std::string current = i18n::lang_glyph(side == PairSide::Mine ? shown.mine : shown.theirs);
    std::vector<PickButton> row;
    for (const auto& target : i18n::TARGETS) {
        std::string glyph = i18n::lang_glyph(target.code);
        const bool chosen = glyph == current;
        row.push_back({std::string(target.code), std::move(glyph), chosen});
    }
    return row;
}

LangPair pick_pair(PairSide side, std::string_view code, const LangPair& shown) {
    const std::string glyph = i18n::lang_glyph(code);
    if (side == PairSide::Mine) {
        // From mine "zh", theirs "en", picking "en" for mine gives mine "en", theirs "zh"; without
        // the swap both sides would hold the same language.
        if (glyph == i18n::lang_glyph(shown.theirs)) {
            return {std::string(code), shown.mine};
        }
        return {std::string(code), shown.theirs};
    }
    if (glyph == i18n::lang_glyph(shown.mine)) {
        return {shown.theirs, std::string(code)};
    }
    return {shown.mine, std::string(code)};
}

std::string_view engine_label(ProviderKind kind) {
    return kind == ProviderKind::DoubaoAst ? "豆包" : "OpenAI";
}

TitleType title_type(bool live, TitleFont font) {
    const int weight = font == TitleFont::Serif ? 500 : 600;
    return live ? TitleType{26, 36, weight} : TitleType{30, 40, weight};
}

}  // namespace halvet::windows::main::detail
