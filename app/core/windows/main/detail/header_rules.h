// The meeting header's rules: which chip it shows, the language pair of the shown meeting, the record-only targets
// and engine, the pair rows' picks and the title's type size.
//
//   HeaderChip chip = header_chip(SessionMode::RecordOnly, /*live=*/true);   // mode chip with chevron
//   LangPair pair = detail_lang_codes({.live = true, .list = list, .shown_id = id, .config = config});
//   auto next = next_record_langs({"en-US"}, "ja-JP");                         // {"en-US", "ja-JP"}
//
// Thread rule: pure functions; any thread (the glyph rules read the current locale).
#pragma once

#include "app/core/view_model/config_types.h"
#include "app/core/view_model/main_config.h"
#include "app/core/windows/main/list/session_list_state.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main::detail {

enum class HeaderChipKind { Language, Mode };

// The chip beside the title. The language chip always opens its popover; the mode chip only while live.
struct HeaderChip {
    HeaderChipKind kind = HeaderChipKind::Language;
    std::string_view icon;       // the mode chip's icon
    std::string_view label_key;  // the mode chip's label
    bool chevron = true;
    bool clickable = true;
    friend bool operator==(const HeaderChip&, const HeaderChip&) = default;
};

HeaderChip header_chip(SessionMode mode, bool live);

// The user's and the other side's language codes.
struct LangPair {
    std::string mine;
    std::string theirs;
    friend bool operator==(const LangPair&, const LangPair&) = default;
};

struct LangCodeFacts {
    bool live = false;
    const SessionListState& list;
    std::string_view shown_id;
    const MainConfig& config;
};

// The viewed meeting is the live one: a meeting records and its row, the first, is selected.
bool viewed_is_live(bool live, const SessionListState& list);

// The configured pair for the live meeting; else the stored pair of the shown meeting when both codes are set; else
// the configured pair.
LangPair detail_lang_codes(const LangCodeFacts& facts);

// A click on a record-only target: a chosen code leaves, a new one joins and pushes out the oldest of two. None when
// the list would not change.
std::optional<std::vector<std::string>> next_record_langs(const std::vector<std::string>& current,
                                                          std::string_view code);

enum class PairSide { Mine, Theirs };

// One button of a pair row: a target language, chosen when its glyph is the row's current glyph.
struct PickButton {
    std::string code;
    std::string glyph;
    bool chosen = false;
    friend bool operator==(const PickButton&, const PickButton&) = default;
};

std::vector<PickButton> pick_row(PairSide side, const LangPair& shown);

// The pair after picking `code` on `side`. Languages compare by glyph: picking the other side's language swaps.
LangPair pick_pair(PairSide side, std::string_view code, const LangPair& shown);

// "OpenAI" or "豆包", never translated.
std::string_view engine_label(ProviderKind kind);

// Both engines in their button order.
inline constexpr std::array<ProviderKind, 2> kEngines = {ProviderKind::OpenAIRealtime, ProviderKind::DoubaoAst};

struct TitleType {
    int size_px = 30;
    int line_height_px = 40;
    int weight = 600;
    friend bool operator==(const TitleType&, const TitleType&) = default;
};

// 26/36 px above the live view, 30/40 px above a saved meeting; 600 in Sans, 500 in Serif.
TitleType title_type(bool live, TitleFont font);

}  // namespace halvet::windows::main::detail
