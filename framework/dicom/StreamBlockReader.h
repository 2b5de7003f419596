#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace Morvane
{
// Cuts a stream into blocks of scheduled lengths. A block may arrive in
// pieces over several calls to Read; memory grows with the bytes received
// or readable at once, never with the length announced, so a false length
// in a file costs nothing until the bytes are there. The cost of a block is
// linear in its length, however small the pieces it arrives in.
class StreamBlockReader
{
 public:
  explicit StreamBlockReader(std::istream& stream);

  StreamBlockReader(const StreamBlockReader&) = delete;
  StreamBlockReader& operator=(const StreamBlockReader&) = delete;

  // The next block will be blockSize bytes long. Throws BadSequenceOfCalls
  // while a scheduled non-empty block has not been handed out.
  void Schedule(size_t blockSize);

  // Completes the scheduled block from the stream. Returns false, keeping
  // what arrived, when the stream gives no byte; otherwise hands the block
  // over by exchanging contents with "block" and returns true. Reading again
  // after a non-empty block was handed out, without scheduling, throws
  // BadSequenceOfCalls. The stream's state is never cleared here.
  bool Read(std::string& block);

  // The total length of the blocks handed out.
  uint64_t GetProcessedBytes() const { return processedBytes_; }

 private:
  // Makes room for more of the scheduled block once the room made so far is
  // full.
  void Grow();

  std::istream& stream_;
  std::string block_;  // Its first blockPos_ bytes were received
  uint64_t blockSize_;
  uint64_t blockPos_;
  uint64_t processedBytes_;
  bool handedOut_;  // A non-empty block was handed out since the last Schedule
};
}  // namespace Morvane
