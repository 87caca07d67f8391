#include "model-sdk/queued_session.h"

#include <cstdio>
#include <cstdlib>

namespace halvet {

namespace asio = boost::asio;

asio::awaitable<ProviderResult<Ok>> QueuedSession::push_audio(PcmFrame frame) {
    if (!m_writer.send(WriterCmd::audio(std::move(frame)))) {
        co_return std::unexpected(ProviderError::connection_closed());
    }
    co_return Ok{};
}

asio::awaitable<ProviderResult<Ok>> QueuedSession::commit() {
    co_return Ok{};
}

EventStream QueuedSession::events() {
    std::lock_guard lock(m_mutex);
    if (!m_events) {
        std::fprintf(stderr, "events() called twice\n");
        std::abort();
    }
    auto stream = EventStream(std::move(*m_events));
    m_events.reset();
    return stream;
}

asio::awaitable<ProviderResult<Ok>> QueuedSession::close() {
    (void)m_writer.send(WriterCmd::finish());
    co_return Ok{};
}

}  // namespace halvet
