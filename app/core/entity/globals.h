// UI thread only. Application-wide globals: one value per type, held for the life of the process.
//
//   entity::globals::set(GlobalServices{...});                 // once, at start-up
//   auto& services = entity::globals::get<GlobalServices>();   // required: ends the process when absent
//   if (auto* services = entity::globals::try_get<GlobalServices>()) { ... }   // optional
//   entity::globals::update<GlobalServices>([](GlobalServices& s) { s.settings_window = ...; });
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace halvet::entity::globals {
namespace detail {

// Values are held type-erased so that move-only types can be globals too.
void* find(std::type_index type);
void* store(std::type_index type, std::shared_ptr<void> value);
bool erase(std::type_index type);

// Writes "<message>" to standard error and aborts: a missing required global is a programming error.
[[noreturn]] void die(std::string message);

// The readable (demangled) name of a type.
std::string type_name(const std::type_info& type);

}  // namespace detail

// Sets (or replaces) the global of type T.
template <typename T>
T& set(T value) {
    return *static_cast<T*>(detail::store(typeid(T), std::make_shared<T>(std::move(value))));
}

// The global of type T, or nullptr when none is set.
template <typename T>
T* try_get() {
    return static_cast<T*>(detail::find(typeid(T)));
}

template <typename T>
bool has() {
    return try_get<T>() != nullptr;
}

// The global of type T; ends the process with "no state of type {} exists" when none is set.
template <typename T>
T& get() {
    if (T* value = try_get<T>()) {
        return *value;
    }
    detail::die("no state of type " + detail::type_name(typeid(T)) + " exists");
}

// Changes the global of type T in place; ends the process with "no global registered of type {}" when none is set.
template <typename T, typename F>
void update(F&& fn) {
    T* value = try_get<T>();
    if (value == nullptr) {
        detail::die("no global registered of type " + detail::type_name(typeid(T)));
    }
    std::forward<F>(fn)(*value);
}

// Removes the global of type T; returns whether there was one.
template <typename T>
bool remove() {
    return detail::erase(typeid(T));
}

}  // namespace halvet::entity::globals
