// The service keys of the own-key mode in secrets.json (application data folder), with a process-wide cache.
//
//   if (auto saved = secrets::set_api_key(typed); !saved) show(saved.error());   // "API key cannot be empty", ...
//   auto key = secrets::get_api_key();                  // "OpenAI API key is not configured" when absent
//   ApiKeyStatus shown = secrets::status();             // {configured, last4}; never the key itself
//   DoubaoRegion region = secrets::get_doubao_region(); // cn unless "overseas" is stored
//
// The file is replaced atomically: a temporary file created 0600, flushed and renamed over it, so it is never
// wider than 0600 and a crash leaves the old file whole. A damaged file blocks reads (its parse error is
// reported) until the next set or clear, which moves it aside as "secrets.json.damaged-<UTC time>".
//
// Thread rule: every function is callable from any thread; the cache has one mutex. Setters and clearers are
// called from the UI thread only, so saves do not overlap.
#pragma once

#include "app/core/support/data_file.h"
#include "base/json/json.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "types/doubao_region.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// The stored keys; after sanitized() every present value is non-empty and trimmed.
struct SecretsFile {
    std::optional<std::string> openai_api_key;
    std::optional<std::string> doubao_api_key;
    std::optional<std::string> doubao_region;
    std::optional<std::string> deepseek_api_key;

    // Trims each value (Unicode White_Space); a value that is then empty becomes absent.
    SecretsFile sanitized() &&;

    friend bool operator==(const SecretsFile&, const SecretsFile&) = default;
};

// What a window may show about one key.
struct ApiKeyStatus {
    bool configured = false;
    std::optional<std::string> last4;  // present exactly when configured

    friend bool operator==(const ApiKeyStatus&, const ApiKeyStatus&) = default;
};

constexpr auto json_description(json::For<SecretsFile>) {
    constexpr auto flags = json::optional | json::omit_when_absent;
    return json::record<SecretsFile>("SecretsFile", json::field("openai_api_key", &SecretsFile::openai_api_key, flags),
                                     json::field("doubao_api_key", &SecretsFile::doubao_api_key, flags),
                                     json::field("doubao_region", &SecretsFile::doubao_region, flags),
                                     json::field("deepseek_api_key", &SecretsFile::deepseek_api_key, flags));
}

namespace secrets {

inline constexpr std::string_view kFileName = "secrets.json";
inline constexpr std::string_view kEmptyKeyError = "API key cannot be empty";
// Shown for a key of 8 code points or fewer, which its last four would nearly reveal.
inline constexpr std::string_view kShortKeyMask = "••••";

// The last four code points of the trimmed key; the mask for a key of 8 or fewer; "" for an empty key.
std::string last4(std::string_view key);

Result<std::string> get_api_key();
Result<Ok> set_api_key(std::string_view key);
Result<Ok> clear_api_key();
ApiKeyStatus status();

Result<std::string> get_doubao_api_key();
Result<Ok> set_doubao_api_key(std::string_view key);
Result<Ok> clear_doubao_api_key();
ApiKeyStatus doubao_status();

Result<std::string> get_deepseek_api_key();
Result<Ok> set_deepseek_api_key(std::string_view key);
Result<Ok> clear_deepseek_api_key();
ApiKeyStatus deepseek_status();

// Cn when nothing (or nothing valid) is stored or the file cannot be read.
DoubaoRegion get_doubao_region();
Result<Ok> set_doubao_region(DoubaoRegion region);

// The record as stored (cached after the first read). Errors: the folder lookup's text, "read {}: {}",
// "parse {}: {}".
Result<SecretsFile> load_file();
// The record when it was already read; never touches the disk.
std::optional<SecretsFile> cached_file();

// Where the module finds its folder, time and log; configure() also empties the cache.
using Options = data_file::Context;
void configure(Options options);

}  // namespace secrets
}  // namespace halvet
