// The fixture of every unit test against the fakes: each test starts with an
// empty in-memory host and leaves one behind.
#pragma once

#include <gtest/gtest.h>

#include "tests/fakes/fake_host.h"

namespace fakes {

class FakeHostTest : public ::testing::Test {
protected:
    void SetUp() override { ResetHost(); }
    void TearDown() override { ResetHost(); }
};

}  // namespace fakes
