/*
 * Checks a string wrapper that takes over text handed out by a host: when the held text is freed,
 * and how it converts to a std::string or to JSON. Both tests read what the fixture's host_
 * recorded, so each expected count or line depends on the calls made before it.
 */
#include "host-plugin/MorvaneString.h"

#include "tests/host-plugin/HostTest.h"

using namespace MorvanePlugins;
using namespace MorvanePluginsTests;

namespace
{
class MorvaneStringTest : public HostTest
{
};

TEST_F(MorvaneStringTest, HoldsOneHostTextAtATime)
{
  {
    MorvaneString text;
    std::string s = "stale";
    text.ToString(s);
    EXPECT_EQ("", s);

    text.Assign(host_.HandOverText("first"));
    text.Assign(host_.HandOverText("second"));
    // Taking "second" had to release "first", hence one free so far.
    EXPECT_EQ(1u, host_.GetFreedCount());
    text.ToString(s);
    EXPECT_EQ("second", s);

    // Null releases "second" and leaves nothing held, so the Clear below has nothing to free.
    text.Assign(nullptr);
    EXPECT_EQ(2u, host_.GetFreedCount());
    text.Clear();

    text.Assign(host_.HandOverText("third"));
  }
  // Checked after the inner block, because the destructor of text frees "third" and brings the
  // count to 3.
  EXPECT_EQ(3u, host_.GetFreedCount());
  EXPECT_EQ(0u, host_.GetOutstandingCount());
  EXPECT_EQ(0u, host_.GetBadFreeCount());
}

TEST_F(MorvaneStringTest, ToJsonParsesOrReportsWhatIsWrong)
{
  struct Case
  {
    const char* text;  // null: no text held
    Morvane::ErrorCode expected;
    // An empty entry stands for a parser message, of which only the start is compared.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"{\"a\" : /* kept */ 1}", Morvane::ErrorCode_Success, {}},
      {nullptr,
       Morvane::ErrorCode_InternalError,
       {"Cannot convert an empty memory buffer to JSON"}},
      {"", Morvane::ErrorCode_BadFileFormat, {"", "Cannot convert some memory buffer to JSON"}},
      {"{", Morvane::ErrorCode_BadFileFormat, {"", "Cannot convert some memory buffer to JSON"}},
  };
  for (bool withoutComments : {false, true})
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
      host_.ClearCalls();

      MorvaneString text;
      text.Assign(c.text == nullptr ? nullptr : host_.HandOverText(c.text));
      Json::Value json;
      EXPECT_EQ(
          c.expected,
          CodeOf([&] { withoutComments ? text.ToJsonWithoutComments(json) : text.ToJson(json); }));
      if (c.expected == Morvane::ErrorCode_Success)
      {
        EXPECT_EQ(1, json["a"].asInt());
      }

      const std::vector<std::string> lines = host_.GetErrorLines();
      // An ASSERT, since the loop indexes c.lines by the positions of lines.
      ASSERT_EQ(c.lines.size(), lines.size());
      for (size_t i = 0; i < lines.size(); i++)
      {
        if (c.lines[i].empty())
        {
          EXPECT_EQ(0u, lines[i].find("Cannot parse JSON: ")) << lines[i];
        }
        else
        {
          EXPECT_EQ(c.lines[i], lines[i]);
        }
      }
    }
  }
}
}  // namespace
