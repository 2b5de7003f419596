/*
 * Splits an image view into size, pitch, format and buffer and hands these to an encoder's virtual
 * methods. An encoder has to supply the encoding to memory; the file variant builds on it unless
 * overridden.
 */
#include "framework/images/IImageWriter.h"

#include "framework/core/SystemToolbox.h"

namespace Morvane
{
void IImageWriter::WriteToMemory(IImageWriter& writer, std::string& target,
                                 const ImageAccessor& image)
{
  writer.WriteToMemoryInternal(target, image.GetWidth(), image.GetHeight(), image.GetPitch(),
                               image.GetFormat(), image.GetConstBuffer());
}

void IImageWriter::WriteToFile(IImageWriter& writer, const std::string& path,
                               const ImageAccessor& image)
{
  writer.WriteToFileInternal(path, image.GetWidth(), image.GetHeight(), image.GetPitch(),
                             image.GetFormat(), image.GetConstBuffer());
}

void IImageWriter::WriteToFileInternal(const std::string& path, unsigned int width,
                                       unsigned int height, unsigned int pitch, PixelFormat format,
                                       const void* buffer)
{
  // The file is written after encoding has returned, so an encoder that throws leaves an existing
  // file as it was.
  std::string content;
  WriteToMemoryInternal(content, width, height, pitch, format, buffer);
  SystemToolbox::WriteFile(content, path);
}
}  // namespace Morvane
