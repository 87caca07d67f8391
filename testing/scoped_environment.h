// Sets or unsets one variable of this process's environment for a scope, and puts back what was there: tests that
// point a service address at a loopback peer leave the next test the value scripts/with-test-services.sh gave.
//
//   testing::ScopedEnvironment base("HALVET_OPENAI_API_BASE", server->url(""));
//
// Test thread only, while no other thread reads the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace halvet::testing {

class ScopedEnvironment {
public:
    // none: unset for the scope.
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* previous = std::getenv(m_name.c_str())) {
            m_previous = previous;
        }
        set(value);
    }
    ~ScopedEnvironment() { set(m_previous); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace halvet::testing
