/*
 * Tests reading tags from DICOM-as-JSON and turning their text into numbers. FullMorvaneDataset
 * follows a path through nested sequences and gives the text as stored; DicomDatasetReader sits on
 * top and parses it or supplies a default. Most tests start from the tree of MakeDataset. Two
 * outcomes are kept apart: an absent tag makes a read return false and leaves the output alone,
 * while a malformed entry throws BadFileFormat. The last test, on joining URLs, stands by itself.
 */
#include "wsi/DicomDatasetReader.h"

#include "tests/wsi/FakeMorvaneConnection.h"
#include "wsi/FullMorvaneDataset.h"
#include "wsi/TolvaToolbox.h"

#include <gtest/gtest.h>

using namespace WsiTests;
using Morvane::DicomPath;
using Morvane::DicomTag;
using MorvaneTolva::DicomDatasetReader;
using MorvaneTolva::FullMorvaneDataset;

namespace
{
const DicomTag SEQUENCE(0x0040, 0xa730);
const DicomTag INNER(0x0040, 0xa168);
const DicomTag VALUE(0x0008, 0x0100);
const DicomTag NUMBER(0x0020, 0x0013);

// {"0020,0013": "  42 ", "0040,a730": [item0, item1]}, item n holding
// "0008,0100" = "v<n>" and an inner sequence of one item.
Json::Value MakeDataset()
{
  Json::Value items = Json::arrayValue;
  for (int i = 0; i < 2; i++)
  {
    Json::Value inner = Json::objectValue;
    inner["0008,0100"] = StringEntry("inner" + std::to_string(i));
    Json::Value innerItems = Json::arrayValue;
    innerItems.append(inner);

    Json::Value item = Json::objectValue;
    item["0008,0100"] = StringEntry("v" + std::to_string(i));
    item["0040,a168"] = SequenceEntry(innerItems);
    items.append(item);
  }

  Json::Value root = Json::objectValue;
  // The spaces are deliberate test data: a plain string read has to keep them, while the numeric
  // reads must cope with them.
  root["0020,0013"] = StringEntry("  42 ");
  root["0040,a730"] = SequenceEntry(items);
  return root;
}
}  // namespace

TEST(FullMorvaneDataset, WalksSequencesByItem)
{
  const FullMorvaneDataset dataset(MakeDataset());

  std::string value;
  // A path alternates tags and zero-based item numbers and ends with a tag: this one takes the
  // second item of the sequence, hence "v1".
  ASSERT_TRUE(dataset.GetStringValue(value, DicomPath(SEQUENCE, 1, VALUE)));
  EXPECT_EQ("v1", value);
  ASSERT_TRUE(dataset.GetStringValue(value, DicomPath(SEQUENCE, 0, INNER, 0, VALUE)));
  EXPECT_EQ("inner0", value);
  ASSERT_TRUE(dataset.GetStringValue(value, DicomPath(NUMBER)));
  EXPECT_EQ("  42 ", value);  // as stored

  size_t size = 0;
  ASSERT_TRUE(dataset.GetSequenceSize(size, DicomPath(SEQUENCE)));
  EXPECT_EQ(2u, size);
  ASSERT_TRUE(dataset.GetSequenceSize(size, DicomPath(SEQUENCE, 1, INNER)));
  EXPECT_EQ(1u, size);

  // Paths that lead nowhere: an absent tag, an item index equal to the
  // number of items, an absent sequence on the way.
  value = "untouched";
  EXPECT_FALSE(dataset.GetStringValue(value, DicomPath(VALUE)));
  EXPECT_FALSE(dataset.GetStringValue(value, DicomPath(SEQUENCE, 2, VALUE)));
  // INNER exists only inside the items of SEQUENCE, so from the root it is absent, although the
  // tag does occur in the dataset.
  EXPECT_FALSE(dataset.GetStringValue(value, DicomPath(INNER, 0, VALUE)));
  EXPECT_FALSE(dataset.GetStringValue(value, DicomPath(SEQUENCE, 0, INNER, 1, VALUE)));
  EXPECT_FALSE(dataset.GetSequenceSize(size, DicomPath(INNER)));
  // Checked once for the four string reads above, as any of them writing to value would have
  // replaced the text.
  EXPECT_EQ("untouched", value);

  // A pattern is not a path.
  DicomPath pattern(VALUE);
  pattern.AddUniversalTagToPrefix(SEQUENCE);
  // A universal tag matches any item and so names no single value. That is a misuse by the caller,
  // hence an exception and not false.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            CatchCode([&] { dataset.GetStringValue(value, pattern); }));
}

TEST(FullMorvaneDataset, MalformedEntriesAreRefused)
{
  // One way to spoil the dataset, and the read that has to notice it.
  struct Case
  {
    std::string name;
    std::function<void(Json::Value&)> change;
    DicomPath path;
    bool sequence;  // GetSequenceSize, else GetStringValue
  };

  // Two cases change nothing: there the entry is well formed but is asked for as the wrong kind.
  // The others alter a single entry, and the path leads to or through that entry.
  const Case cases[] = {
      {"string where a sequence is expected",
       [](Json::Value& j) { j["0040,a730"] = StringEntry("x"); }, DicomPath(SEQUENCE, 0, VALUE),
       false},
      {"sequence read as a string", [](Json::Value&) {}, DicomPath(SEQUENCE), false},
      {"string read as a sequence", [](Json::Value&) {}, DicomPath(NUMBER), true},
      {"null type",
       [](Json::Value& j)
       {
         // The tag is present but null, which counts as malformed and not as absent.
         j["0020,0013"]["Type"] = "Null";
         j["0020,0013"]["Value"] = Json::nullValue;
       },
       DicomPath(NUMBER), false},
      {"string type with a number value", [](Json::Value& j) { j["0020,0013"]["Value"] = 42; },
       DicomPath(NUMBER), false},
      {"no Name", [](Json::Value& j) { j["0020,0013"].removeMember("Name"); }, DicomPath(NUMBER),
       false},
      {"Type not a string", [](Json::Value& j) { j["0020,0013"]["Type"] = 1; }, DicomPath(NUMBER),
       false},
      {"no Value", [](Json::Value& j) { j["0020,0013"].removeMember("Value"); }, DicomPath(NUMBER),
       false},
      {"entry not an object", [](Json::Value& j) { j["0020,0013"] = "42"; }, DicomPath(NUMBER),
       false},
      {"item not an object", [](Json::Value& j) { j["0040,a730"]["Value"][1] = 3; },
       DicomPath(SEQUENCE, 1, VALUE), false},
      {"sequence value not an array",
       [](Json::Value& j) { j["0040,a730"]["Value"] = Json::objectValue; }, DicomPath(SEQUENCE),
       true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one case's change does not reach the next.
    Json::Value json = MakeDataset();
    c.change(json);
    // Constructed outside CatchCode: a bad entry must not stop the dataset from loading, and the
    // error is due only when that entry is read.
    const FullMorvaneDataset dataset(json);

    std::string value;
    size_t size;
    EXPECT_EQ(Morvane::ErrorCode_BadFileFormat, CatchCode(
                                                    [&]
                                                    {
                                                      if (c.sequence)
                                                      {
                                                        dataset.GetSequenceSize(size, c.path);
                                                      }
                                                      else
                                                      {
                                                        dataset.GetStringValue(value, c.path);
                                                      }
                                                    }));
  }
}

TEST(FullMorvaneDataset, KeysAreMatchedInLowerCaseOnly)
{
  Json::Value json = Json::objectValue;
  // The lookup uses "0040,a730", so this key is simply not found: the read returns false and does
  // not throw.
  json["0040,A730"] = StringEntry("upper");
  const FullMorvaneDataset dataset(json);

  std::string value;
  EXPECT_FALSE(dataset.GetStringValue(value, DicomPath(SEQUENCE)));
}

TEST(FullMorvaneDataset, Construction)
{
  // The dataset can be made from a host resource, a JSON text, a buffer with its size, or a parsed
  // value. The same rule holds for the failing inputs: the top level must be a JSON object.
  FakeMorvaneConnection host;
  host.SetResource("/tags", ToText(MakeDataset()));
  host.SetResource("/array", "[]");
  host.SetResource("/text", "not json");

  std::string value;
  EXPECT_TRUE(FullMorvaneDataset(host, "/tags").GetStringValue(value, DicomPath(NUMBER)));
  EXPECT_TRUE(FullMorvaneDataset(ToText(MakeDataset())).GetStringValue(value, DicomPath(NUMBER)));

  // Kept in a variable so that data() and size() refer to the same live string.
  const std::string text = ToText(MakeDataset());
  EXPECT_TRUE(
      FullMorvaneDataset(text.data(), text.size()).GetStringValue(value, DicomPath(NUMBER)));

  // Started before the failing constructions so that it sees their messages.
  ErrorLogCapture log;
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchCode([&] { FullMorvaneDataset(host, "/array"); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchCode([&] { FullMorvaneDataset(host, "/text"); }));
  // Only "/text" fails to parse. "/array" is valid JSON and is refused for not being an object, so
  // it adds no such message.
  EXPECT_EQ(1u, log.Count("Cannot parse JSON: "));
  // This path was not registered, so the host's own error must come through instead of
  // BadFileFormat.
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource,
            CatchCode([&] { FullMorvaneDataset(host, "/none"); }));
  EXPECT_EQ(Morvane::ErrorCode_BadFileFormat,
            CatchCode([&] { FullMorvaneDataset(Json::Value(Json::arrayValue)); }));
}

TEST(DicomDatasetReader, TypedReads)
{
  // The expected error code of each kind of read for one text. integerValue serves the signed and
  // the unsigned read, and where a code is not ok the number beside it is only a filler.
  struct Case
  {
    std::string text;
    Morvane::ErrorCode integer;  // of GetIntegerValue
    int integerValue;
    Morvane::ErrorCode unsignedCode;
    Morvane::ErrorCode floating;  // of GetFloatValue and GetDoubleValue
    double floatValue;
  };

  const Morvane::ErrorCode ok = Morvane::ErrorCode_Success;
  const Morvane::ErrorCode bad = Morvane::ErrorCode_BadFileFormat;

  // -1 is a proper integer, so the unsigned read reports a range error, not a format error.
  // 3000000000 would fit 32 unsigned bits, but it exceeds 2147483647 and both integer reads refuse
  // it, while the floating reads accept it. "1\\2" holds two values and is refused by all of them.
  const Case cases[] = {
      {" 42 ", ok, 42, ok, ok, 42},
      {"-1", ok, -1, Morvane::ErrorCode_ParameterOutOfRange, ok, -1},
      {"2147483647", ok, 2147483647, ok, ok, 2147483647.0},
      {"3000000000", bad, 0, bad, ok, 3e9},
      {"1\\2", bad, 0, bad, bad, 0},
      {"", bad, 0, bad, bad, 0},
      {"12abc", bad, 0, bad, bad, 0},
      {"2.5", bad, 0, bad, ok, 2.5},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE("\"" + c.text + "\"");
    Json::Value json = Json::objectValue;
    json["0020,0013"] = StringEntry(c.text);
    const FullMorvaneDataset dataset(json);
    const DicomDatasetReader reader(dataset);
    const DicomPath path(NUMBER);

    int i = 0;
    // The inner EXPECT_TRUE is evaluated only if the read does not throw; a read that succeeds
    // must also return true, as false would mean that the tag is absent.
    EXPECT_EQ(c.integer, CatchCode([&] { EXPECT_TRUE(reader.GetIntegerValue(i, path)); }));
    if (c.integer == ok)
    {
      EXPECT_EQ(c.integerValue, i);
    }

    unsigned int u = 0;
    EXPECT_EQ(c.unsignedCode,
              CatchCode([&] { EXPECT_TRUE(reader.GetUnsignedIntegerValue(u, path)); }));
    if (c.unsignedCode == ok)
    {
      EXPECT_EQ(static_cast<unsigned int>(c.integerValue), u);
    }

    float f = 0;
    double d = 0;
    EXPECT_EQ(c.floating, CatchCode([&] { EXPECT_TRUE(reader.GetFloatValue(f, path)); }));
    EXPECT_EQ(c.floating, CatchCode([&] { EXPECT_TRUE(reader.GetDoubleValue(d, path)); }));
    if (c.floating == ok)
    {
      // The expected value is narrowed too: 2147483647 has no exact float and becomes 2147483648.
      EXPECT_FLOAT_EQ(static_cast<float>(c.floatValue), f);
      EXPECT_DOUBLE_EQ(c.floatValue, d);
    }
  }
}

TEST(DicomDatasetReader, AbsentTags)
{
  const FullMorvaneDataset dataset(MakeDataset());
  const DicomDatasetReader reader(dataset);
  // VALUE occurs inside the sequence items but not at the root, where this path looks.
  const DicomPath absent(VALUE);

  EXPECT_EQ("default", reader.GetStringValue(absent, "default"));
  EXPECT_EQ("  42 ", reader.GetStringValue(DicomPath(NUMBER), "default"));
  EXPECT_EQ("v0", reader.GetMandatoryStringValue(DicomPath(SEQUENCE, 0, VALUE)));
  // The mandatory read has no way to report absence through its result, so it throws, with a code
  // of its own that differs from the one for malformed text.
  EXPECT_EQ(Morvane::ErrorCode_InexistentTag,
            CatchCode([&] { reader.GetMandatoryStringValue(absent); }));

  // 7 is a marker: it must survive the four reads, so callers can set a default beforehand and
  // ignore the result.
  int i = 7;
  unsigned int u = 7;
  float f = 7;
  double d = 7;
  EXPECT_FALSE(reader.GetIntegerValue(i, absent));
  EXPECT_FALSE(reader.GetUnsignedIntegerValue(u, absent));
  EXPECT_FALSE(reader.GetFloatValue(f, absent));
  EXPECT_FALSE(reader.GetDoubleValue(d, absent));
  EXPECT_EQ(7, i);
  EXPECT_EQ(7u, u);
  EXPECT_EQ(7.0f, f);
  EXPECT_EQ(7.0, d);
}

TEST(TolvaToolbox, JoinUrl)
{
  struct Case
  {
    const char* base;
    const char* path;
    const char* joined;
  };

  const Case cases[] = {
      {"http://host", "series", "http://host/series"},
      {"http://host//", "//series/", "http://host/series/"},
      {"http://host/", "series", "http://host/series"},
      {"", "series", "/series"},
      {"http://host", "", "http://host/"},
      {"/", "/", "/"},
  };

  for (const Case& c : cases)
  {
    EXPECT_EQ(c.joined, MorvaneTolva::TolvaToolbox::JoinUrl(c.base, c.path));
  }
}
