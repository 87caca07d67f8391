// UI thread only. Texts a widget sets once, when it is built, set again after each switch of the interface language:
// the switch notifies the windows, and the first view to sync after it runs every such setter once.
//
//   on_language_change(tip, [tip] { tip->setToolTip(qs(i18n::tr("list.import_tip"))); });   // runs now, too
//   follow_language();   // View does this before each sync
#pragma once

#include <QtCore/QObject>

#include <functional>
#include <string>

class QWidget;

namespace halvet::ui {

// Runs `apply` now and after every later switch of the interface language while `context` lives.
void on_language_change(QObject* context, std::function<void()> apply);

// The tooltip of `widget`: the text of `key` in the current language.
void follow_tooltip(QWidget& widget, std::string key);

// Runs the setters once when the interface language differs from the one they last saw.
void follow_language();

}  // namespace halvet::ui
