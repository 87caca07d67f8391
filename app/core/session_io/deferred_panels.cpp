/*
 * Both prompts hand back a reply receiver whether or not a target exists: without one, the channel
 * already holds an empty answer, so a caller never waits on a missing panel. The revealer builds
 * its own target on demand and keeps it for later calls.
 */
#include "app/core/session_io/deferred_panels.h"

#include <utility>

namespace halvet {

namespace {

entity::ReplyReceiver<PathAnswer> cancelled() {
    auto [sender, receiver] = entity::reply_channel<PathAnswer>();
    sender.send(std::nullopt);
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(receiver);
}

}  // namespace

entity::ReplyReceiver<PathAnswer> DeferredPathPrompt::save_path(const std::filesystem::path& start_dir,
                                                                const std::string& suggested_name) {
    return target ? target->save_path(start_dir, suggested_name) : cancelled();
}

entity::ReplyReceiver<PathAnswer> DeferredPathPrompt::open_path(const std::string& confirm_label) {
    return target ? target->open_path(confirm_label) : cancelled();
}

void DeferredFileRevealer::reveal(const std::filesystem::path& path) {
    if (!target) {
        target = platform::make_file_revealer();
    }
    target->reveal(path);
}

}  // namespace halvet
