#pragma once

#include <boost/noncopyable.hpp>

#include <string>

namespace Morvane
{
// A shared library opened at run time, with all its symbols resolved at once
// and kept local to it. The library stays open, and the addresses taken from
// it valid, until the object is destroyed.
class SharedLibrary : public boost::noncopyable
{
 public:
  // Opens the library at path. On failure logs the reason and throws
  // SharedLibrary.
  explicit SharedLibrary(const std::string& path);

  // Closes the library.
  ~SharedLibrary();

  // The path given to the constructor.
  const std::string& GetPath() const { return path_; }

  // Whether the library exports a symbol of that name.
  bool HasFunction(const std::string& name);

  // The address of the symbol. Throws SharedLibrary when there is none.
  void* GetFunction(const std::string& name);

  // The address of the symbol, or null when there is none.
  void* GetFunctionInternal(const std::string& name);

 private:
  std::string path_;
  void* handle_;
};
}  // namespace Morvane
