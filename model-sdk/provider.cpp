/*
 * Awaits a session's close and frees it before returning the close result.
 */
#include "model-sdk/provider.h"

namespace halvet {

boost::asio::awaitable<ProviderResult<Ok>> close_session(std::unique_ptr<TranslateSession> session) {
    auto result = co_await session->close();
    session.reset();
    co_return result;
}

}  // namespace halvet
