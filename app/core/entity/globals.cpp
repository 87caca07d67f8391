/*
 * Keeps one type-erased value per type in a single process-wide map, which the header's templates
 * fill, look up and clear by type index; each shared pointer carries the deleter of the real type.
 */
#include "app/core/entity/globals.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include <cxxabi.h>

namespace halvet::entity::globals::detail {
namespace {

std::unordered_map<std::type_index, std::shared_ptr<void>>& registry() {
    static std::unordered_map<std::type_index, std::shared_ptr<void>> instance;
    return instance;
}

}  // namespace

void* find(std::type_index type) {
    auto& map = registry();
    auto found = map.find(type);
    return found == map.end() ? nullptr : found->second.get();
}

void* store(std::type_index type, std::shared_ptr<void> value) {
    auto& slot = registry()[type];
    // Replacing a value drops the map's hold on the previous one, so a pointer handed out earlier
    // for this type no longer keeps anything alive.
    slot = std::move(value);
    return slot.get();
}

bool erase(std::type_index type) {
    return registry().erase(type) > 0;
}

void die(std::string message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the buffer must go back through free,
    // not delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace halvet::entity::globals::detail
