// A store test whose context also has a home folder, so that the Documents audio root resolves.
#pragma once

#include "app/core/tests/store/test_support.h"

#include <filesystem>

namespace halvet::test {

class StoreHomeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        testing_shell::FakeEnv env;
        env.variables["HOME"] = (m_root / "home").string();
        env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
        configure_store(env.environment());
        m_documents = m_root / "home" / "Documents" / "Halvet";
    }

    std::filesystem::path m_documents;  // the Documents audio root (not created)
};

}  // namespace halvet::test
