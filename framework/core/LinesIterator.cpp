/*
 * Splits a text into lines with two offsets: the current line is [lineStart_, lineEnd_), and
 * lineEnd_ stands on its break or at the end of the content. Next() moves both, GetLine() only
 * copies. The C functions cast the handle and forward to the class.
 */
#include "framework/core/LinesIterator.h"

namespace Morvane
{
namespace Toolbox
{
namespace
{
bool IsLineBreak(char c)
{
  return c == '\r' || c == '\n';
}
}  // namespace

LinesIterator::LinesIterator(const std::string& content)
    : content_(content), lineStart_(0), lineEnd_(0)
{
  FindEndOfLine();
}

void LinesIterator::FindEndOfLine()
{
  lineEnd_ = lineStart_;
  while (lineEnd_ < content_.size() && !IsLineBreak(content_[lineEnd_]))
  {
    lineEnd_++;
  }
}

bool LinesIterator::GetLine(std::string& target) const
{
  // A final break opens no extra line: "a\n" gives only "a".
  if (lineStart_ == content_.size())
  {
    return false;
  }
  target.assign(content_, lineStart_, lineEnd_ - lineStart_);
  return true;
}

void LinesIterator::Next()
{
  lineStart_ = lineEnd_;
  if (lineStart_ == content_.size())
  {
    return;
  }

  // CR LF and LF CR are one break; a lone CR or LF is one too.
  const char first = content_[lineStart_];
  lineStart_++;
  // Only a differing second character joins the break, so "a\n\nb" keeps its empty middle line.
  if (lineStart_ < content_.size() && IsLineBreak(content_[lineStart_]) &&
      content_[lineStart_] != first)
  {
    lineStart_++;
  }

  FindEndOfLine();
}

}  // namespace Toolbox
}  // namespace Morvane

MorvaneLinesIterator* MorvaneLinesIterator_Create(const std::string& content)
{
  // The handle struct has no members here; the pointer is only usable once cast back to
  // LinesIterator.
  return reinterpret_cast<MorvaneLinesIterator*>(new Morvane::Toolbox::LinesIterator(content));
}

bool MorvaneLinesIterator_GetLine(std::string& target, const MorvaneLinesIterator* iterator)
{
  if (iterator == nullptr)
  {
    return false;
  }
  return reinterpret_cast<const Morvane::Toolbox::LinesIterator*>(iterator)->GetLine(target);
}

void MorvaneLinesIterator_Next(MorvaneLinesIterator* iterator)
{
  if (iterator != nullptr)
  {
    reinterpret_cast<Morvane::Toolbox::LinesIterator*>(iterator)->Next();
  }
}

void MorvaneLinesIterator_Free(MorvaneLinesIterator* iterator)
{
  delete reinterpret_cast<Morvane::Toolbox::LinesIterator*>(iterator);
}
