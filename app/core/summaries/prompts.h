// Every fixed text that the meeting summaries send to a language model: the products instructions with their TL;DR
// presets, the chunk and reduce instructions of a long meeting, the beat instructions, and the headings and markers
// of the inputs. The texts are Chinese whatever the UI locale; only the output-language name follows it.
//
//   std::string instructions = summaries::product_extraction_instructions(
//       summaries::ai_output_lang(), tag_names, summaries::kDirectPreamble, tldr_instruction);
//   std::string beat = summaries::summary_instructions(summaries::ai_output_lang(), lines.multi_speaker_seen);
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/i18n/ui_locale.h"
#include "app/core/shell/preferences.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries {

// ---- Output language

// The output-language name of a UI locale: "简体中文", "繁體中文", "英文" or "日文".
std::string_view output_lang_name(i18n::UiLocale locale);
// The name for the current UI locale.
std::string_view ai_output_lang();

// ---- Products extraction

inline constexpr std::string_view kDirectPreamble = "下面给你一整场对话。";
inline constexpr std::string_view kCompactPreamble =
    "下面给你录制中的滚动要点（全量上下文压缩）和按时间保留的原文摘录。";
inline constexpr std::string_view kChunkedFinalPreamble =
    "下面给你这场对话按时间顺序生成的分段摘要 JSON，而不是原始全文。";

// The two built-in presets, names in the current UI locale, built anew on each call.
std::vector<TldrPrompt> builtin_tldr_prompts();
// The instruction of the user's first preset, else of the first built-in one.
std::string default_tldr_instruction(const std::vector<TldrPrompt>& presets);

// The system instructions of a products request. A blank TL;DR instruction stands for the built-in default;
// "{target_lang}" and "{tldr_len}" in it are filled from the output-language name.
std::string product_extraction_instructions(std::string_view lang, const std::vector<std::string>& tag_names,
                                            std::string_view preamble, std::string_view tldr_instruction);

// The instructions of the map step (one chunk) and of the reduce step (a group of digests).
std::string chunk_digest_instructions(std::string_view lang);
std::string digest_reduce_instructions(std::string_view lang);

// ---- Input texts of the extraction

// The two compacted parts under their headings.
std::string compact_input_text(std::string_view gist_part, std::string_view transcript_part);
// The digests' JSON array under its heading, preceded by the compacted rolling gist when there is one.
std::string digest_input_text(std::string_view gist_part, std::string_view digests_json);
// The omission markers of compact_lines.
std::string omitted_middle_marker(std::size_t omitted);
std::string omitted_near_end_marker(std::size_t omitted);

// ---- Live beats

// The system instructions of a beat; the marker, time-share and two-names texts only when some line carries a
// multi-speaker time share.
std::string summary_instructions(std::string_view lang, bool multi_speaker_seen);
// The model input of a beat: the current gist (when the meeting has a beat already), the names waiting for an
// owner, the context lines (when not blank) and the new lines.
std::string beat_input_text(std::optional<std::string_view> current_gist, std::string_view unbound_names_block,
                            std::string_view context_lines, std::string_view new_lines);
// Empty for no names, else the block that lists them, ending with an empty line.
std::string unbound_names_prompt(const std::vector<std::string>& names);

}  // namespace halvet::summaries
