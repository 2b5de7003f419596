#include "framework/dicom/StreamBlockReader.h"

#include "framework/core/MorvaneException.h"

#include <algorithm>

namespace Morvane
{
namespace
{
// The first growth of a block makes room for at most this much, or for what
// the stream holds already.
const uint64_t FIRST_READ_SIZE = 65536;
}  // namespace

StreamBlockReader::StreamBlockReader(std::istream& stream)
    : stream_(stream), blockSize_(0), blockPos_(0), processedBytes_(0), handedOut_(false)
{
}

void StreamBlockReader::Schedule(size_t blockSize)
{
  if (blockSize_ != 0 && !handedOut_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  block_.clear();
  blockSize_ = blockSize;
  blockPos_ = 0;
  handedOut_ = false;
}

bool StreamBlockReader::Read(std::string& block)
{
  if (handedOut_)
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls);
  }

  while (blockPos_ < blockSize_)
  {
    if (blockPos_ == block_.size())
    {
      Grow();
    }
    stream_.read(&block_[blockPos_], static_cast<std::streamsize>(block_.size() - blockPos_));
    const uint64_t count = static_cast<uint64_t>(stream_.gcount());
    blockPos_ += count;
    if (count == 0)
    {
      return false;
    }
  }

  processedBytes_ += blockSize_;
  block.swap(block_);
  block_.clear();
  handedOut_ = (blockSize_ != 0);
  return true;
}

void StreamBlockReader::Grow()
{
  // The room that the stream's bytes at hand need, and at least as much as
  // already arrived: a block that comes in small pieces moves a logarithmic
  // number of times, and each of its bytes is zero-filled once. A block
  // whose bytes are all there is sized once.
  std::streamsize available = 0;
  if (stream_.rdbuf() != nullptr)
  {
    available = std::max<std::streamsize>(0, stream_.rdbuf()->in_avail());
  }
  const uint64_t room =
      std::max(std::max(FIRST_READ_SIZE, blockPos_), static_cast<uint64_t>(available));
  block_.resize(static_cast<size_t>(blockPos_ + std::min(blockSize_ - blockPos_, room)));
}
}  // namespace Morvane
