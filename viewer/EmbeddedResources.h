#pragma once

#include <cstddef>
#include <list>
#include <string>

namespace Morvane
{
namespace EmbeddedResources
{
// The web files compiled into the library; the numbering is fixed.
enum FileResourceId
{
  VIEWER_JS = 0,
  MIRADOR_HTML = 1,
  EXPLORER_EXTENSION = 2,
  OPENLAYERS_JS = 3,
  OPENLAYERS_CSS = 4,
  OPENSEADRAGON_HTML = 5,
  VIEWER_HTML = 6
};

// Compiled-in directories: there are none, but the type is part of the interface.
enum DirectoryResourceId
{
};

// Replaces target with a copy of the file's bytes. An unknown id is ParameterOutOfRange.
void GetFileResource(std::string& target, FileResourceId id);

// The address and the number of the file's bytes; they live as long as the process.
const void* GetFileResourceBuffer(FileResourceId id);
size_t GetFileResourceSize(FileResourceId id);

// There is no compiled-in directory: each of these fails with ParameterOutOfRange.
void GetDirectoryResource(std::string& target, DirectoryResourceId id, const char* path);
const void* GetDirectoryResourceBuffer(DirectoryResourceId id, const char* path);
size_t GetDirectoryResourceSize(DirectoryResourceId id, const char* path);
void ListResources(std::list<std::string>& target, DirectoryResourceId id);
}  // namespace EmbeddedResources
}  // namespace Morvane
