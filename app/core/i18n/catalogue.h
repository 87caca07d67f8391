// The message catalogue: key -> text tables for the four UI locales, compiled into the program from
// assets/messages/messages.tsv and built once, at the first lookup.
//
//   const Catalogue& cat = catalogue();                 // builds on first use, then read-only
//   std::optional<std::string_view> t = cat.translate("ja-JP", "menu.about");
//
// Table format (one line per key, tab-separated, UTF-8):
//   key <TAB> en-US <TAB> ja-JP <TAB> zh-CN <TAB> zh-TW
// The first non-comment line is that header; lines starting with "#" and empty lines are skipped.
//
// Thread rule: a built Catalogue is immutable and read from any thread without locks; catalogue() is safe to call
// concurrently (one build, the others wait).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvet::i18n {

class Catalogue {
public:
    // The stored text, or none when there is no table for the locale or the table has no such key.
    std::optional<std::string_view> translate(std::string_view locale, std::string_view key) const;

    // Codes of the locale tables, in the order of the table's columns.
    std::vector<std::string_view> available_locales() const;

    // Every key of one locale table, in no particular order.
    std::vector<std::string_view> keys(std::string_view locale) const;

    // Adds or replaces one entry, creating the locale table at its first entry.
    void insert(std::string_view locale, std::string_view key, std::string_view text);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    const Table* table(std::string_view locale) const;

    std::vector<std::pair<std::string, Table>> m_tables;
};

struct ParsedCatalogue {
    Catalogue catalogue;
    // "line N: cause" for every line that was skipped or replaced an earlier entry; empty for a sound table.
    std::vector<std::string> problems;
};

// Parses the table lines (see the format above). Malformed lines are skipped and reported, never fatal.
ParsedCatalogue parse_message_table(std::span<const std::string_view> lines);

// The lines of the built-in table (generated at build time from assets/messages/messages.tsv).
std::span<const std::string_view> builtin_message_table();

// The process-wide catalogue built from the built-in table on first use.
const Catalogue& catalogue();

}  // namespace halvet::i18n
