#include "expr/parser.h"
#include <gtest/gtest.h>
int main_placeholder;
TEST(ExprTables, Build) { EXPECT_GT(expr::tables().state_count, 0); }
