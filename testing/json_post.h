// An HTTP client of 127.0.0.1 as a local tool or browser extension is one: a POST of a JSON body with a bearer token,
// read to its answer.
//
//   auto answer = std::async(std::launch::async, [&] { return testing::post_json(port, "/speaker-hints", "tok", body);
//   });
//   ... carry out the command the server hands over ...
//   EXPECT_EQ(answer.get().value().status, 200u);
//
// Blocking; use from a thread of its own while the code under test runs.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvet::testing {

struct JsonAnswer {
    unsigned status = 0;
    std::string body;
};

// POSTs `body` to `target` with the Host header of the port and "Authorization: Bearer {token}". Errors: connect or
// I/O failures.
Result<JsonAnswer> post_json(std::uint16_t port, std::string_view target, std::string_view token, std::string body);

}  // namespace halvet::testing
