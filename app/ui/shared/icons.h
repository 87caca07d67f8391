// UI thread only. Every icon of the windows, by name, drawn in the colour of the text around it.
//
//   button->setIcon(icons::ic("inbox", 16));
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>

#include <string_view>

namespace halvet::icons {

// The named icon at `size` logical pixels in the text colour (or `color`): the application's icon of that name,
// else the widget kit's; an empty icon when neither has it.
QIcon ic(std::string_view name, float size, QColor color = {});

}  // namespace halvet::icons
