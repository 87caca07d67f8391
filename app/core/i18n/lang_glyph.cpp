/*
 * Turns language codes into short display texts, by two routes. The target_* functions look a code
 * up among the TARGETS labels and cut the label at its middle dot, so a label without a dot would
 * break them. The glyph route lowercases the code, matches it against a prefix table and falls
 * back to the first route. No state is kept between calls.
 */
#include "app/core/i18n/lang_glyph.h"

#include <QtCore/QString>

#include <array>
#include <utility>

namespace halvet::i18n {

namespace {

constexpr std::string_view kMiddleDot = "·";

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kGlyphs = {{
    {"zh", "中"},
    {"en", "英"},
    {"ja", "日"},
    {"ko", "韩"},
    {"es", "西"},
    {"fr", "法"},
    {"de", "德"},
    {"it", "意"},
    {"pt", "葡"},
    {"ru", "俄"},
}};

std::string_view target_label(std::string_view code) {
    for (const TargetLang& entry : TARGETS) {
        if (entry.code == code) {
            return entry.label;
        }
    }
    // An unknown code gets the "EN · English" entry, so the position of that entry in TARGETS
    // matters.
    return TARGETS[1].label;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::string target_iso(std::string_view code) {
    const std::string_view label = target_label(code);
    return std::string(trim(label.substr(0, label.find(kMiddleDot))));
}

std::string target_name(std::string_view code) {
    const std::string_view label = target_label(code);
    // The dot takes two bytes in UTF-8, so its size is added, not 1: in "JA · 日本語" it is found at
    // 3, the cut starts at 5, and trim drops the space left in front.
    return std::string(trim(label.substr(label.find(kMiddleDot) + kMiddleDot.size())));
}

std::string cjk_lang_glyph(std::string_view code) {
    const std::string lower =
        QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())).toLower().toStdString();
    // Must run before the prefix loop, where "zh-tw" would match "zh" and give "中".
    if (lower == "zh-tw" || lower == "zh-hant") {
        return "繁";
    }
    if (lower.size() < 2) {
        return target_iso(code);
    }
    const std::string_view head = std::string_view(lower).substr(0, 2);
    for (const auto& [prefix, glyph] : kGlyphs) {
        if (head == prefix) {
            return std::string(glyph);
        }
    }
    return target_iso(code);
}

}  // namespace halvet::i18n
