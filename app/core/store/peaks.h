// Waveform peaks of a meeting's audio, stored as a compact JSON array of 32-bit floats ("[0.0,0.5,1.0]").
//
//   db::save_peaks("42", envelope);      // replaces an earlier list, keeps the first created_at
//   auto peaks = db::load_peaks("42");    // empty when none is stored or the text does not decode
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` forms use the
// caller's (one read transaction for several loads).
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <string_view>
#include <vector>

namespace halvet::db {

Result<std::vector<float>> load_peaks(std::string_view session_id);
Result<std::vector<float>> load_peaks_on(Connection& conn, std::string_view session_id);
Result<Ok> save_peaks(std::string_view session_id, const std::vector<float>& peaks);

}  // namespace halvet::db
