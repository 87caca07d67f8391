/*
 * Decides whether text generation lacks a key through a lookup passed in by the caller, and offers
 * one that reads the stored secrets.
 */
#include "app/core/windows/main/llm_key.h"

#include "app/core/shell/secrets.h"

namespace halvet::windows::main {

bool llm_key_missing(const AppPreferences& prefs, const std::function<bool(LLMProvider)>& key_stored) {
    // Returns before the lookup is called, so cloud access costs no secrets read.
    if (prefs.model_access_mode == ModelAccessMode::SorviCloud) {
        return false;
    }
    return !key_stored(prefs.llm_provider == LLMProvider::DeepSeek ? LLMProvider::DeepSeek : LLMProvider::OpenAI);
}

bool stored_llm_key(LLMProvider provider) {
    return provider == LLMProvider::DeepSeek ? secrets::deepseek_status().configured : secrets::status().configured;
}

}  // namespace halvet::windows::main
