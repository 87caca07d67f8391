#pragma once

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <string>

namespace halvet::i18n::testing {

// Sets the process-wide locale for one test and puts the start-up value back afterwards.
class LocaleTest : public ::testing::Test {
protected:
    void TearDown() override { set_locale(kInitialLocale); }
};

}  // namespace halvet::i18n::testing
