/*
 * Checks the functions that make, recognize and convert identifiers and versions, fill in
 * variables in text, and start up OpenSSL. Random output is tested by its shape and by collecting
 * a hundred results in a set, where a repeat would make the set smaller. The other functions run
 * through tables of inputs and expected results. For failures, either CodeOf turns the exception
 * into an error code, or a try block also checks the details while a LogCapture collects the lines
 * logged.
 */
#include "framework/core/Toolbox.h"

#include "framework/core/MorvaneException.h"
#include "tests/framework/core/LogCapture.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace Morvane
{
using MorvaneTests::CodeOf;

namespace
{
typedef std::map<std::string, std::string> Dictionary;

// Upper case is left out on purpose: IsUuid accepts any letter, so it cannot show that generated
// digits are lower-case hexadecimal.
bool IsLowerHexadecimal(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
}  // namespace

TEST(ToolboxIdentifiers, GenerateUuidGivesDistinctVersion4Uuids)
{
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++)
  {
    const std::string uuid = Toolbox::GenerateUuid();
    ASSERT_EQ(36u, uuid.size());
    EXPECT_TRUE(Toolbox::IsUuid(uuid)) << uuid;
    // Index 14 opens the third group and index 19 the fourth; a random UUID has a 4 in the first
    // and one of 8, 9, a or b in the second.
    EXPECT_EQ('4', uuid[14]) << uuid;                                          // Version
    EXPECT_NE(std::string::npos, std::string("89ab").find(uuid[19])) << uuid;  // Variant
    for (size_t j = 0; j < uuid.size(); j++)
    {
      // These four positions hold the hyphens, already checked by IsUuid.
      if (j != 8 && j != 13 && j != 18 && j != 23)
      {
        EXPECT_TRUE(IsLowerHexadecimal(uuid[j])) << uuid;
      }
    }
    seen.insert(uuid);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(ToolboxIdentifiers, IsUuidAndStartsWithUuid)
{
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  const struct
  {
    // IsUuid wants exactly 36 characters. StartsWithUuid also accepts a longer text, but only if
    // white space follows the UUID, so another letter or digit glued to it is refused.
    std::string text;
    bool isUuid;
    bool startsWithUuid;
  } cases[] = {
      {uuid, true, true},
      {"zzzzzzzz-ZZZZ-gggg-hhhh-yyyyyyyyyyyy", true, true},  // Any letter or digit
      {uuid.substr(1), false, false},
      {uuid + "0", false, false},
      {uuid + " and more", false, true},
      {uuid + "\tmore", false, true},
      {uuid + "\n", false, true},
      {uuid + "x", false, false},
      {"123e4567e-89b-12d3-a456-426614174000", false, false},  // Hyphen misplaced
      {"123e4567-e89b-12d3-a456_426614174000", false, false},
      {"123e4567-e89b-12d3-a456-42661417400 ", false, false},
      {"123e4567-e89b-12d3-a456-42661417400\xe9", false, false},
      {"", false, false},
      {std::string(36, '-'), false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.isUuid, Toolbox::IsUuid(c.text)) << "[" << c.text << "]";
    EXPECT_EQ(c.startsWithUuid, Toolbox::StartsWithUuid(c.text)) << "[" << c.text << "]";
  }
}

TEST(ToolboxIdentifiers, LargeHexadecimalToDecimal)
{
  const struct
  {
    // "10000000000000000" is 2^64 and the row of 32 digits is 2^128 - 1, so a conversion through a
    // 64-bit integer would fail here. Leading zeros are dropped, and an empty text counts as zero.
    const char* hex;
    const char* decimal;
  } cases[] = {
      {"", "0"},
      {"0", "0"},
      {"0000", "0"},
      {"ff", "255"},
      {"00ff", "255"},
      {"FfFf", "65535"},
      {"10", "16"},
      {"ffffffffffffffff", "18446744073709551615"},
      {"10000000000000000", "18446744073709551616"},
      {"ffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211455"},
      {"123e4567e89b12d3a456426614174000", "24249434048109030647017182301789831168"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.decimal, Toolbox::LargeHexadecimalToDecimal(c.hex)) << c.hex;
  }

  // Created only now, so that it holds just the lines of the four refusals below, one error each.
  // A prefix, a blank and a sign are all refused.
  LogCapture capture;
  for (const char* bad : {"fg", "0x10", " 1", "-1"})
  {
    try
    {
      Toolbox::LargeHexadecimalToDecimal(bad);
      ADD_FAILURE() << "accepted: " << bad;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
      EXPECT_EQ(std::string("Not an hexadecimal number"), e.GetDetails());
    }
  }
  const std::vector<std::string> errors = capture.GetErrorLines();
  ASSERT_EQ(4u, errors.size());
  EXPECT_EQ("Parameter out of range: Not an hexadecimal number", errors[0]);
}

TEST(ToolboxIdentifiers, GenerateDicomPrivateUniqueIdentifier)
{
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++)
  {
    const std::string uid = Toolbox::GenerateDicomPrivateUniqueIdentifier();
    ASSERT_TRUE(Toolbox::StartsWith(uid, "2.25.")) << uid;
    const std::string number = uid.substr(5);
    ASSERT_FALSE(number.empty());
    // A 128-bit number has at most 39 decimal digits, and with the 5 characters of "2.25." that
    // makes 44.
    EXPECT_LE(uid.size(), 44u);
    // A component of a DICOM identifier may not begin with a zero unless it is the single digit 0.
    EXPECT_TRUE(number == "0" || number[0] != '0') << uid;
    EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << uid;
    seen.insert(uid);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(ToolboxIdentifiers, ParseVersion)
{
  const struct
  {
    // Reading stops at the first part that does not fit, and the missing numbers become 0: "1.2.x"
    // gives 1, 2, 0. "12345" gives 1234, and the 5 left over is no dot, so nothing more is read. A
    // negative number makes the whole version fail, as does a text with no leading number.
    const char* version;
    bool accepted;
    unsigned int major, minor, revision;
  } cases[] = {
      {"1.12.4", true, 1, 12, 4},    {"1.12", true, 1, 12, 0},   {"2", true, 2, 0, 0},
      {"12345", true, 1234, 0, 0},  // Four characters a number
      {"1.2.3-beta", true, 1, 2, 3}, {"1.2.x", true, 1, 2, 0},   {" 3.4.5", true, 3, 4, 5},
      {"0.0.0", true, 0, 0, 0},      {"-1.2.3", false, 0, 0, 0}, {"1.-2", false, 0, 0, 0},
      {"1.2.-3", false, 0, 0, 0},    {"abc", false, 0, 0, 0},    {"", false, 0, 0, 0},
      {"mainline", false, 0, 0, 0},  {".1", false, 0, 0, 0},
  };
  for (const auto& c : cases)
  {
    // Three different markers, so that a refusal which writes even one output, or mixes them up,
    // is noticed.
    unsigned int major = 77, minor = 88, revision = 99;
    EXPECT_EQ(c.accepted, Toolbox::ParseVersion(major, minor, revision, c.version)) << c.version;
    if (c.accepted)
    {
      EXPECT_EQ(c.major, major) << c.version;
      EXPECT_EQ(c.minor, minor) << c.version;
      EXPECT_EQ(c.revision, revision) << c.version;
    }
    else
    {
      EXPECT_EQ(77u, major) << c.version;
      EXPECT_EQ(88u, minor) << c.version;
      EXPECT_EQ(99u, revision) << c.version;
    }
  }

  unsigned int a, b, c;
  // The variables are never read, because only the error code matters here.
  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([&] { Toolbox::ParseVersion(a, b, c, nullptr); }));
}

TEST(ToolboxIdentifiers, IsVersionAbove)
{
  const struct
  {
    // Despite the name, an equal version counts as above. Numbers are compared from the left, so 2
    // beats 1.99.99, and "1.12" stands for 1.12.0, which is below 1.12.1. "mainline" is above
    // everything and needs separate handling, as ParseVersion refuses it.
    const char* version;
    unsigned int major, minor, revision;
    bool expected;
  } cases[] = {
      {"mainline", 99, 99, 99, true}, {"1.12.4", 1, 12, 4, true},  {"1.12.3", 1, 12, 4, false},
      {"1.12.5", 1, 12, 4, true},     {"1.13.0", 1, 12, 4, true},  {"1.11.9", 1, 12, 4, false},
      {"2", 1, 99, 99, true},         {"0.99.99", 1, 0, 0, false}, {"1.12", 1, 12, 1, false},
      {"1.12", 1, 12, 0, true},       {"1.1.0", 1, 0, 0, true},    {"1.0.0", 1, 1, 0, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::IsVersionAbove(c.version, c.major, c.minor, c.revision))
        << c.version << " >= " << c.major << "." << c.minor << "." << c.revision;
  }

  EXPECT_EQ(ErrorCode_NullPointer, CodeOf([] { Toolbox::IsVersionAbove(nullptr, 1, 0, 0); }));

  LogCapture capture;
  // "Mainline" shows that the special name must be in lower case.
  for (const char* bad : {"abc", "Mainline", "-1.0.0", ""})
  {
    try
    {
      Toolbox::IsVersionAbove(bad, 1, 0, 0);
      ADD_FAILURE() << "accepted: " << bad;
    }
    catch (const MorvaneException& e)
    {
      EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
      EXPECT_EQ("Not a valid version: " + std::string(bad), e.GetDetails());
    }
  }
  const std::vector<std::string> errors = capture.GetErrorLines();
  ASSERT_EQ(4u, errors.size());
  EXPECT_EQ("Parameter out of range: Not a valid version: abc", errors[0]);
}

TEST(ToolboxIdentifiers, SubstituteVariables)
{
  // "EMPTY" separates a variable that is present but empty from one that is absent. The value of
  // "REF" looks like a reference itself, to show that replacement happens in one pass.
  const Dictionary dictionary = {{"A", "x"}, {"EMPTY", ""}, {"REF", "${A}"}, {"a", "lower"}};

  const struct
  {
    // A known name gives its value, an unknown one its default, or nothing if there is none. A
    // default may be bare or in either kind of quotes, which are removed. Text that forms no
    // complete reference is copied as it stands, without an error.
    const char* source;
    const char* expected;
  } cases[] = {
      {"${A}", "x"},
      {"[${A}]-[${A}]", "[x]-[x]"},
      {"${a}${A}", "lowerx"},  // Names are case-sensitive
      {"${B}", ""},
      {"${B:-y}", "y"},
      {"${B:-\"y\"}", "y"},
      {"${B:-'y'}", "y"},
      {"${A:-y}", "x"},
      {"${A:-\"y\"}", "x"},
      {"${A:-'y'}", "x"},
      {"${EMPTY:-y}", ""},  // Present, though empty
      {"${B:-}", ""},
      {"${B:-\"}\"}", "}"},  // A quoted default may hold a closing brace
      {"${B:-'a}b'}", "a}b"},
      {"${B:-\"it's\"}", "it's"},
      {"${B:-a b}", "a b"},
      {"${REF}", "${A}"},  // Inserted values are not searched again
      {"$", "$"},
      {"$A {A}", "$A {A}"},
      {"${A", "${A"},
      {"cost: $5 ${A}", "cost: $5 x"},
      {"no reference", "no reference"},
      {"", ""},
      {"${a:b}", "${a:b}"},              // Names hold no colon
      {"${B:-\"y\"z}", "${B:-\"y\"z}"},  // Text after a quoted default completes nothing
      {"${B:-\"y}", "${B:-\"y}"},
      {"${A}}", "x}"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, Toolbox::SubstituteVariables(c.source, dictionary)) << c.source;
  }

  // An empty name is the one fault that throws, with or without a default, and even when a valid
  // reference comes before it.
  for (const char* emptyName : {"${}", "${:-y}", "${:-\"y\"}", "${:-'y'}", "ok ${A} ${}"})
  {
    EXPECT_EQ(ErrorCode_InternalError,
              CodeOf([&] { Toolbox::SubstituteVariables(emptyName, dictionary); }))
        << emptyName;
  }
}

TEST(ToolboxIdentifiers, InitializeOpenSslLogsEachTime)
{
  LogCapture capture;
  // The second start must log again, so the message is not limited to once per process. Exactly
  // two lines are expected, so the shutdown between them adds none at this level.
  Toolbox::InitializeOpenSsl();
  Toolbox::FinalizeOpenSsl();
  Toolbox::InitializeOpenSsl();
  EXPECT_EQ((std::vector<std::string>{"OpenSSL is disabled", "OpenSSL is disabled"}),
            capture.GetInfoLines());
  EXPECT_TRUE(capture.GetErrorLines().empty());
}

}  // namespace Morvane
