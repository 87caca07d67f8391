/*
 * Backs the fixture channel with sessions that open without awaiting anything, refuse audio,
 * accept commit and close, and deliver no events. The only state is the list of event senders a
 * session retains.
 */
#include "app/core/channel/fixture_provider.h"

#include <string>

namespace halvet {

ProviderCapabilities LocalFixtureProvider::capabilities() const {
    return ProviderCapabilities{.max_session_secs = std::nullopt, .flags = {.streaming_audio = true}};
}

boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> LocalFixtureProvider::open_translate_session(
    TranslateConfig) {
    co_return std::unique_ptr<TranslateSession>(std::make_unique<LocalFixtureSession>());
}

boost::asio::awaitable<ProviderResult<Ok>> LocalFixtureSession::push_audio(PcmFrame) {
    co_return std::unexpected(ProviderError::other(std::string(kLocalFixtureAudioRefused)));
}

boost::asio::awaitable<ProviderResult<Ok>> LocalFixtureSession::commit() {
    co_return Ok{};
}

EventStream LocalFixtureSession::events() {
    auto [sender, receiver] = rt::channel<TranslateEvent>();
    std::lock_guard lock(m_mutex);
    // Dropping the sender here would end the stream for its reader. The list grows by one with
    // each call and is released with the session.
    m_silent.push_back(std::move(sender));
    return EventStream(std::move(receiver));
}

boost::asio::awaitable<ProviderResult<Ok>> LocalFixtureSession::close() {
    co_return Ok{};
}

}  // namespace halvet
