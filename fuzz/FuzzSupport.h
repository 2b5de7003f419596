#pragma once

// What the fuzz targets share: quiet logging, the splitting of one input into text fields, a
// full read of a decoded image, and the stand-in hosts that the route targets drive.

#include "framework/images/ImageAccessor.h"
#include "standin/StandinHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MorvaneFuzz
{
// Sends every log line of this process (the framework's and the stand-in's) to a null
// stream: the fuzzer's own output stays readable and each run stays fast. Idempotent.
void SilenceLogging();

// Reports a broken promise of the code under test, with the input that showed it, and
// aborts so that the fuzzer keeps that input.
[[noreturn]] void FailOnInput(const char* what, const std::string& input);

// The input cut at every '\n' (empty fields kept); at most maxFields fields, the last one
// holding the rest of the input, newlines included.
std::vector<std::string> SplitFields(const uint8_t* data, size_t size, size_t maxFields);

// False when the bytes hold a JPEG frame header, a PNG image header or a JPEG 2000 image
// header that declares more than about 4 million samples. The readers accept any image whose
// pixels fit in 4 GB, which is more than a fuzzing process may hold, so the targets that
// decode skip such inputs. The search is loose (any marker anywhere counts): it may skip an
// input too many, never lets a large one through.
bool FitsDecodeBudget(const uint8_t* data, size_t size);

// Reads every byte of every row of a decoded image, so that AddressSanitizer sees a view
// whose rows do not lie in its buffer; aborts when the view contradicts its own geometry
// (a pitch narrower than a row).
void ReadWholeImage(const Morvane::ImageAccessor& image);

// The series that the route targets serve, all small: JPEG in full and sparse tilings,
// lossless JPEG 2000 grey, uncompressed RGB.
struct FuzzSeries
{
  std::string name;
  std::string seriesId;  // the host's identifier
  std::vector<std::string> instanceIds;
};

// A stand-in host with the whole-slide plugin loaded and the series above stored. Built once
// on first use and kept for the life of the process.
class PluginHost
{
 public:
  static PluginHost& Get();

  MorvaneStandin::Host& GetHost() { return *host_; }

  const std::vector<FuzzSeries>& GetSeries() const { return series_; }

  // The series picked by one input byte.
  const FuzzSeries& PickSeries(uint8_t selector) const
  {
    return series_[selector % series_.size()];
  }

 private:
  PluginHost();

  std::unique_ptr<MorvaneStandin::Host> host_;
  std::vector<FuzzSeries> series_;
};

// The bytes of the DICOM files of the series above, in the order of GetSeries().
const std::vector<std::vector<std::string>>& GetSeriesFiles();

// A host configuration that binds nothing and loads nothing by itself.
Json::Value MakeHostConfiguration();

// Path of the built plugin library.
const char* GetPluginPath();
}  // namespace MorvaneFuzz
