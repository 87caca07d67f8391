/*
 * Renders a provider failure as display text by visiting its variant with one lambda for each
 * alternative, so an alternative without a matching lambda does not compile.
 */
#include "types/provider_error.h"

#include <fmt/format.h>

namespace halvet {

namespace {

// Joins the lambdas into one callable; without the using declaration, the call operators inherited
// from several bases would be ambiguous.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace

std::string ProviderError::to_string() const {
    // std::visit needs the same return type from every lambda, hence the std::string around the
    // fixed texts.
    return std::visit(Overloaded{
                          [](const Network& e) { return fmt::format("network error: {}", e.text); },
                          [](const Auth& e) { return fmt::format("auth failed ({}): {}", e.status, e.message); },
                          [](const RateLimited& e) {
                              // Tests whether a delay is present, not its value: 0 still prints
                              // "retry after 0 ms".
                              return e.retry_after_ms
                                         ? fmt::format("rate limited, retry after {} ms", *e.retry_after_ms)
                                         : std::string("rate limited");
                          },
                          [](const Protocol& e) { return fmt::format("protocol error: {}", e.text); },
                          [](const Unsupported&) { return std::string("operation not supported by this provider"); },
                          [](const QuotaExceeded&) { return std::string("quota exceeded"); },
                          [](const InvalidAudio& e) { return fmt::format("invalid audio: {}", e.text); },
                          [](const ConnectionClosed&) { return std::string("connection closed"); },
                          [](const Other& e) { return e.text; },
                      },
                      value);
}

}  // namespace halvet
