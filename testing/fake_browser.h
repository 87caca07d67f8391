// A browser as a sign-in's loopback callback sees it: a real TCP client of 127.0.0.1 that sends one request and
// reads the answer until the server closes, or that opens a spare connection and sends nothing.
//
//   auto answer = std::async(std::launch::async, [&] { return testing::browse(port, "GET /auth?code=abc HTTP/1.1"); });
//   ... drive the runtime ...
//   EXPECT_EQ(answer.get().value(), "HTTP/1.1 200 OK\r\n...");
//
//   auto spare = testing::preconnect(port).value();   // open until dropped
//
// Blocking; use from a thread of its own while the code under test runs.
#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvet::testing {

// Sends `first_line` and a Host header as one request, then reads until the server closes. Gives the bytes read
// (empty when the server closed without answering). Errors: connect or I/O failures, and no answer within kWaitLimit.
Result<std::string> browse(std::uint16_t port, std::string_view first_line);

// A connection that sends nothing (yet).
Result<fd::UniqueFd> preconnect(std::uint16_t port);
// The two halves of browse() on such a connection.
Result<Ok> send_request(const fd::UniqueFd& socket, std::uint16_t port, std::string_view first_line);
Result<std::string> read_answer(const fd::UniqueFd& socket);

}  // namespace halvet::testing
