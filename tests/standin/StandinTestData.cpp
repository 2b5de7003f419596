/*
 * Builds the fixtures that the tests share and removes them when the program ends. A temporary
 * root folder, the generated series and a host filled from them are each created on first request
 * and then reused. Each step pulls in the one before it: the shared host needs the series on disk,
 * and the series need the root. That first creation takes no lock, so it has to happen on one
 * thread.
 */
#include "tests/standin/StandinTestData.h"

#include "framework/core/Logging.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace StandinTests
{
namespace
{
std::string root_;
std::unique_ptr<std::vector<MorvaneFixtures::GeneratedSeries>> standardSet_;
std::unique_ptr<MorvaneStandin::Host> sharedHost_;

// mkdtemp replaces the X characters in place, hence the writable array. root_ is set after
// success, so a failed attempt leaves it empty and the next call tries again.
const std::string& GetRoot()
{
  if (root_.empty())
  {
    char pattern[] = "/tmp/standin-tests-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
    {
      throw std::runtime_error("Cannot create a temporary folder");
    }
    root_ = pattern;
  }
  return root_;
}

// Logging is set up once; the folder and the shared host go when the program ends.
class Environment : public ::testing::Environment
{
 public:
  void SetUp() override { Morvane::Logging::Initialize(); }

  void TearDown() override
  {
    // The host goes before the folder it imported from, and logging ends last so that it is still
    // available while the others are torn down. The error_code overload keeps a failed removal
    // from throwing.
    sharedHost_.reset();
    standardSet_.reset();
    if (!root_.empty())
    {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(root_, ignored);
    }
    Morvane::Logging::Finalize();
  }
};

::testing::Environment* const environment_ = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace

const std::vector<MorvaneFixtures::GeneratedSeries>& GetStandardSet()
{
  if (!standardSet_)
  {
    standardSet_.reset(new std::vector<MorvaneFixtures::GeneratedSeries>(
        MorvaneFixtures::WriteStandardSet(GetStandardFolder())));
  }
  return *standardSet_;
}

// Only the path is built here; the files appear when GetStandardSet is called.
const std::string& GetStandardFolder()
{
  static const std::string folder = GetRoot() + "/standard";
  return folder;
}

// The reference points into the shared set and stays valid until teardown. An unknown name throws,
// so a misspelt one fails the test at once.
const MorvaneFixtures::GeneratedSeries& GetSeries(const std::string& name)
{
  for (const MorvaneFixtures::GeneratedSeries& series : GetStandardSet())
  {
    if (series.description.name == name)
    {
      return series;
    }
  }
  throw std::invalid_argument("No standard series " + name);
}

MorvaneStandin::Host& GetSharedHost()
{
  if (!sharedHost_)
  {
    // Called for its side effect: the files must be on disk before ImportFolder reads them. The
    // host is shared, so what one test uploads is visible to later ones.
    GetStandardSet();
    sharedHost_.reset(new MorvaneStandin::Host(Json::Value(Json::objectValue)));
    sharedHost_->ImportFolder(GetStandardFolder());
  }
  return *sharedHost_;
}

std::string GetSeriesId(const MorvaneFixtures::GeneratedSeries& series)
{
  return MorvaneStandin::StoredInstance::ComputeSeriesId(series.studyInstanceUid,
                                                         series.seriesInstanceUid);
}

std::string GetInstanceId(const MorvaneFixtures::InstanceRecord& instance)
{
  return MorvaneStandin::StoredInstance::ComputeInstanceId(
      instance.studyInstanceUid, instance.seriesInstanceUid, instance.sopInstanceUid);
}

// An existing folder is kept with its contents, so two calls with the same name share one folder.
std::string MakeFolder(const std::string& name)
{
  const std::string folder = GetRoot() + "/" + name;
  boost::filesystem::create_directories(folder);
  return folder;
}

Json::Value ParseJson(const std::string& text)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value result;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &result, &errors))
  {
    // Records a failure without throwing and returns null, so the caller carries on. At most 200
    // characters of the text are quoted.
    ADD_FAILURE() << "Not JSON: " << errors << "\n" << text.substr(0, 200);
    return Json::nullValue;
  }
  return result;
}

std::string MakeSmallDicom(const std::string& studyUid, const std::string& seriesUid,
                           const std::string& sopUid)
{
  DcmFileFormat dicom;
  DcmDataset& dataset = *dicom.getDataset();
  dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  dataset.putAndInsertString(DCM_SOPInstanceUID, sopUid.c_str());
  dataset.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
  dataset.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
  dataset.putAndInsertString(DCM_PatientID, "SMALL");
  dataset.putAndInsertString(DCM_PatientName, "Small^File");
  dataset.insertEmptyElement(DCM_PatientBirthDate);
  dataset.putAndInsertString(DCM_Modality, "OT");
  dataset.putAndInsertUint16(DCM_Rows, 4);
  dataset.putAndInsertUint16(DCM_Columns, 8);
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
  dataset.putAndInsertUint16(DCM_BitsStored, 8);
  dataset.putAndInsertUint16(DCM_HighBit, 7);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  // 4 rows of 8 one-byte samples make 32 pixels. The ramp ends at 31 * 8 = 248, which still fits
  // in a byte.
  Uint8 pixels[32];
  for (int i = 0; i < 32; i++)
  {
    pixels[i] = static_cast<Uint8>(i * 8);
  }
  dataset.putAndInsertUint8Array(DCM_PixelData, pixels, sizeof(pixels));

  std::string result;
  char chunk[4096];
  DcmOutputBufferStream stream(chunk, sizeof(chunk));
  dicom.transferInit();
  OFCondition status;
  // DCMTK reports EC_StreamNotifyClient when the 4096-byte buffer is full. Each round empties it
  // into the result and resumes the same write, between one transferInit and one transferEnd. Any
  // other bad status ends the loop and throws below, so a partial file is not returned.
  do
  {
    status = dicom.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
    void* data;
    offile_off_t length;
    stream.flushBuffer(data, length);
    result.append(static_cast<const char*>(data), static_cast<size_t>(length));
  } while (status == EC_StreamNotifyClient);
  dicom.transferEnd();
  if (status.bad())
  {
    throw std::runtime_error(status.text());
  }
  return result;
}
}  // namespace StandinTests
