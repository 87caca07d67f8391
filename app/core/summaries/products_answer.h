// The products request of an extraction and the readers of its answers: meeting products, chunk digests of a long
// meeting with their caps, the grouping of digests and the input of the reduce and final requests.
//
//   auto products = co_await summaries::complete_products_from_input(backend, instructions, input, "direct", log);
//   ChunkDigest digest = summaries::parse_chunk_digest(answer);        // never fails; capped
//   for (auto& group : summaries::digest_groups(digests)) { send(summaries::digest_reduce_input("", group)); }
//
// Model answers are read from their first "{" to their last "}", so prose and code fences around the object are
// ignored; an unreadable answer gives empty products or an empty digest, never an error.
//
// Thread rule: pure functions, apart from complete_products_from_input, one awaitable of the caller's task.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/store/persisted_session.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries {

// The digest of one transcript chunk, or of a group of digests merged by the reduce step.
struct ChunkDigest {
    std::string range;
    std::vector<std::string> gist;
    std::vector<std::string> tags;
    std::vector<ProductAction> actions;
    std::vector<ProductDecision> decisions;
    std::vector<ProductQuote> quotes;
    ProductEntities entities;
    friend bool operator==(const ChunkDigest&, const ChunkDigest&) = default;
};

constexpr auto json_description(json::For<ChunkDigest>) {
    using D = ChunkDigest;
    using products_json::kMember;
    return json::record<D>("ChunkDigest", json::field("range", &D::range, kMember),
                           json::field("gist", &D::gist, kMember), json::field("tags", &D::tags, kMember),
                           json::field("actions", &D::actions, kMember),
                           json::field("decisions", &D::decisions, kMember), json::field("quotes", &D::quotes, kMember),
                           json::field("entities", &D::entities, kMember))
        .accept_array(0);
}

inline constexpr std::string_view kExtractLogTarget = "extract";

// Sends one products request and reads the answer; the back-end's error text on failure. Logs the sizes sent and
// received, and at debug level the first 1,200 characters of the answer.
asio::awaitable<Result<SessionProducts>> complete_products_from_input(llm::SummaryBackend& backend,
                                                                      std::string instructions, std::string input,
                                                                      std::string mode, LogSink* log = nullptr);

// The answer's products as the model wrote them (nothing trimmed or cut), or empty products.
SessionProducts parse_products(std::string_view answer);

// Each text truncated to `max_chars`; empty and repeated texts dropped; at most `max_count` kept.
std::vector<std::string> normalize_strings(std::vector<std::string> texts, std::size_t max_count,
                                           std::size_t max_chars);

// The answer's digest with every field capped (see the caps below), or the empty digest.
ChunkDigest parse_chunk_digest(std::string_view answer);

// Consecutive groups whose compact JSON sizes (each plus 2) sum to at most 70,000 bytes; a larger digest alone.
std::vector<std::vector<ChunkDigest>> digest_groups(const std::vector<ChunkDigest>& digests);

// The digests as one compact JSON array under its heading, preceded by the rolling gist (compacted to 40,000
// bytes) when it is not blank.
std::string digest_reduce_input(std::string_view rolling_gist, const std::vector<ChunkDigest>& digests);

inline constexpr std::size_t kDigestGroupBudget = 70'000;

}  // namespace halvet::summaries
