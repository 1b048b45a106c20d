#include <gtest/gtest.h>
TEST(CollectServer, Placeholder) {}
