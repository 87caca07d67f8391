// UI thread only. The widget kit's start and the few settings every component shares: the asset source, the link
// opener, the clock of its timers and the scroll-bar visibility.
//
//   kit::init(app);                                           // before the first window: style, default theme, actions
//   kit::set_scrollbar_show(kit::ScrollbarShow::Always);      // start-up, once the theme is applied
//   button->setIcon(kit::icon("mic", QSize(16, 16)));
//
// Tests pass their own clock and opener: kit::init(app, {.clock = &manual, .opener = fake});
#pragma once

#include "app/core/entity/asset_source.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/platform/desktop.h"

#include <QtCore/QMargins>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

#include <memory>
#include <string_view>

class QAbstractScrollArea;
class QScrollArea;
class QApplication;

namespace halvet::kit {

// The Edit menu's text commands, handled by the focused text input.
namespace edit_action {
inline constexpr std::string_view kUndo = "kit::Undo";
inline constexpr std::string_view kRedo = "kit::Redo";
inline constexpr std::string_view kCut = "kit::Cut";
inline constexpr std::string_view kCopy = "kit::Copy";
inline constexpr std::string_view kPaste = "kit::Paste";
inline constexpr std::string_view kSelectAll = "kit::SelectAll";
}  // namespace edit_action

// Edit roles dispatch to the focused text input's own command.
enum class EditRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

// The action an Edit role dispatches; empty for EditRole::None.
std::string_view edit_action_for(EditRole role);

enum class ScrollbarShow { Scrolling, Hover, Always };

struct InitOptions {
    const entity::AssetSource* assets = nullptr;  // default: the kit's own icons
    std::shared_ptr<platform::UrlOpener> opener;  // default: platform::make_url_opener()
    entity::UiClock* clock = nullptr;             // default: entity::system_ui_clock()
};

// The kit's own icons ("icons/<name>.svg"): what its components draw when the application has no icon of that name.
const entity::AssetSource& builtin_assets();

// Sets the style, the built-in default light theme, the edit actions and the scroll-bar visibility (visible on
// hover: desktop Linux does not hide scroll bars by itself). Calling it again replaces the options.
void init(QApplication& app, InitOptions options = {});

entity::UiClock& clock();
platform::UrlOpener& url_opener();

// A catalogue or user text as the label of a menu, menu item or button: Qt takes a lone "&" there for a shortcut
// mark and underlines the next letter, so each one is doubled to show as itself ("End & Save").
QString label_text(std::string_view text);

// The named icon in `color` (default: the theme's foreground); empty when neither source has it.
QIcon icon(std::string_view name, QSize size, QColor color = {});

void set_scrollbar_show(ScrollbarShow show);
ScrollbarShow scrollbar_show();
// Keeps the vertical bar of `area` following the setting, now and after each change.
void follow_scrollbar_show(QAbstractScrollArea& area);

// The width left for the content of `area` when it is `area_width` wide, the bar's room kept whether it shows or not.
int width_beside_bar(const QAbstractScrollArea& area, int area_width, QMargins viewport_margins = {});
// Lays the widget of `area` out at width_beside_bar, however wide it would like to be: the bar coming and going lays
// out nothing again, and nothing reaches under the bar or past the area's edge.
void keep_bar_room(QScrollArea& area);

}  // namespace halvet::kit
