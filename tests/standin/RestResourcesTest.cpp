#include "standin/RestResources.h"

#include "framework/images/JpegReader.h"
#include "framework/images/PngReader.h"
#include "tests/standin/StandinTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using MorvaneStandin::HttpAnswer;
using MorvaneStandin::StoredInstance;
using StandinTests::GetSeries;
using StandinTests::GetSharedHost;
using StandinTests::ParseJson;

namespace
{
// Header names are given in lower case, as in the preview test's "accept".
HttpAnswer Get(const std::string& uri, const MorvaneStandin::HttpHeaders& headers = {})
{
  return GetSharedHost().Handle(Morvane::HttpMethod_Get, uri, headers);
}

// Uses EXPECT rather than ASSERT because Google Test's fatal assertions need a function that
// returns void. After a failed check the body is therefore still parsed and returned.
Json::Value GetJson(const std::string& uri)
{
  HttpAnswer answer = Get(uri);
  EXPECT_EQ(200, answer.status) << uri << "\n" << answer.body;
  EXPECT_EQ("application/json", answer.contentType) << uri;
  return ParseJson(answer.body);
}

// Returned as a set so that a whole answer can be compared at once: a missing member and an
// unexpected one both fail.
std::set<std::string> MemberNames(const Json::Value& value)
{
  std::vector<std::string> names = value.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

TEST(RestResources, SeriesListsItsInstancesAndMainTags)
{
  const Json::Value all = GetJson("/series");
  // Holds only while the shared host contains the standard set and nothing else, so a test that
  // stored another series there would break this count.
  ASSERT_EQ(StandinTests::GetStandardSet().size(), all.size());

  for (const MorvaneFixtures::GeneratedSeries& series : StandinTests::GetStandardSet())
  {
    SCOPED_TRACE(series.description.name);
    const std::string id = StandinTests::GetSeriesId(series);
    const Json::Value answer = GetJson("/series/" + id);

    EXPECT_EQ((std::set<std::string>{"ID", "Type", "MainDicomTags", "ParentStudy", "Instances"}),
              MemberNames(answer));
    EXPECT_EQ(id, answer["ID"].asString());
    EXPECT_EQ("Series", answer["Type"].asString());
    EXPECT_EQ(StoredInstance::ComputeStudyId(series.studyInstanceUid),
              answer["ParentStudy"].asString());

    // A reference into answer, which must outlive it; both end with the loop's iteration.
    const Json::Value& tags = answer["MainDicomTags"];
    // Whole-slide series are expected to have the modality SM, and the other kinds OT.
    const bool wsi = series.description.kind == MorvaneFixtures::SeriesKind::WholeSlide;
    EXPECT_EQ(wsi ? "SM" : "OT", tags["Modality"].asString());
    EXPECT_EQ(series.seriesInstanceUid, tags["SeriesInstanceUID"].asString());
    EXPECT_FALSE(tags["SeriesDescription"].asString().empty());

    std::set<std::string> expected, listed;
    for (const MorvaneFixtures::InstanceRecord& instance : series.instances)
    {
      expected.insert(StandinTests::GetInstanceId(instance));
    }
    for (const Json::Value& instance : answer["Instances"])
    {
      listed.insert(instance.asString());
    }
    // Compared as sets, since the order in which a series lists its instances is not part of this
    // check.
    EXPECT_EQ(expected, listed);
  }
}

TEST(RestResources, StudyOfASeriesCarriesThePatient)
{
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("jpeg-ybr-full");
  // Starts from the series, so the study is found through its child and its identifier is then
  // checked against the one computed from the study's UID.
  const Json::Value study = GetJson("/series/" + StandinTests::GetSeriesId(series) + "/study");

  EXPECT_EQ("Study", study["Type"].asString());
  EXPECT_EQ(StoredInstance::ComputeStudyId(series.studyInstanceUid), study["ID"].asString());
  EXPECT_EQ(series.description.studyDate, study["MainDicomTags"]["StudyDate"].asString());
  EXPECT_EQ(series.description.studyDescription,
            study["MainDicomTags"]["StudyDescription"].asString());
  EXPECT_EQ(series.description.patientId, study["PatientMainDicomTags"]["PatientID"].asString());
  EXPECT_EQ(StoredInstance::ComputePatientId(series.description.patientId),
            study["ParentPatient"].asString());

  // Every standard series lies in this one study.
  EXPECT_EQ(StandinTests::GetStandardSet().size(), study["Series"].size());
  // Follows the identifier given by the study's answer, which shows that ParentPatient can be used
  // in a URI as it stands.
  const Json::Value patient = GetJson("/patients/" + study["ParentPatient"].asString());
  EXPECT_EQ(1u, patient["Studies"].size());
}

TEST(RestResources, OrderedSlicesFollowInstanceNumbersWithFrameCounts)
{
  // Stored in the reverse order of their instance numbers.
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("not-wsi");
  // Pointers spare copying the records with their file bytes. They stay valid because
  // series.instances is not changed during the test.
  std::vector<const MorvaneFixtures::InstanceRecord*> sorted;
  for (const auto& instance : series.instances)
  {
    sorted.push_back(&instance);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](auto a, auto b) { return a->instanceNumber < b->instanceNumber; });
  // A separate host lets the test choose the order of storage. Storing from the highest instance
  // number down means that an answer in order of arrival would come out reversed and fail.
  MorvaneStandin::Host host(Json::Value(Json::objectValue));
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
  {
    host.StoreInstance((*it)->bytes);
  }

  const std::string uri = "/series/" + StandinTests::GetSeriesId(series) + "/ordered-slices";
  const Json::Value slices =
      ParseJson(host.Handle(Morvane::HttpMethod_Get, uri).body)["SlicesShort"];
  ASSERT_EQ(sorted.size(), slices.size());
  for (Json::Value::ArrayIndex i = 0; i < slices.size(); i++)
  {
    // Each entry is a triple of instance identifier, 0 and number of frames. Its size is asserted
    // first because the checks below index into it.
    ASSERT_EQ(3u, slices[i].size());
    EXPECT_EQ(StandinTests::GetInstanceId(*sorted[i]), slices[i][0].asString());
    EXPECT_EQ(0, slices[i][1].asInt());
    EXPECT_EQ(sorted[i]->frameCount, slices[i][2].asUInt());
  }
}

TEST(RestResources, TagsInTheirThreeForms)
{
  const MorvaneFixtures::GeneratedSeries& series = GetSeries("jpeg-sparse");
  const MorvaneFixtures::InstanceRecord& record = series.instances[0];
  // The positions compared below are read from the per-frame groups, so the test first makes sure
  // that the fixture it picked is a sparse one.
  ASSERT_TRUE(record.sparse);
  const std::string base = "/instances/" + StandinTests::GetInstanceId(record);

  const Json::Value full = GetJson(base + "/tags");
  EXPECT_EQ("Columns", full["0028,0011"]["Name"].asString());
  EXPECT_EQ("String", full["0028,0011"]["Type"].asString());
  // Numbers come as strings too: Columns is an unsigned integer in DICOM, yet its Value is the
  // decimal text of the width.
  EXPECT_EQ(std::to_string(record.tileWidth), full["0028,0011"]["Value"].asString());
  EXPECT_EQ(record.imageType, full["0008,0008"]["Value"].asString());
  EXPECT_EQ(record.sopClassUid, full["0008,0016"]["Value"].asString());
  // Pixel data is announced by its type with a null Value, so the tags answer does not carry the
  // image bytes.
  EXPECT_EQ("Binary", full["7fe0,0010"]["Type"].asString());
  EXPECT_TRUE(full["7fe0,0010"]["Value"].isNull());

  const Json::Value& frames = full["5200,9230"];
  ASSERT_EQ("Sequence", frames["Type"].asString());
  // One item per frame: the index in this array is the position of the frame within the instance.
  ASSERT_EQ(record.frameCount, frames["Value"].size());
  // In the full form each sequence wraps its items in Value, so the path alternates between a tag,
  // Value and an item index: first frame, its 0048,021a sequence, the first item, then the
  // 0048,021e element.
  const Json::Value& position = frames["Value"][0]["0048,021a"]["Value"][0]["0048,021e"];
  EXPECT_EQ("String", position["Type"].asString());

  // The short form keeps the numeric tags as keys but drops the Name, Type and Value wrapper. An
  // element is its bare value and a sequence is a plain array, so the path to the same position
  // has no Value steps.
  const Json::Value shortForm = GetJson(base + "/tags?short");
  EXPECT_EQ(std::to_string(record.tileWidth), shortForm["0028,0011"].asString());
  EXPECT_EQ(position["Value"].asString(),
            shortForm["5200,9230"][0]["0048,021a"][0]["0048,021e"].asString());
  EXPECT_TRUE(shortForm["7fe0,0010"].isNull());

  // The simplified form has the same bare values as the short one, keyed by the names of the
  // elements instead of their numbers.
  const Json::Value simplified = GetJson(base + "/tags?simplify");
  EXPECT_EQ(record.sopClassUid, simplified["SOPClassUID"].asString());
  EXPECT_EQ(record.sopInstanceUid, simplified["SOPInstanceUID"].asString());
  EXPECT_EQ(position["Value"].asString(),
            simplified["PerFrameFunctionalGroupsSequence"][0]["PlanePositionSlideSequence"][0]
                      ["ColumnPositionInTotalImagePixelMatrix"]
                          .asString());

  // The header answer covers the file meta information, group 0002, in the full form. Columns
  // belongs to the data set, so its absence shows that the two are kept apart.
  const Json::Value header = GetJson(base + "/header");
  EXPECT_EQ(record.transferSyntaxUid, header["0002,0010"]["Value"].asString());
  EXPECT_EQ("TransferSyntaxUID", header["0002,0010"]["Name"].asString());
  EXPECT_FALSE(header.isMember("0028,0011"));
}

TEST(RestResources, EmptyValuesAreNull)
{
  MorvaneStandin::Host host(Json::Value(Json::objectValue));
  const MorvaneStandin::StoreStatus status =
      host.StoreInstance(StandinTests::MakeSmallDicom("1.2.3", "1.2.3.4", "1.2.3.4.5"));
  HttpAnswer answer =
      host.Handle(Morvane::HttpMethod_Get, "/instances/" + status.instance + "/tags");
  const Json::Value tags = ParseJson(answer.body);
  // The type is what proves that the element is listed: JsonCpp also gives null for a member that
  // is absent, so a null Value alone would not tell an empty element from a missing one.
  EXPECT_EQ("Null", tags["0010,0030"]["Type"].asString());
  EXPECT_TRUE(tags["0010,0030"]["Value"].isNull());
  EXPECT_TRUE(ParseJson(host.Handle(Morvane::HttpMethod_Get,
                                    "/instances/" + status.instance + "/tags?simplify")
                            .body)["PatientBirthDate"]
                  .isNull());
}

TEST(RestResources, RawFramesAreTheStoredBytes)
{
  for (const MorvaneFixtures::GeneratedSeries& series : StandinTests::GetStandardSet())
  {
    SCOPED_TRACE(series.description.name);
    // Takes one tile in three to limit the number of requests: with 8 tiles, those at 0, 3 and 6.
    // The first tile is included whatever the count.
    for (size_t t = 0; t < series.tiles.size(); t += 3)
    {
      // tile.instance is an index into series.instances, while tile.frame goes into the URI
      // unchanged as the frame's number within that instance.
      const MorvaneFixtures::TileRecord& tile = series.tiles[t];
      HttpAnswer answer =
          Get("/instances/" + StandinTests::GetInstanceId(series.instances[tile.instance]) +
              "/frames/" + std::to_string(tile.frame) + "/raw");
      ASSERT_EQ(200, answer.status);
      // Compared inside EXPECT_TRUE so that a mismatch prints the tile's index instead of two
      // binary bodies.
      EXPECT_TRUE(answer.body == tile.stored) << "tile " << t;
    }
  }
}

// A preview is a rendering of the frame: for frames stored without loss its PNG holds the
// generator's pixels exactly; as JPEG, lossy frames still carry their readable label.
TEST(RestResources, PreviewsRenderTheFrame)
{
  struct Case
  {
    const char* series;
    bool exact;
  };
  // Only the exact cases have their pixels compared. The flag belongs to the series and not to the
  // codec: j2k-grey must match exactly while j2k-rgb need not.
  const Case cases[] = {{"raw-rgb", true},         {"raw-grey-sparse", true}, {"j2k-grey", true},
                        {"jpeg-ybr-full", false},  {"jpeg-rgb-full", false},  {"j2k-rgb", false},
                        {"jpeg-fragments", false}, {"not-wsi", true}};

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.series);
    const MorvaneFixtures::GeneratedSeries& series = GetSeries(c.series);
    // The last frame of a pyramid level (thumbnails carry no label), or of a plain instance.
    const MorvaneFixtures::TileRecord* last = nullptr;
    // Goes through all the tiles and lets later matches replace earlier ones, so last ends on the
    // final tile with a suitable role. It stays null if the series has none, which the assertion
    // below catches before the pointer is used.
    for (const MorvaneFixtures::TileRecord& tile : series.tiles)
    {
      const MorvaneFixtures::InstanceRole role = series.instances[tile.instance].role;
      if (role == MorvaneFixtures::InstanceRole::Level ||
          role == MorvaneFixtures::InstanceRole::Plain)
      {
        last = &tile;
      }
    }
    ASSERT_NE(nullptr, last);
    const MorvaneFixtures::TileRecord& tile = *last;
    const MorvaneFixtures::InstanceRecord& record = series.instances[tile.instance];
    const std::string uri = "/instances/" + StandinTests::GetInstanceId(record) + "/frames/" +
                            std::to_string(tile.frame) + "/preview";
    const unsigned channels = record.samplesPerPixel;

    // Without an Accept header the preview comes as PNG, which is lossless and so allows the exact
    // comparison.
    HttpAnswer png = Get(uri);
    ASSERT_EQ(200, png.status) << png.body;
    EXPECT_EQ("image/png", png.contentType);
    Morvane::PngReader decoded;
    decoded.ReadFromMemory(png.body);
    // The dimensions and the format must be asserted before the pixels, because the comparison
    // takes its row count from the decoded image and its row length from the record.
    ASSERT_EQ(record.tileWidth, decoded.GetWidth());
    ASSERT_EQ(record.tileHeight, decoded.GetHeight());
    ASSERT_EQ(channels == 3 ? Morvane::PixelFormat_RGB24 : Morvane::PixelFormat_Grayscale8,
              decoded.GetFormat());
    if (c.exact)
    {
      for (unsigned y = 0; y < decoded.GetHeight(); y++)
      {
        // Compares row by row because the decoded image may pad its rows, while the generator's
        // pixels are packed. Row y starts at y * width * channels there: with a width of 256 and 3
        // channels, row 2 starts at byte 1536.
        ASSERT_EQ(
            0, memcmp(decoded.GetConstRow(y), tile.pixels.data() + y * record.tileWidth * channels,
                      record.tileWidth * channels))
            << "row " << y;
      }
    }

    // WebP is listed first and without a lower weight, yet the answer is JPEG: the host passes
    // over the type it does not offer and takes the next one it does.
    HttpAnswer jpeg = Get(uri, {{"accept", "image/webp,image/jpeg;q=0.9"}});
    ASSERT_EQ(200, jpeg.status);
    EXPECT_EQ("image/jpeg", jpeg.contentType);
    Morvane::JpegReader lossy;
    lossy.ReadFromMemory(jpeg.body);
    MorvaneFixtures::TileLabel label;
    // Only whole-slide tiles are checked for a label. For the plain series, decoding the JPEG
    // without an error is all that is asked.
    if (series.description.kind == MorvaneFixtures::SeriesKind::WholeSlide)
    {
      // The pitch is passed along with the width because decoded rows may be longer than their
      // pixels.
      ASSERT_TRUE(MorvaneFixtures::ReadTileLabel(label, lossy.GetConstBuffer(), lossy.GetWidth(),
                                                 lossy.GetHeight(), lossy.GetPitch(), channels));
      // The label names the tile's level, column and row, so a preview of the wrong frame fails
      // even though lossy pixels cannot be compared exactly.
      EXPECT_EQ((MorvaneFixtures::TileLabel{tile.level, tile.column, tile.row}), label);
    }
  }
}

TEST(RestResources, MetadataEntriesAreKeptPerInstance)
{
  // This test writes, so it needs its own host: an entry left in the shared one could be seen by
  // other tests.
  MorvaneStandin::Host host(Json::Value(Json::objectValue));
  const std::string a =
      host.StoreInstance(StandinTests::MakeSmallDicom("1.2", "1.2.3", "1.2.3.1")).instance;
  // Shares its study and series UIDs with the first instance and differs only in the last one. An
  // entry kept per series would thus show up here as well.
  const std::string b =
      host.StoreInstance(StandinTests::MakeSmallDicom("1.2", "1.2.3", "1.2.3.2")).instance;
  auto call =
      [&](Morvane::HttpMethod method, const std::string& instance, const std::string& body = "")
  { return host.Handle(method, "/instances/" + instance + "/metadata/4201", {}, body); };

  // The calls below depend on their order. They take one entry from absent to written, replaced
  // and deleted, and each GET checks the state left by the call before it.
  EXPECT_EQ(404, call(Morvane::HttpMethod_Get, a).status);
  EXPECT_EQ(Morvane::ErrorCode_UnknownResource, call(Morvane::HttpMethod_Get, a).errorCode);
  EXPECT_EQ(200, call(Morvane::HttpMethod_Put, a, "{\"Frames\":[]}").status);
  EXPECT_EQ("{\"Frames\":[]}", call(Morvane::HttpMethod_Get, a).body);
  // The entry was written for a only, so b must still have none.
  EXPECT_EQ(404, call(Morvane::HttpMethod_Get, b).status);
  EXPECT_EQ(200, call(Morvane::HttpMethod_Put, a, "second").status);
  EXPECT_EQ("second", call(Morvane::HttpMethod_Get, a).body);
  EXPECT_EQ(200, call(Morvane::HttpMethod_Delete, a).status);
  EXPECT_EQ(404, call(Morvane::HttpMethod_Get, a).status);
  // Deleting an entry that is already gone is an error, not a silent success.
  EXPECT_EQ(404, call(Morvane::HttpMethod_Delete, a).status);

  HttpAnswer post = call(Morvane::HttpMethod_Post, a);
  EXPECT_EQ(405, post.status);
  ASSERT_EQ(1u, post.headers.size());
  // With exactly one header in the answer, its value can be read by position: it lists the methods
  // that this URI accepts.
  EXPECT_EQ("GET,PUT,DELETE", post.headers[0].second);
}

TEST(RestResources, FileIsTheStoredFile)
{
  const MorvaneFixtures::InstanceRecord& record = GetSeries("j2k-rgb").instances[0];
  HttpAnswer answer = Get("/instances/" + StandinTests::GetInstanceId(record) + "/file");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("application/dicom", answer.contentType);
  // The stored bytes come back unchanged, with no new encoding of the DICOM file.
  EXPECT_TRUE(answer.body == record.bytes);
}

TEST(RestResources, MissingAndMalformedRequestsAreClientErrors)
{
  const std::string instance =
      "/instances/" + StandinTests::GetInstanceId(GetSeries("raw-rgb").instances[0]);
  struct Case
  {
    std::string uri;
    int status;
    Morvane::ErrorCode code;
  };
  // A URI that cannot be parsed gives 400: a bad percent escape, an encoded zero byte, or no
  // leading slash. One that parses but leads to nothing gives 404, and this includes frame numbers
  // that are negative, not numeric or past the end.
  const Case cases[] = {
      {"/series/0000", 404, Morvane::ErrorCode_UnknownResource},
      {"/patients/0000", 404, Morvane::ErrorCode_UnknownResource},
      {"/series/0000/study", 404, Morvane::ErrorCode_UnknownResource},
      {"/series/0000/ordered-slices", 404, Morvane::ErrorCode_UnknownResource},
      {"/instances/0000/tags", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/frames/100000/raw", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/frames/100000/preview", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/frames/-1/raw", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/frames/x/raw", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/frames/0/other", 404, Morvane::ErrorCode_UnknownResource},
      {instance + "/unknown", 404, Morvane::ErrorCode_UnknownResource},
      {"/nothing/here", 404, Morvane::ErrorCode_UnknownResource},
      {"/series//x", 404, Morvane::ErrorCode_UnknownResource},
      {"/app/missing.js", 404, Morvane::ErrorCode_UnknownResource},
      {"/series/%zz", 400, Morvane::ErrorCode_UriSyntax},
      {"/series/%00", 400, Morvane::ErrorCode_UriSyntax},
      {"series", 400, Morvane::ErrorCode_UriSyntax},
      {"", 400, Morvane::ErrorCode_UriSyntax},
  };

  for (const Case& c : cases)
  {
    HttpAnswer answer = Get(c.uri);
    EXPECT_EQ(c.status, answer.status) << c.uri;
    EXPECT_EQ(c.code, answer.errorCode) << c.uri;
    // Errors have a JSON body that repeats the status and the code as numbers, so a client can
    // read both without the HTTP head.
    const Json::Value error = ParseJson(answer.body);
    EXPECT_EQ(static_cast<int>(c.code), error["ErrorCode"].asInt()) << c.uri;
    EXPECT_EQ(c.status, error["HttpStatus"].asInt()) << c.uri;
  }

  // The path exists but not for this method, which gives 405 instead of 404. Both requests must be
  // refused, since they address the host that other tests read.
  EXPECT_EQ(405, GetSharedHost().Handle(Morvane::HttpMethod_Delete, "/series").status);
  EXPECT_EQ(405, GetSharedHost().Handle(Morvane::HttpMethod_Put, instance + "/tags").status);
}

TEST(RestResources, RawFrameUrisAreParsedStrictly)
{
  struct Case
  {
    const char* uri;
    bool valid;
    const char* instance;
    unsigned frame;
  };
  // The frame is read as decimal digits, so 007 is 7 and 1x is refused as a whole instead of being
  // read as 1. The instance must be one non-empty segment: an encoded slash is not decoded but
  // refused, and so is a query, wherever it stands.
  const Case cases[] = {{"/instances/ab-cd/frames/12/raw", true, "ab-cd", 12},
                        {"/instances/ab/frames/007/raw", true, "ab", 7},
                        {"/instances/ab/frames//raw", false, "", 0},
                        {"/instances/ab/frames/1x/raw", false, "", 0},
                        {"/instances//frames/1/raw", false, "", 0},
                        {"/instances/a/b/frames/1/raw", false, "", 0},
                        {"/instances/a%2Fb/frames/1/raw", false, "", 0},
                        {"/instances/a?b/frames/1/raw", false, "", 0},
                        {"/instances/ab/frames/1/raw?x", false, "", 0},
                        {"/instances/ab/frames/1/preview", false, "", 0},
                        {"/series/ab/frames/1/raw", false, "", 0}};
  for (const Case& c : cases)
  {
    std::string instance;
    unsigned frame = 0;
    EXPECT_EQ(c.valid, MorvaneStandin::RestResources::ParseRawFrameUri(instance, frame, c.uri))
        << c.uri;
    // The outputs are compared only after a successful parse; the empty instance and the zero in
    // the other rows are fillers.
    if (c.valid)
    {
      EXPECT_EQ(c.instance, instance);
      EXPECT_EQ(c.frame, frame);
    }
  }
}
}  // namespace
