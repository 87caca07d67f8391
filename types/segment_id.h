// Identity of one provider segment (one utterance): a time-ordered UUID (version 7). As a text key it is the
// lowercase hyphenated 36-character form.
//
//   SegmentId id = Uuid::v7();
//   std::string key = segment_key(id);
//
// Plain values; safe to copy between threads.
#pragma once

#include "base/uuid.h"

#include <string>

namespace halvet {

using SegmentId = Uuid;

inline std::string segment_key(const SegmentId& id) {
    return id.to_string();
}

}  // namespace halvet
