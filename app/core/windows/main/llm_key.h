// Whether the window's text-generation features lack a key: the flag behind the key warning and the skipped beats.
//
//   bool missing = windows::main::llm_key_missing(prefs, windows::main::stored_llm_key);   // reads secrets.json once
//
// Thread rule: pure apart from the secrets read of `stored_llm_key`; callable from any thread.
#pragma once

#include "app/core/shell/preferences.h"

#include <functional>

namespace halvet::windows::main {

// Cloud access needs no key of its own; otherwise the key of the chosen provider (DeepSeek, else OpenAI) must be
// stored. `key_stored` answers false when the secrets cannot be read.
bool llm_key_missing(const AppPreferences& prefs, const std::function<bool(LLMProvider)>& key_stored);

// The secrets file's answer for one provider, read anew on every call.
bool stored_llm_key(LLMProvider provider);

}  // namespace halvet::windows::main
