#include <gtest/gtest.h>

#include "kestrum/schema.hpp"

using namespace kestrum;

TEST(Placeholder, Builds) {
    SchemaNode n = node::Int{};
    EXPECT_EQ(kind_name(n), "int");
}
