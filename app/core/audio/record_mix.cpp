#include "app/core/audio/record_mix.h"

#include <mutex>
#include <optional>

namespace halvet::record_mix {
namespace {

// Holds no state of its own: the slot only ever becomes absent again.
struct Mix {};

struct Cell {
    std::mutex mutex;
    std::optional<Mix> mix;
};

Cell& cell() {
    static Cell instance;
    return instance;
}

}  // namespace

void mix(std::span<const std::uint8_t>) {
    std::lock_guard lock(cell().mutex);
}

void publish(std::span<const std::uint8_t>) {
    std::lock_guard lock(cell().mutex);
}

void clear() {
    std::lock_guard lock(cell().mutex);
    cell().mix.reset();
}

bool present() {
    std::lock_guard lock(cell().mutex);
    return cell().mix.has_value();
}

}  // namespace halvet::record_mix
