// UI thread only. The updater entity that start-up creates once and keeps in GlobalServices; windows observe it.
//
//   auto updater = std::make_shared<Updater>();
//   updater->check();   // hourly from start-up's update-check task
#pragma once

#include "app/core/entity/entity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvet {

// The update state changed; observers read the updater again.
struct UpdaterEvent {};

class Updater : public ui::EventEmitter<UpdaterEvent> {
public:
    using EventEmitter::EventEmitter;

    // Starts one check of the release feed in the background; returns at once. This build has no release feed:
    // a check only counts and logs.
    virtual void check();

    std::uint64_t checks_started() const { return m_checks_started; }

private:
    std::uint64_t m_checks_started = 0;
};

namespace updater {

// The build text of the running installation; none when it has none (then no changelog rule applies). This build
// carries no build text.
std::optional<std::string> read_own_build_string();

}  // namespace updater

}  // namespace halvet
