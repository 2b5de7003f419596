#pragma once

// What the stand-in host's tests share: the standard fixture series written once into a
// temporary folder, a host that imported them, and small helpers.

#include "standin/StandinHost.h"
#include "tests/fixtures/SlideFixtures.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace StandinTests
{
// The standard series and the folder they were written into (one subfolder per series).
const std::vector<MorvaneFixtures::GeneratedSeries>& GetStandardSet();
const std::string& GetStandardFolder();
const MorvaneFixtures::GeneratedSeries& GetSeries(const std::string& name);

// A host that imported the standard folder, shared by the tests that only read it.
MorvaneStandin::Host& GetSharedHost();

// The identifiers the host gives, computed from the UIDs the generator reports.
std::string GetSeriesId(const MorvaneFixtures::GeneratedSeries& series);
std::string GetInstanceId(const MorvaneFixtures::InstanceRecord& instance);

// A new empty folder below the test program's temporary folder.
std::string MakeFolder(const std::string& name);

// Parses JSON; a text that is not JSON fails the calling test and gives null.
Json::Value ParseJson(const std::string& text);

// A small DICOM file made with DCMTK: one 8 x 4 grey frame, the given UIDs, and an empty
// Patient's Birth Date.
std::string MakeSmallDicom(const std::string& studyUid, const std::string& seriesUid,
                           const std::string& sopUid);
}  // namespace StandinTests
