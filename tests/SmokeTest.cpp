// SmokeTest.cpp - placeholder removed once the real suites land.
#include <gtest/gtest.h>
#include <zhandles.h>
TEST(Smoke, StringFromText) { ZendString s("abc"); EXPECT_EQ(s.size(), 3u); }
