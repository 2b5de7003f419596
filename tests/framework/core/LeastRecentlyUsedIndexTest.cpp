/*
 * Checks the index that orders keys by recent use, first with short fixed sequences and then
 * against a simple model. The fixed tests cover the eviction order, the payload attached to a key,
 * the error codes and the variant without payloads. The last test applies each random operation to
 * both the index and a std::list, compares size and oldest key after every step, and finally
 * empties both to compare the complete order.
 */
#include "framework/core/LeastRecentlyUsedIndex.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <utility>

namespace Morvane
{
using MorvaneTests::CodeOf;

namespace
{

typedef LeastRecentlyUsedIndex<std::string, int> Index;

// Empties the index; returns its keys from the least recent to the most
// recent.
std::vector<std::string> Drain(Index& index)
{
  std::vector<std::string> keys;
  while (!index.IsEmpty())
  {
    keys.push_back(index.RemoveOldest());
  }
  return keys;
}

TEST(LeastRecentlyUsedIndex, Basics)
{
  Index index;
  index.Add("a", 1);
  index.Add("b", 2);
  index.Add("c", 3);
  EXPECT_EQ("a", index.GetOldest());

  // The order from the oldest was a, b, c and becomes b, c, a.
  index.MakeMostRecent("a");
  EXPECT_EQ("b", index.GetOldest());

  int payload = 0;
  EXPECT_EQ("b", index.RemoveOldest(payload));
  EXPECT_EQ(2, payload);
  EXPECT_EQ(2u, index.GetSize());
  EXPECT_FALSE(index.Contains("b"));

  // c is the oldest now; making the newest key most recent changes nothing.
  index.MakeMostRecent("a");
  EXPECT_EQ("c", index.GetOldest());

  // Lookups do not count as uses.
  EXPECT_TRUE(index.Contains("c", payload));
  EXPECT_EQ(3, payload);
  EXPECT_TRUE(index.Contains("c"));
  EXPECT_EQ("c", index.GetOldest());

  // The sentinel shows that a failed lookup leaves the output argument as it was.
  payload = -1;
  EXPECT_FALSE(index.Contains("b", payload));
  EXPECT_EQ(-1, payload);

  EXPECT_EQ(std::vector<std::string>({"c", "a"}), Drain(index));
}

TEST(LeastRecentlyUsedIndex, ErrorsLeaveTheIndexUnchanged)
{
  Index index;
  // On an empty index, calls that need an oldest entry report a bad sequence of calls, whereas
  // calls that name a key report an inexistent item.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.RemoveOldest(); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.GetOldest(); }));
  EXPECT_EQ(ErrorCode_InexistentItem, CodeOf([&] { index.MakeMostRecent("x"); }));
  EXPECT_EQ(ErrorCode_InexistentItem, CodeOf([&] { index.Invalidate("x"); }));

  index.Add("a", 1);
  index.Add("b", 2);
  // Adding a present key is refused instead of updating it: the payload stays 1, not 10, and the
  // key keeps its place as the oldest.
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.Add("a", 10); }));
  int payload = 0;
  EXPECT_TRUE(index.Contains("a", payload));
  EXPECT_EQ(1, payload);
  EXPECT_EQ("a", index.GetOldest());
  EXPECT_EQ(2u, index.GetSize());

  // Invalidate() returns the payload of the removed key, whatever its position; b is the most
  // recent here.
  EXPECT_EQ(2, index.Invalidate("b"));
  EXPECT_EQ(1, index.Invalidate("a"));
  EXPECT_TRUE(index.IsEmpty());
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.RemoveOldest(payload); }));
  EXPECT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.GetOldest(); }));
}

TEST(LeastRecentlyUsedIndex, OrderOnlyIndex)
{
  // Without a payload type, Add() takes the key alone. From the oldest, the order goes x y, then y
  // x, then x, then x z.
  LeastRecentlyUsedIndex<std::string> index;
  index.Add("x");
  index.Add("y");
  index.MakeMostRecent("x");
  index.Invalidate("y");
  index.Add("z");
  EXPECT_EQ("x", index.RemoveOldest());
  EXPECT_EQ("z", index.RemoveOldest());
  EXPECT_TRUE(index.IsEmpty());
}

// A seeded random sequence of operations, mirrored on a plain list of
// (key, payload) kept from the most recent to the least recent.
TEST(LeastRecentlyUsedIndex, MatchesListModel)
{
  typedef std::list<std::pair<std::string, int> > Model;

  // The fixed seed makes each run draw the same numbers, so the step shown by SCOPED_TRACE
  // identifies a failure that can be replayed.
  std::mt19937 random(2024);
  Index index;
  Model model;

  auto find = [&](const std::string& key)
  {
    return std::find_if(model.begin(), model.end(),
                        [&](const Model::value_type& entry) { return entry.first == key; });
  };

  for (int step = 0; step < 20000; step++)
  {
    SCOPED_TRACE(step);
    // With only 40 possible keys, draws soon repeat, so both the present and the absent branch of
    // each operation are exercised.
    const std::string key = "k" + std::to_string(random() % 40);
    const int payload = static_cast<int>(random() % 1000);
    // Looked up before the operation, because the model's state at this point decides which result
    // the index must give.
    const Model::iterator found = find(key);
    const bool present = (found != model.end());

    switch (random() % 6)
    {
      // Two draws out of six add a key, which balances the two that remove one (3 and 4).
      case 0:
      case 1:
        if (present)
        {
          ASSERT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.Add(key, payload); }));
        }
        else
        {
          index.Add(key, payload);
          model.push_front(std::make_pair(key, payload));
        }
        break;

      case 2:
        if (present)
        {
          index.MakeMostRecent(key);
          // Moves the node to the front without copying it, matching a key that becomes the most
          // recent.
          model.splice(model.begin(), model, found);
        }
        else
        {
          ASSERT_EQ(ErrorCode_InexistentItem, CodeOf([&] { index.MakeMostRecent(key); }));
        }
        break;

      case 3:
        if (present)
        {
          // The payload is read through the iterator before erase() invalidates it.
          ASSERT_EQ(found->second, index.Invalidate(key));
          model.erase(found);
        }
        else
        {
          ASSERT_EQ(ErrorCode_InexistentItem, CodeOf([&] { index.Invalidate(key); }));
        }
        break;

      case 4:
        if (model.empty())
        {
          ASSERT_EQ(ErrorCode_BadSequenceOfCalls, CodeOf([&] { index.RemoveOldest(); }));
        }
        else
        {
          int removed = -1;
          ASSERT_EQ(model.back().first, index.RemoveOldest(removed));
          ASSERT_EQ(model.back().second, removed);
          model.pop_back();
        }
        break;

      default:
      {
        int value = -1;
        ASSERT_EQ(present, index.Contains(key, value));
        if (present)
        {
          ASSERT_EQ(found->second, value);
        }
        break;
      }
    }

    // Compared after every operation, refused ones included, so a refusal that altered the size or
    // the oldest key shows up at once.
    ASSERT_EQ(model.size(), index.GetSize());
    ASSERT_EQ(model.empty(), index.IsEmpty());
    if (!model.empty())
    {
      ASSERT_EQ(model.back().first, index.GetOldest());
    }
  }

  // The whole order, from the least recent.
  while (!model.empty())
  {
    int payload = -1;
    ASSERT_EQ(model.back().first, index.RemoveOldest(payload));
    ASSERT_EQ(model.back().second, payload);
    model.pop_back();
  }
  EXPECT_TRUE(index.IsEmpty());
}

}  // namespace
}  // namespace Morvane
