#include "core/script/change.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core::script;

TEST(BlockNames, NineNamesInOrderEachWithItsCommand) {
  const std::vector<std::string> expected = {"h1",       "h2",       "h3",    "p",   "bullet",
                                             "numbered", "checkbox", "quote", "code"};
  EXPECT_EQ(block_names(), expected);
  EXPECT_EQ(&block_names(), &block_names());
  ASSERT_EQ(block_commands().size(), 9u);
  for (const std::string& name : block_names()) EXPECT_TRUE(block_commands().contains(name));
  using wren::core::edit::CommandKind;
  EXPECT_EQ(block_commands().at("numbered"), CommandKind::ordered_list);
  EXPECT_EQ(block_commands().at("bullet"), CommandKind::unordered_list);
  EXPECT_EQ(block_commands().at("code"), CommandKind::code);
}

}  // namespace
