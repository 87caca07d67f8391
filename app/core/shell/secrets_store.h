// UI thread only. The display status of the OpenAI and Doubao keys, and the way windows save and delete them.
//
//   auto* store = new SecretsStore(parent);                       // statuses from secrets.json (or not configured)
//   entity::subscribe(store, window, [window](const SecretsEvent&) { window->sync(); });
//   if (auto saved = store->set(typed_key); !saved) feedback(saved.error());
//
// Each successful operation refreshes both statuses, notifies views and emits one SecretsEvent; a failed one
// changes nothing and announces nothing. The DeepSeek key goes through the store too (the text-generation key check
// follows its event); the region goes through secrets:: directly.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/shell/secrets.h"
#include "base/result.h"

#include <string>

namespace halvet {

// "The stored keys changed": subscribers read the statuses again.
struct SecretsEvent {};

class SecretsStore : public entity::EventEmitter<SecretsEvent> {
public:
    explicit SecretsStore(QObject* parent = nullptr);

    const ApiKeyStatus& status() const { return m_status; }
    const ApiKeyStatus& doubao_status() const { return m_doubao_status; }

    Result<Ok> set(std::string key);
    Result<Ok> clear();
    Result<Ok> set_doubao(std::string key);
    Result<Ok> clear_doubao();
    Result<Ok> set_deepseek(std::string key);
    Result<Ok> clear_deepseek();

private:
    Result<Ok> after(Result<Ok> outcome);

    ApiKeyStatus m_status;
    ApiKeyStatus m_doubao_status;
};

}  // namespace halvet
