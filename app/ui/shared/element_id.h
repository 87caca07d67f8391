// UI thread only. Element ids ("hv-" followed by an area and a name) as objectNames, so tests and tools find elements.
//
//   ui::set_element_id(*button, "hv-toolbar-new");
//   auto* button = ui::find_element<QPushButton>(*window, "hv-toolbar-new");
#pragma once

#include "base/result.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <string_view>

namespace halvet::ui {

// True for "hv-" followed by lower-case letters, digits and hyphens, at least one character.
bool is_element_id(std::string_view id);

// Ok for an id of the form, else the error that names it.
Result<Ok> check_element_id(std::string_view id);

// Sets the id as objectName. An id without the form is a fault of the code that names the element: it is logged and
// the element stays unnamed.
void set_element_id(QObject& element, std::string_view id);

template <typename T>
T* find_element(const QObject& root, std::string_view id) {
    const QString name = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
    if (root.objectName() == name) {
        if (auto* self = qobject_cast<T*>(const_cast<QObject*>(&root))) {
            return self;
        }
    }
    return root.findChild<T*>(name);
}

}  // namespace halvet::ui
