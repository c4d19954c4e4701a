/*
 * Checks that an error keeps its identity while its text changes: wrapping, adding a code or
 * joining must still let is() find the original inside, and equal text alone never makes two
 * errors match.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kavrimot {
namespace {

TEST(ErrorTest, KindsAreRecognisedThroughWrappingAndJoining) {
  const error a = error::kind("a");
  const error b = error::kind("b");
  const error sameText = error::kind("a");

  EXPECT_FALSE(error());
  EXPECT_TRUE(a.is(a));
  EXPECT_FALSE(a.is(sameText));  // identity, not text

  const error wrapped = wrapCode(a, 0x80070005u);
  EXPECT_EQ(wrapped.text(), "a (0x80070005)");
  EXPECT_TRUE(wrapped.is(a));
  EXPECT_FALSE(wrapped.is(b));

  const error joined = joinErrors({b, wrapped});
  // Texts follow the order of the list, one per line.
  EXPECT_EQ(joined.text(), "b\na (0x80070005)");
  EXPECT_TRUE(joined.is(a));
  EXPECT_TRUE(joined.is(b));
  // The search for a passes through three layers here: wrap, join and code.
  EXPECT_TRUE(error::wrap(joined, "outer").is(a));
}

TEST(ErrorTest, JoiningDropsSuccesses) {
  const error a = error::kind("a");
  EXPECT_FALSE(joinErrors({error(), error()}));
  // With one failure left, the result equals that failure itself.
  EXPECT_TRUE(joinErrors({error(), a}) == a);
  // Codes are zero-padded to eight hex digits.
  EXPECT_EQ(wrapCode(a, 7).text(), "a (0x00000007)");
}

TEST(ErrorTest, FormattedOneOffErrors) {
  const error a = errorf("status %d from %s", 503, "kavrimot.example");
  EXPECT_EQ(a.text(), "status 503 from kavrimot.example");
  const error b = errorf("status %d from %s", 503, "kavrimot.example");
  EXPECT_FALSE(a == b);  // the same text, not the same error
  EXPECT_FALSE(a.is(b));
  EXPECT_TRUE(error::wrap(a, "outer").is(a));
  // Long formatted text must not be truncated.
  EXPECT_EQ(errorf("%s", std::string(5000, 'x').c_str()).text().size(), 5000u);
}

}  // namespace
}  // namespace kavrimot
