#include "framework/dicom/StreamBlockReader.h"

#include "framework/core/MorvaneException.h"

#include <algorithm>

namespace Morvane
{
namespace
{
// The first read of a block asks for at most this much; later reads ask for
// as much as already arrived, so a large block costs few calls while memory
// stays within twice what was received.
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
    const uint64_t wanted = std::min(blockSize_ - blockPos_, std::max(FIRST_READ_SIZE, blockPos_));
    block_.resize(blockPos_ + wanted);
    stream_.read(&block_[blockPos_], static_cast<std::streamsize>(wanted));
    const uint64_t count = static_cast<uint64_t>(stream_.gcount());
    blockPos_ += count;
    block_.resize(blockPos_);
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
}  // namespace Morvane
