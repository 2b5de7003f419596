/*
 * Checks DicomPath, which leads through nested sequences to a final tag: each prefix level has a
 * tag and either an index or the universal mark "*". Paths are built by constructors or by Parse
 * and compared through Format, which gives one normal form for all spellings. A path with a
 * universal level serves as a pattern, and IsMatch compares it with a path that has an index at
 * each level. Failing calls go through Catch, which hands back the exception for its code and
 * message.
 */
#include "framework/dicom/DicomPath.h"

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"

#include <gtest/gtest.h>

#include <sstream>

using Morvane::DicomPath;
using Morvane::DicomTag;
using Morvane::ErrorCode;
using Morvane::MorvaneException;

namespace
{
const DicomTag REFERENCED_SERIES(0x0008, 0x1115);
const DicomTag REFERENCED_INSTANCE(0x0008, 0x1150);
const DicomTag CONTENT(0x0040, 0xa730);
const DicomTag CONCEPT(0x0040, 0xa168);
const DicomTag CODE_VALUE(0x0008, 0x0100);
const DicomTag PATIENT_NAME(0x0010, 0x0010);

// Runs "f", which must throw a MorvaneException, and returns it.
template <typename F>
MorvaneException Catch(F f)
{
  try
  {
    f();
  }
  catch (MorvaneException& e)
  {
    return e;
  }
  // Marks the test as failed without ending it. The Success code returned next also differs from
  // the error codes that the callers expect.
  ADD_FAILURE() << "no exception";
  return MorvaneException(Morvane::ErrorCode_Success);
}
}  // namespace

TEST(DicomPath, FormatWritesEveryLevelOutermostFirst)
{
  DicomPath path(CONTENT, 0, CONCEPT, 2, CODE_VALUE);
  // The new level goes to the end of the prefix, after the two indexed ones and before the final
  // tag, so it becomes level 2.
  path.AddUniversalTagToPrefix(REFERENCED_SERIES);
  EXPECT_EQ("(0040,a730)[0].(0040,a168)[2].(0008,1115)[*].(0008,0100)", path.Format());

  // Giving a universal level an index makes it an ordinary one, and "[*]" becomes "[7]".
  path.SetPrefixIndex(2, 7);
  EXPECT_EQ("(0040,a730)[0].(0040,a168)[2].(0008,1115)[7].(0008,0100)", path.Format());

  EXPECT_EQ("(0010,0010)", DicomPath(PATIENT_NAME).Format());

  // Indexes beyond the signed 32-bit range are written, though they do not
  // parse back.
  EXPECT_EQ("(0008,1115)[4294967296].(0008,1150)",
            DicomPath(REFERENCED_SERIES, 4294967296ull, REFERENCED_INSTANCE).Format());
}

TEST(DicomPath, ParseAcceptsEveryTagFormAndBlanksAroundTokens)
{
  struct Case
  {
    const char* text;
    const char* formatted;
  };

  // The first four rows are the accepted spellings of a tag, which may differ from level to level.
  // Format puts them in parentheses with a comma and small hex digits, drops blanks and the plus
  // sign, and so turns "[ 22 ]" into "[22]". The last row has the greatest index that Parse takes,
  // 2147483647.
  const Case cases[] = {
      {"(0010,0010)", "(0010,0010)"},
      {"0010,0010", "(0010,0010)"},
      {"0010-0010", "(0010,0010)"},
      {"00100010", "(0010,0010)"},
      {" (0010,0010) ", "(0010,0010)"},
      {"(0040,A730)[1].(0040,a168)[ 22 ].0008-0100", "(0040,a730)[1].(0040,a168)[22].(0008,0100)"},
      {"(0008,1115) [ * ] . (0008,1150)", "(0008,1115)[*].(0008,1150)"},
      {"(0008,1115)[+3].(0008,1150)", "(0008,1115)[3].(0008,1150)"},
      {"(0008,1115)[2147483647].(0008,1150)", "(0008,1115)[2147483647].(0008,1150)"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const DicomPath path = DicomPath::Parse(c.text);
    EXPECT_EQ(c.formatted, path.Format());
    // Formatted text must parse back to the same text, so the normal form is stable.
    EXPECT_EQ(c.formatted, DicomPath::Parse(path.Format()).Format());
  }

  const DicomPath universal = DicomPath::Parse("(0008,1115) [ * ] . (0008,1150)");
  // Stops the test if there is no level, as the checks below read level 0.
  ASSERT_EQ(1u, universal.GetPrefixLength());
  EXPECT_TRUE(universal.IsPrefixUniversal(0));
  EXPECT_TRUE(universal.HasUniversal());
  EXPECT_EQ(REFERENCED_SERIES, universal.GetPrefixTag(0));
  EXPECT_EQ(REFERENCED_INSTANCE, universal.GetFinalTag());
}

// The message shows which step refused the text. A malformed tag in parentheses gives "Cannot
// parse tag", while a bare word or an empty text gives the message that mentions DCMTK. Bracket
// and index errors have messages of their own.
TEST(DicomPath, ParseRefusesMalformedTextsWithTheirMessages)
{
  struct Case
  {
    const char* text;
    ErrorCode code;
    const char* details;
  };

  // Blanks around a tag are dropped, but not those inside its parentheses, as the second case
  // shows. An index must be one whole number: "1 2" fails, 2147483648 is one more than the signed
  // 32-bit limit, and -1 is read as a number and then refused with its own message.
  const Case cases[] = {
      {"", Morvane::ErrorCode_UnknownDicomTag, "Cannot parse tag without DCMTK: "},
      {" ( 0010,0010 ) ", Morvane::ErrorCode_UnknownDicomTag, "Cannot parse tag: ( 0010,0010 )"},
      {"PatientName", Morvane::ErrorCode_UnknownDicomTag,
       "Cannot parse tag without DCMTK: PatientName"},
      {"(0008,1115)[0].(0008,11)", Morvane::ErrorCode_UnknownDicomTag,
       "Cannot parse tag: (0008,11)"},
      // The final tag is read first.
      {"x[0].y", Morvane::ErrorCode_UnknownDicomTag, "Cannot parse tag without DCMTK: y"},
      {"(0008,1115)0].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Parent path doesn't contain an index"},
      {"[0].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Parent path doesn't contain a tag"},
      {"(0008,1115)[0.(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Parent path doesn't contain the end of the index"},
      {"(0008,1115)[].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Not a valid index in parent path: []"},
      {"(0008,1115)[x].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Not a valid index in parent path: [x]"},
      {"(0008,1115)[1 2].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Not a valid index in parent path: [1 2]"},
      {"(0008,1115)[2147483648].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Not a valid index in parent path: [2147483648]"},
      {"(0008,1115)[-1].(0008,1150)", Morvane::ErrorCode_ParameterOutOfRange,
       "Negative index in parent path: -1"},
      {"(0008,11x5)[0].(0008,1150)", Morvane::ErrorCode_UnknownDicomTag,
       "Cannot parse tag: (0008,11x5)"},
  };

  // The errors are logged; keep them out of the test output.
  Morvane::Logging::Initialize();
  Morvane::Logging::NullStream null;
  std::ostringstream errors;
  // Errors go to a string that the loop can search, and the two other levels are discarded.
  Morvane::Logging::SetErrorWarnInfoLoggingStreams(errors, null, null);

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const MorvaneException e = Catch([&] { DicomPath::Parse(c.text); });
    EXPECT_EQ(c.code, e.GetErrorCode());
    EXPECT_STREQ(c.details, e.GetDetails());
    EXPECT_NE(std::string::npos, errors.str().find(c.details));  // logged when thrown
    // Emptied after each case, so a message logged by an earlier one cannot satisfy the search of
    // a later one.
    errors.str("");
  }

  // The streams are local to this function, so logging must let go of them before they are
  // destroyed. The loop uses EXPECT and not ASSERT, which means that a failed case does not skip
  // this call.
  Morvane::Logging::Reset();
}

TEST(DicomPath, LevelAccessorsCheckRangeAndUniversality)
{
  DicomPath path(REFERENCED_SERIES, 4, REFERENCED_INSTANCE);
  // Level 0 now has the index 4 and level 1 is universal, so 2 is the first level out of range.
  path.AddUniversalTagToPrefix(CONTENT);

  EXPECT_EQ(4u, path.GetPrefixIndex(0));
  EXPECT_FALSE(path.IsPrefixUniversal(0));
  // The level exists but has no index. This is told apart from a level that does not exist, and
  // callers should ask IsPrefixUniversal first.
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls,
            Catch([&] { path.GetPrefixIndex(1); }).GetErrorCode());

  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            Catch([&] { path.GetPrefixTag(2); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            Catch([&] { path.IsPrefixUniversal(2); }).GetErrorCode());
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            Catch([&] { path.GetPrefixIndex(2); }).GetErrorCode());
  // Setting an index does not extend the prefix: a level has to exist before it can be changed.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            Catch([&] { path.SetPrefixIndex(2, 0); }).GetErrorCode());

  path.SetPrefixIndex(1, 9);
  EXPECT_FALSE(path.IsPrefixUniversal(1));
  // Level 1 was the only universal one, so the whole path now counts as having none.
  EXPECT_FALSE(path.HasUniversal());
  EXPECT_EQ(9u, path.GetPrefixIndex(1));

  // For a universal item the index argument has no meaning, and GetIndex throws instead of
  // returning this 0.
  DicomPath::PrefixItem item(CONTENT, true, 0);
  EXPECT_EQ(Morvane::ErrorCode_BadSequenceOfCalls, Catch([&] { item.GetIndex(); }).GetErrorCode());
  item.SetIndex(5);
  EXPECT_FALSE(item.IsUniversal());
  EXPECT_EQ(5u, item.GetIndex());

  EXPECT_FALSE(DicomPath(PATIENT_NAME).HasUniversal());
}

TEST(DicomPath, ListConstructorBuildsIndexedLevels)
{
  // Tags and indexes are paired by position, so the second tag gets the second index. The
  // constructor that takes the levels one by one must give the same path.
  const DicomPath path({CONTENT, CONCEPT, REFERENCED_SERIES}, {1, 2, 3}, CODE_VALUE);
  EXPECT_EQ("(0040,a730)[1].(0040,a168)[2].(0008,1115)[3].(0008,0100)", path.Format());
  EXPECT_EQ(path.Format(),
            DicomPath(CONTENT, 1, CONCEPT, 2, REFERENCED_SERIES, 3, CODE_VALUE).Format());

  // Lists of different lengths cannot be paired and are refused. The vector types are written out
  // because {CONTENT} and {} could also be read as the tag and the index 0 of the constructor for
  // a single level.
  EXPECT_EQ(
      Morvane::ErrorCode_ParameterOutOfRange,
      Catch([&] { DicomPath(std::vector<DicomTag>{CONTENT}, std::vector<size_t>{}, CODE_VALUE); })
          .GetErrorCode());
}

TEST(DicomPath, IsMatch)
{
  struct Case
  {
    const char* pattern;
    const char* path;
    bool match;
  };

  // Levels are compared from the outermost one on. "*" stands for any index but not for another
  // tag, as the row with (0008,1140) shows. The final tag of a shorter pattern is compared with
  // the path's tag at that depth, whatever its index there: (0008,1115) matches a path through
  // that sequence, while (0008,1150) does not match when it lies one level deeper.
  const Case cases[] = {
      {"(0008,1115)[*].(0008,1150)", "(0008,1115)[3].(0008,1150)", true},
      {"(0008,1115)[*].(0008,1150)", "(0008,1115)[3].(0008,1155)", false},
      {"(0008,1115)[3].(0008,1150)", "(0008,1115)[3].(0008,1150)", true},
      {"(0008,1115)[2].(0008,1150)", "(0008,1115)[3].(0008,1150)", false},
      {"(0008,1140)[*].(0008,1150)", "(0008,1115)[3].(0008,1150)", false},
      // A pattern also matches what lies inside the sequence it names.
      {"(0008,1115)", "(0008,1115)[0].(0008,1150)", true},
      {"(0008,1150)", "(0008,1115)[0].(0008,1150)", false},
      {"(0040,a730)[*].(0040,a168)", "(0040,a730)[1].(0040,a168)[0].(0008,0100)", true},
      {"(0040,a730)[0].(0040,a168)", "(0040,a730)[1].(0040,a168)[0].(0008,0100)", false},
      // A pattern deeper than the path never matches.
      {"(0008,1115)[0].(0008,1150)", "(0008,1115)", false},
      {"(0010,0010)", "(0010,0010)", true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    const DicomPath pattern = DicomPath::Parse(c.pattern);
    const DicomPath path = DicomPath::Parse(c.path);
    EXPECT_EQ(c.match, DicomPath::IsMatch(pattern, path));

    std::vector<DicomTag> tags;
    std::vector<size_t> indexes;
    // Splits the path for the overload that takes it in pieces, which must give the same answer.
    // GetPrefixIndex throws on a universal level, so the paths in the table have to be fully
    // indexed.
    for (size_t i = 0; i < path.GetPrefixLength(); i++)
    {
      tags.push_back(path.GetPrefixTag(i));
      indexes.push_back(path.GetPrefixIndex(i));
    }
    EXPECT_EQ(c.match, DicomPath::IsMatch(pattern, tags, indexes, path.GetFinalTag()));
  }
}

TEST(DicomPath, IsMatchRefusesPatternsAsPaths)
{
  const DicomPath pattern = DicomPath::Parse("(0008,1115)[*].(0008,1150)");

  // Refused whatever the lengths, also when the pattern is deeper.
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            Catch([&] { DicomPath::IsMatch(pattern, pattern); }).GetErrorCode());
  // The pattern has two levels and the path one, which would normally be a plain mismatch. The
  // universal level in the path is still reported, so the wrong argument does not pass as false.
  EXPECT_EQ(Morvane::ErrorCode_BadParameterType,
            Catch(
                [&] {
                  DicomPath::IsMatch(DicomPath::Parse("(0008,1115)[0].(0040,a730)[0].(0008,1150)"),
                                     pattern);
                })
                .GetErrorCode());

  // One tag comes with two indexes here, and the overload refuses lists that do not pair up.
  EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
            Catch(
                [&] {
                  DicomPath::IsMatch(pattern, {REFERENCED_SERIES}, {0, 1}, REFERENCED_INSTANCE);
                })
                .GetErrorCode());
}
