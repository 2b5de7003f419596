/*
 * Exercises the choice of a handler from an HTTP Accept header. MIME types are registered with a
 * handler each, then Apply reads the header, calls at most one handler and tells whether it called
 * one. The fixture registers two recording handlers, and Winner turns their counters into the name
 * of the one called. The counters add up across calls, so a test has to reset a handler before it
 * judges another header.
 */
#include "framework/http/HttpContentNegociation.h"
#include "tests/common/TestSupport.h"
#include "tests/framework/core/LogCapture.h"

#include <gtest/gtest.h>

using Morvane::HttpContentNegociation;
using MorvaneTests::CatchMorvane;

namespace
{
typedef std::map<std::string, std::string> Parameters;

// Records each call of one registered type.
class RecordingHandler : public HttpContentNegociation::IHandler
{
 public:
  // Keeps the arguments of the latest call only, while the counter goes on growing.
  void Handle(const std::string& type, const std::string& subtype,
              const Parameters& parameters) override
  {
    calls_++;
    type_ = type;
    subtype_ = subtype;
    parameters_ = parameters;
  }

  int calls_ = 0;
  std::string type_;
  std::string subtype_;
  Parameters parameters_;
};

// PNG registered first, then JPEG.
class Negotiation : public testing::Test
{
 protected:
  Negotiation()
  {
    // The negotiation refers to the handler instead of copying it, which is why the tests can read
    // the counters from the members. PNG comes first because the order of registration settles
    // ties.
    negotiation_.Register("image/png", png_);
    negotiation_.Register("image/jpeg", jpeg_);
  }

  // "png", "jpeg" or "" (nothing called); fails when more than one handler
  // ran.
  std::string Winner(const std::string& accept)
  {
    const bool found = negotiation_.Apply(accept);
    EXPECT_LE(png_.calls_ + jpeg_.calls_, 1);
    // The returned flag must agree with the counters: true exactly when one handler ran.
    EXPECT_EQ(found, png_.calls_ + jpeg_.calls_ == 1);
    return png_.calls_ == 1 ? "png" : (jpeg_.calls_ == 1 ? "jpeg" : "");
  }

  HttpContentNegociation negotiation_;
  RecordingHandler png_;
  RecordingHandler jpeg_;
};
}  // namespace

TEST_F(Negotiation, RanksByLevelThenQualityThenOrder)
{
  struct Case
  {
    const char* accept;
    const char* winner;
    Parameters parameters;
  };
  // An item naming the exact type wins over a wildcard whatever its quality, then the higher
  // quality wins, then the earlier item. The handler receives the parameters of the winning item,
  // with spaces and double quotes stripped, and a bare name such as flag gets an empty value.
  const Case cases[] = {
      {"image/jpeg;q=0.5, image/png;q=0.9", "png", {{"q", "0.9"}}},
      {"image/png;q=0.9, image/jpeg;q=0.9", "png", {{"q", "0.9"}}},  // tie: earlier item
      {"image/jpeg;q=0.9, image/png;q=0.9", "jpeg", {{"q", "0.9"}}},
      {"image/*;q=0.8, image/jpeg", "jpeg", {}},             // level beats quality
      {"image/*, image/jpeg;q=0", "jpeg", {{"q", "0"}}},     // q=0 ranks, not refuses
      {"*/*;q=0.1, text/html", "png", {{"q", "0.1"}}},       // only the catch-all fits
      {"image/*", "png", {}},                                // tie: registration order
      {"*/jpeg, image/jpeg;q=0.2", "jpeg", {{"q", "0.2"}}},  // "*/jpeg" matches nothing
      {" image/jpeg ; q = \"0.5\" ; level=1", "jpeg", {{"q", "0.5"}, {"level", "1"}}},
      {"image/png;x=1;x=2;flag", "png", {{"x", "2"}, {"flag", ""}}},  // later value kept
  };
  for (const Case& c : cases)
  {
    // Assigning a fresh handler resets the record in place, so the registration made by the
    // fixture still points to it.
    png_ = RecordingHandler();
    jpeg_ = RecordingHandler();
    EXPECT_EQ(c.winner, Winner(c.accept)) << c.accept;
    const RecordingHandler& winner = png_.calls_ == 1 ? png_ : jpeg_;
    EXPECT_EQ(c.parameters, winner.parameters_) << c.accept;
    EXPECT_EQ("image", winner.type_);  // the registered type, never "*"
    EXPECT_EQ(c.winner, winner.subtype_);
  }
}

TEST_F(Negotiation, RefusesWhatNothingRegisteredMatches)
{
  // Types are compared case sensitively, and a wildcard before a concrete subtype matches nothing.
  // Malformed or empty items are passed over without an exception.
  for (const char* accept : {"", "text/plain", "IMAGE/PNG", "image", "*/png", ",,"})
  {
    png_ = RecordingHandler();
    jpeg_ = RecordingHandler();
    EXPECT_EQ("", Winner(accept)) << accept;
  }
}

TEST_F(Negotiation, HeaderMapWithoutAcceptMeansAnything)
{
  EXPECT_TRUE(negotiation_.Apply(Parameters{{"host", "x"}}));
  EXPECT_EQ(1, png_.calls_);
  EXPECT_EQ("png", png_.subtype_);

  png_ = RecordingHandler();
  EXPECT_TRUE(negotiation_.Apply(Parameters{{"accept", "image/jpeg"}}));
  EXPECT_EQ(1, jpeg_.calls_);
  EXPECT_EQ(0, png_.calls_);

  // Keys are expected in lower case: another spelling is not the header.
  jpeg_ = RecordingHandler();
  EXPECT_TRUE(negotiation_.Apply(Parameters{{"Accept", "image/jpeg"}}));
  EXPECT_EQ(1, png_.calls_);

  png_ = RecordingHandler();
  // A header that is present but empty accepts nothing, in contrast to a missing one, which
  // accepts anything.
  EXPECT_FALSE(negotiation_.Apply(Parameters{{"accept", ""}}));
  EXPECT_EQ(0, png_.calls_ + jpeg_.calls_);
}

TEST_F(Negotiation, RefusesQualitiesThatAreNotNumbersFromZeroToOne)
{
  // NaN needs its own refusal, since comparing it with 0 and with 1 both give false. In "0.5x" the
  // number is valid but the text after it is not.
  for (const char* q : {"1.5", "-0.1", "abc", "nan", "NaN", "-nan", "inf", "0.5x", ""})
  {
    png_ = RecordingHandler();
    // A new capture for each value, so that the single line counted below belongs to this one.
    Morvane::LogCapture log;
    const std::string accept = std::string("image/png;q=") + q;
    Morvane::MorvaneException e = CatchMorvane([&] { negotiation_.Apply(accept); });
    EXPECT_EQ(Morvane::ErrorCode_BadRequest, e.GetErrorCode()) << q;
    EXPECT_EQ(std::string("Quality parameter out of range in a HTTP request (must be between 0 "
                          "and 1): ") +
                  q,
              e.GetDetails());
    EXPECT_EQ(1u, log.GetErrorLines().size()) << q;
    EXPECT_EQ(0, png_.calls_ + jpeg_.calls_);
  }

  // A lone double quote reads as an empty quality, which is no number.
  Morvane::LogCapture log;
  EXPECT_EQ(Morvane::ErrorCode_BadRequest,
            CatchMorvane([&] { negotiation_.Apply("image/png;q=\""); }).GetErrorCode());

  // A faulty quality on an item that matches nothing is never read.
  EXPECT_EQ("", Winner("text/html;q=nan, application/json;q=7"));

  // Both bounds are included, and exponents are read: 5e-1 is 0.5.
  for (const char* q : {"0", "1", "0.001", "1.0", "5e-1"})
  {
    png_ = RecordingHandler();
    EXPECT_EQ("png", Winner(std::string("image/png;q=") + q)) << q;
  }
}

TEST(HttpContentNegociation, RegisterRefusesAnythingButAConcreteType)
{
  HttpContentNegociation negotiation;
  RecordingHandler handler;
  // Wildcards are meant for the Accept header only; a registered type needs both parts to be
  // concrete.
  for (const char* mime : {"image", "*/png", "image/*", "*/*", ""})
  {
    EXPECT_EQ(Morvane::ErrorCode_ParameterOutOfRange,
              CatchMorvane([&] { negotiation.Register(mime, handler); }).GetErrorCode())
        << mime;
  }
  EXPECT_FALSE(negotiation.Apply("*/*"));  // nothing was registered

  negotiation.Register(" text / plain ", handler);  // parts are stripped
  EXPECT_TRUE(negotiation.Apply("text/plain"));
  EXPECT_EQ("plain", handler.subtype_);
}
