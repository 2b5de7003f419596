#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Morvane
{
namespace Toolbox
{
// Walks the lines of a text without copying it. A line ends at CR LF, LF CR,
// a lone CR or a lone LF. The content is referenced, not copied: it must
// outlive the iterator and must not change while the iterator is used.
class LinesIterator : public boost::noncopyable
{
 public:
  // Stands on the first line of content.
  explicit LinesIterator(const std::string& content);

  // False once the iterator has passed the last line. Otherwise copies the
  // current line, without its line break, into target and returns true.
  bool GetLine(std::string& target) const;

  // Moves to the next line (nothing happens at the end of the content).
  void Next();

 private:
  // Sets lineEnd_ to the first CR or LF at or after lineStart_, or to the
  // size of the content.
  void FindEndOfLine();

  const std::string& content_;
  size_t lineStart_;
  size_t lineEnd_;
};

}  // namespace Toolbox
}  // namespace Morvane

// C-style handle over a Toolbox::LinesIterator, owned by the caller.
struct MorvaneLinesIterator;

// A new iterator on content, to be released by MorvaneLinesIterator_Free().
// The content must outlive the handle.
MorvaneLinesIterator* MorvaneLinesIterator_Create(const std::string& content);

// GetLine() on the handle; false for a null handle.
bool MorvaneLinesIterator_GetLine(std::string& target, const MorvaneLinesIterator* iterator);

// Next() on the handle; a null handle is ignored.
void MorvaneLinesIterator_Next(MorvaneLinesIterator* iterator);

// Deletes the handle; a null handle is ignored.
void MorvaneLinesIterator_Free(MorvaneLinesIterator* iterator);
