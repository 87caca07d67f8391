// UI thread only. The settings page's custom rows, each made by kind as a view of the SettingsView.
//
//   auto* page = new SettingsPageView(view, standard_custom_cards(), stack);
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/shared/view.h"

#include <functional>
#include <map>
#include <string>

class QWidget;

namespace halvet::ui {

using CustomCardMaker = std::function<View*(SettingsView&, QWidget* parent)>;

// The makers of custom rows by their kind.
std::map<std::string, CustomCardMaker> standard_custom_cards();

}  // namespace halvet::ui
