// Meeting tags: the personal tag library, the links of meetings to tags (the source of truth) and the mirror of
// the names in the meeting record.
//
//   std::string name = db::normalize_tag_name(" # Sales ");                // "Sales"
//   db::save_session_tags("42", {{"Sales", "manual", 1.0f}});              // links, mirror, search text
//   auto tags = db::load_session_tags("42");
//   auto library = db::load_tag_library();                                 // (name, uses), oldest first
//
// Thread rule: free functions, safe on any thread; each call uses its own connection except the "_on" ones.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/json/json.h"
#include "base/result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

struct PersistedTag {
    std::string name;
    std::string source;
    float confidence = 0;
    friend bool operator==(const PersistedTag&, const PersistedTag&) = default;
};

constexpr auto json_description(json::For<PersistedTag>) {
    return json::record<PersistedTag>("PersistedTag", json::field("name", &PersistedTag::name),
                                      json::field("source", &PersistedTag::source),
                                      json::field("confidence", &PersistedTag::confidence));
}

namespace db {

// White_Space trimmed, every leading '#' removed, trimmed again.
std::string normalize_tag_name(std::string_view name);

Result<std::int64_t> intern_tag(Connection& conn, std::string_view name, std::int64_t now);
Result<std::vector<PersistedTag>> load_session_tags(std::string_view session_id);
Result<std::vector<PersistedTag>> load_session_tags_on(Connection& conn, std::string_view session_id);
// Replaces every link of the meeting in one transaction. Names that share a normal form are kept once (the
// first wins) instead of failing on the unique link index.
Result<Ok> save_session_tags(std::string_view session_id, const std::vector<PersistedTag>& tags);
// The same inside the caller's transaction.
Result<Ok> save_session_tags_on(Connection& conn, std::string_view session_id, const std::vector<PersistedTag>& tags);
Result<std::vector<std::pair<std::string, std::uint32_t>>> load_tag_library();

// Inside the caller's transaction: replaces the meeting's links (one per normal form) and mirrors their names
// into the record.
Result<Ok> replace_session_tags_on(Connection& conn, std::int64_t row_id, const std::vector<PersistedTag>& tags,
                                   std::int64_t now);
// Inside the caller's transaction: makes the links follow a record's tag names when they differ; names already
// linked keep their source and confidence, new ones are manual with confidence 1.
Result<Ok> sync_tag_links_on(Connection& conn, std::int64_t row_id, const std::vector<std::string>& names,
                             std::int64_t now);

// A meeting's link to a tag, by the tag's name; for the list load.
struct SessionTagName {
    std::int64_t session_id = 0;
    std::string name;
};
// Every meeting's linked tag names, in ascending row id and in link order within a meeting: one flat list that the
// list load searches by row id.
Result<std::vector<SessionTagName>> load_all_session_tag_names_on(Connection& conn);

}  // namespace db

}  // namespace halvet
