// Language-code helpers for the windows' language chips and target-language labels.
//
//   windows::shared::lang_glyph("ja-JP");   // "日"
//   windows::shared::target_iso("zh-TW");   // "ZH"
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvet::windows::shared {

// CJK glyph of a language for chips in a CJK interface: "繁" for zh-tw / zh-hant (any case), else by the first
// two letters ("中", "英", "日", "韩", ...); codes without a glyph get target_iso().
std::string lang_glyph(std::string_view code);

// The short code of the target-language label: "ZH", "JA" or "EN" (every code but the four exact ones is "EN").
std::string target_iso(std::string_view code);

}  // namespace halvet::windows::shared
