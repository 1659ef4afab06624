#include <gtest/gtest.h>

#include "midi/CircBuf.h"

using namespace sonvedra;

TEST(CircBuf, Placeholder) { EXPECT_EQ(RingCreate(0), nullptr); }
