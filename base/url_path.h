// Addresses built from a configured base and a fixed path. A base may be written with trailing slashes; the path
// starts with one, so the joined address never holds "//" between them.
//
//   std::string url = url_path::join("https://api.example/", "/v1/models");   // "https://api.example/v1/models"
//   std::string_view base = url_path::trimmed("https://host//");             // "https://host"
//
// Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace halvet::url_path {

// `base` without its trailing slashes.
std::string_view trimmed(std::string_view base);

// The trimmed base followed by `path`.
std::string join(std::string_view base, std::string_view path);

}  // namespace halvet::url_path
