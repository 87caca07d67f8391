// A cloud account for tests: answers every token request with one fixed result and counts the requests.
//
//   auto account = std::make_shared<testing::FakeAccount>("tok");                         // signed in
//   auto signed_out = std::make_shared<testing::FakeAccount>(
//       std::unexpected(sorvi_voice::AuthError::not_signed_in()));
//   ... account->calls.load() ...
//
// Thread-safe.
#pragma once

#include "base/result.h"
#include "model-sdk/providers/sorvi_voice/account.h"

#include <atomic>
#include <expected>
#include <string>
#include <utility>

namespace halvet::testing {

class FakeAccount final : public sorvi_voice::AccessTokenSource {
public:
    explicit FakeAccount(Expected<std::string, sorvi_voice::AuthError> answer) : m_answer(std::move(answer)) {}
    boost::asio::awaitable<Expected<std::string, sorvi_voice::AuthError>> access_token() override {
        ++calls;
        co_return m_answer;
    }
    std::atomic<int> calls{0};

private:
    Expected<std::string, sorvi_voice::AuthError> m_answer;
};

}  // namespace halvet::testing
