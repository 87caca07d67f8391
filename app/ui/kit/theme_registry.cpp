/*
 * Turns theme documents written in JSON into named colour sets and keeps them in one list. The
 * records and their descriptions tell the JSON reader which fields to expect; add_document reads a
 * text through them, parses its colours, and then merges the themes into the list that find and
 * names walk. Themes are matched by exact name, both on lookup and on replacement.
 */
#include "app/ui/kit/theme_registry.h"

#include "base/json/json.h"

#include <algorithm>
#include <map>
#include <optional>

namespace halvet::kit {
namespace {

enum class ThemeMode { Light, Dark };

struct ThemeRecord {
    std::string name;
    ThemeMode mode = ThemeMode::Light;
    std::map<std::string, std::string> colors;
    json::Value highlight;  // code-view colours; no view of ours draws code yet
    std::optional<bool> shadow;
};

struct ThemeDocumentRecord {
    std::string name;
    std::string author;
    std::string url;
    std::vector<ThemeRecord> themes;
};

constexpr auto json_description(json::For<ThemeMode>) {
    return json::enumeration<ThemeMode>("ThemeMode", {{ThemeMode::Light, "light"}, {ThemeMode::Dark, "dark"}});
}

constexpr auto json_description(json::For<ThemeRecord>) {
    return json::record<ThemeRecord>(
        "Theme", json::field("name", &ThemeRecord::name), json::field("mode", &ThemeRecord::mode),
        json::field("colors", &ThemeRecord::colors), json::field("highlight", &ThemeRecord::highlight, json::optional),
        json::field("shadow", &ThemeRecord::shadow, json::optional));
}

constexpr auto json_description(json::For<ThemeDocumentRecord>) {
    return json::record<ThemeDocumentRecord>("ThemeDocument", json::field("name", &ThemeDocumentRecord::name),
                                             json::field("author", &ThemeDocumentRecord::author, json::optional),
                                             json::field("url", &ThemeDocumentRecord::url, json::optional),
                                             json::field("themes", &ThemeDocumentRecord::themes));
}

}  // namespace

Result<Ok> ThemeRegistry::add_document(std::string_view json_text) {
    auto doc = json::read<ThemeDocumentRecord>(json_text);
    if (!doc) {
        return err(with_context("theme document", doc.error()));
    }
    // Themes gather here first: a bad colour in the third theme returns before m_themes is
    // touched, so a refused document leaves the registry as it was.
    std::vector<ui::ThemeColors> parsed;
    for (const auto& theme : doc->themes) {
        ui::ThemeColors colors{theme.name, theme.mode == ThemeMode::Dark, {}};
        for (const auto& [role, text] : theme.colors) {
            auto color = ui::parse_theme_color(text);
            if (!color) {
                return errf("theme document {}: theme {}: {}: {}", doc->name, theme.name, role, color.error());
            }
            colors.roles.emplace(role, *color);
        }
        parsed.push_back(std::move(colors));
    }
    // The search also sees themes pushed earlier in this loop, so of two themes with one name in
    // the same document the later wins. A replaced theme keeps its place in names().
    for (auto& theme : parsed) {
        auto same = std::find_if(m_themes.begin(), m_themes.end(),
                                 [&](const ui::ThemeColors& known) { return known.name == theme.name; });
        if (same != m_themes.end()) {
            *same = std::move(theme);
        } else {
            m_themes.push_back(std::move(theme));
        }
    }
    return Ok{};
}

// The pointer leads into m_themes: a later add_document may overwrite that theme or move the
// vector's storage, so look the theme up again afterwards.
const ui::ThemeColors* ThemeRegistry::find(std::string_view name) const {
    for (const auto& theme : m_themes) {
        if (theme.name == name) {
            return &theme;
        }
    }
    return nullptr;
}

std::vector<std::string> ThemeRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& theme : m_themes) {
        out.push_back(theme.name);
    }
    return out;
}

}  // namespace halvet::kit
