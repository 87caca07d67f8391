/*
 * Parses tab-separated message lines into one table per locale and answers exact lookups on them.
 * The header line fixes which column belongs to which locale, and later lines are stored column by
 * column through insert, which creates a locale's table at its first entry. Lookups return views
 * into the stored strings, so they hold only while the catalogue lives and the entry is not
 * replaced. The process-wide instance is built from the built-in lines and handed out as const.
 */
#include "app/core/i18n/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace halvet::i18n {

namespace {

constexpr std::string_view kKeyColumn = "key";

// The fields are views into `line`, so its text must outlive them. Empty fields are kept: n tabs
// give n + 1 fields, and "a<TAB><TAB>b" gives "a", "" and "b".
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

}  // namespace

// The match is exact and case-sensitive, so "ja" does not find "ja-JP". The pointer goes into
// m_tables and may dangle once insert adds another locale.
const Catalogue::Table* Catalogue::table(std::string_view locale) const {
    for (const auto& [code, table] : m_tables) {
        if (code == locale) {
            return &table;
        }
    }
    return nullptr;
}

std::optional<std::string_view> Catalogue::translate(std::string_view locale, std::string_view key) const {
    const Table* t = table(locale);
    if (t == nullptr) {
        return std::nullopt;
    }
    auto it = t->find(key);
    if (it == t->end()) {
        return std::nullopt;
    }
    // An empty stored text still counts as found, which ends a caller's fallback search.
    return std::string_view(it->second);
}

std::vector<std::string_view> Catalogue::available_locales() const {
    std::vector<std::string_view> codes;
    for (const auto& [code, table] : m_tables) {
        codes.emplace_back(code);
    }
    return codes;
}

std::vector<std::string_view> Catalogue::keys(std::string_view locale) const {
    std::vector<std::string_view> out;
    if (const Table* t = table(locale)) {
        out.reserve(t->size());
        for (const auto& [key, text] : *t) {
            out.emplace_back(key);
        }
    }
    return out;
}

void Catalogue::insert(std::string_view locale, std::string_view key, std::string_view text) {
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const auto& entry) { return entry.first == locale; });
    if (it == m_tables.end()) {
        m_tables.emplace_back(std::string(locale), Table{});
        // emplace_back may reallocate the vector, so the iterator is taken again.
        it = std::prev(m_tables.end());
    }
    it->second.insert_or_assign(std::string(key), std::string(text));
}

ParsedCatalogue parse_message_table(std::span<const std::string_view> lines) {
    ParsedCatalogue out;
    std::vector<std::string_view> locales;
    bool have_header = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Lines may end in CRLF. A "\r" left in place would become part of the last locale code
        // and of that column's texts.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string_view> fields = split_tabs(line);
        // Skipped lines count too, so the number matches the position in the source table.
        const std::size_t line_no = i + 1;
        if (!have_header) {
            if (fields.size() < 2 || fields.front() != kKeyColumn) {
                out.problems.push_back(
                    fmt::format("line {}: header must be \"key\" followed by locale codes", line_no));
                // Without a header no column can be matched to a locale, so parsing ends with an
                // empty catalogue.
                return out;
            }
            locales.assign(fields.begin() + 1, fields.end());
            have_header = true;
            continue;
        }
        if (fields.size() != locales.size() + 1) {
            out.problems.push_back(
                fmt::format("line {}: {} fields, expected {}", line_no, fields.size(), locales.size() + 1));
            continue;
        }
        const std::string_view key = fields.front();
        // Checked before inserting, since afterwards the key would find itself. The break reports
        // a line once, not once per locale; its texts then replace the earlier ones.
        for (std::size_t col = 0; col < locales.size(); ++col) {
            if (out.catalogue.translate(locales[col], key)) {
                out.problems.push_back(fmt::format("line {}: duplicate key {}", line_no, key));
                break;
            }
        }
        for (std::size_t col = 0; col < locales.size(); ++col) {
            out.catalogue.insert(locales[col], key, fields[col + 1]);
        }
    }
    if (!have_header) {
        out.problems.emplace_back("no header line");
    }
    return out;
}

// Keeps just the parsed catalogue; the list of problems is dropped.
const Catalogue& catalogue() {
    // A function-local static: concurrent first callers wait for the one build.
    static const Catalogue built = parse_message_table(builtin_message_table()).catalogue;
    return built;
}

}  // namespace halvet::i18n
