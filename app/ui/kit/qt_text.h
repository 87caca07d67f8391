// Our UTF-8 texts as Qt strings, for the widgets. A pure function: any thread.
#pragma once

#include <QtCore/QString>

#include <string_view>

namespace halvet::kit {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace halvet::kit
