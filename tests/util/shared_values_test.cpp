// Values whose copies share their storage: CowVector (copy on write) and
// SharedText. A copy must never see another copy's later change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/cow_vector.h"
#include "util/shared_text.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CowVector, CopiesShareUntilOneIsEditedAndNeverSeeEachOthersChanges) {
  CowVector<std::string> original;
  EXPECT_THAT(original, IsEmpty());
  original.Edit().push_back("a");
  original.Edit().push_back("b");

  CowVector<std::string> copy = original;
  EXPECT_EQ(&copy.get(), &original.get()) << "a copy shares the buffer";

  copy.Edit().push_back("c");
  EXPECT_NE(&copy.get(), &original.get());
  EXPECT_THAT(original, ElementsAre("a", "b"));
  EXPECT_THAT(copy, ElementsAre("a", "b", "c"));

  // The original edited after the copy left: each keeps its own.
  original.Edit()[0] = "z";
  EXPECT_THAT(original, ElementsAre("z", "b"));
  EXPECT_THAT(copy, ElementsAre("a", "b", "c"));

  // An unshared list is edited in place.
  const std::vector<std::string>* before = &copy.get();
  copy.Edit().pop_back();
  EXPECT_EQ(&copy.get(), before);

  // Assigning over a shared list leaves the other holder alone.
  CowVector<std::string> third = copy;
  third = CowVector<std::string>(std::vector<std::string>{"x"});
  EXPECT_THAT(third, ElementsAre("x"));
  EXPECT_THAT(copy, ElementsAre("a", "b"));
}

TEST(SharedText, ReadsAndComparesLikeTheTextAndCopiesShareIt) {
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.str(), "");

  const SharedText name(std::string("first_name"));
  const SharedText copy = name;
  EXPECT_EQ(&copy.str(), &name.str());
  EXPECT_EQ(copy, "first_name");
  EXPECT_EQ(copy, std::string("first_name"));
  EXPECT_EQ(copy, SharedText("first_name"));
  EXPECT_FALSE(copy == "last_name");
  const std::string& asString = copy;
  EXPECT_EQ(asString + ":x", "first_name:x");
}

}  // namespace
}  // namespace quorvel
