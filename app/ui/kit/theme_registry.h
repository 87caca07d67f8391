// UI thread only. Named themes read from theme documents, and the kit's own default pair.
//
//   kit::ThemeRegistry themes;
//   themes.add_document(kit::builtin_default_document());
//   const ui::ThemeColors* light = themes.find("Default Light");
#pragma once

#include "app/ui/shared/theme_style.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvet::kit {

// Theme documents: {"name", "author", "url", "themes": [{"name", "mode", "colors", "highlight", "shadow"?}]}.
class ThemeRegistry {
public:
    // All themes of the document or none; a theme of an already registered name replaces it.
    Result<Ok> add_document(std::string_view json_text);
    const ui::ThemeColors* find(std::string_view name) const;
    // In registration order.
    std::vector<std::string> names() const;

private:
    std::vector<ui::ThemeColors> m_themes;
};

// The compiled-in document of the kit's "Default Light" and "Default Dark".
std::string_view builtin_default_document();

}  // namespace halvet::kit
