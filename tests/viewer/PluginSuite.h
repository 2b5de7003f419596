#pragma once

// The base of the test suites that share one plugin, started on a host with the default
// configuration for the whole suite; slides are stored when a test first asks for them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/viewer/PluginHarness.h"
#include "tests/viewer/ViewerSlides.h"

namespace ViewerTests
{
template <typename Base = ::testing::Test>
class PluginSuite : public Base
{
 protected:
  static void SetUpTestSuite()
  {
    series_.clear();
    harness_.reset(new PluginHarness);
  }

  static void TearDownTestSuite() { harness_.reset(); }

  static PluginHarness& Plugin() { return *harness_; }

  // The host's identifier of a slide's series, storing the slide on first use.
  static const std::string& Series(const std::string& name)
  {
    auto found = series_.find(name);
    if (found == series_.end())
    {
      found = series_.emplace(name, harness_->AddSlide(name)).first;
    }
    return found->second;
  }

 private:
  inline static std::unique_ptr<PluginHarness> harness_;
  inline static std::map<std::string, std::string> series_;
};
}  // namespace ViewerTests
