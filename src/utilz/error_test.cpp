/*
 * Checks that wrapping composes text and keeps payloads reachable, that Is compares identity, and
 * that WithCause keeps its own text.
 */
#include "utilz/error.h"

#include <gtest/gtest.h>

namespace utilz {
namespace {

struct Payload {
  int status;
};
struct Other {};

TEST(Error, WrapKeepsTextAndChain) {
  const Error root = Error::WithPayload("not found", Payload{404});
  const Error wrapped = Error::Wrap("reading the token scope", root);
  const Error twice = Error::Wrap("start-up", wrapped);
  EXPECT_EQ(twice.Text(), "start-up: reading the token scope: not found");
  ASSERT_NE(twice.As<Payload>(), nullptr);
  EXPECT_EQ(twice.As<Payload>()->status, 404);
  EXPECT_EQ(twice.As<Other>(), nullptr);
  // Cause is the immediate wrapped error, whose text already includes the root's.
  EXPECT_EQ(twice.Cause()->Text(), "reading the token scope: not found");
}

TEST(Error, IsComparesIdentityNotText) {
  static const Error sentinel("help requested");
  const Error sameText("help requested");
  EXPECT_TRUE(Error::Wrap("x", sentinel).Is(sentinel));
  EXPECT_TRUE(sentinel.Is(sentinel));
  // Equal text in a separate node does not match.
  EXPECT_FALSE(sameText.Is(sentinel));
  const Error copy = sentinel;
  // A copy shares the node, so it still matches.
  EXPECT_TRUE(copy.Is(sentinel));
}

TEST(Error, WithCauseUsesOwnText) {
  const Error cause("boom");
  const Error e = Error::WithCause("it failed (boom) badly", cause);
  EXPECT_EQ(e.Text(), "it failed (boom) badly");
  EXPECT_TRUE(e.Is(cause));
}

}  // namespace
}  // namespace utilz
