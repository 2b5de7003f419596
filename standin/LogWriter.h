#pragma once

#include <boost/noncopyable.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace MorvaneStandin
{

// The host's log lines, written to a file descriptor in batches by a thread
// of its own: a thread that logs only copies its line, which matters when
// every request logs one. Lines of the buffered stream are written within
// 50 ms; a line of the urgent stream is written, after every line before it,
// as soon as the stream is flushed (the logging flushes at every line end).
class LogWriter : public boost::noncopyable
{
 public:
  explicit LogWriter(int fd);

  // Writes what is left, then stops the thread.
  ~LogWriter();

  std::ostream& GetBufferedStream() { return *bufferedStream_; }

  std::ostream& GetUrgentStream() { return *urgentStream_; }

 private:
  class Buffer;

  void Append(const char* data, size_t size);

  // Writes every byte appended so far, in the calling thread.
  void Flush();

  void Run();

  const int fd_;
  std::mutex writeMutex_;  // held while writing: keeps the batches in order
  std::mutex pendingMutex_;
  std::condition_variable wakeup_;
  std::string pending_;
  bool stopping_;
  std::unique_ptr<Buffer> bufferedBuffer_;
  std::unique_ptr<Buffer> urgentBuffer_;
  std::unique_ptr<std::ostream> bufferedStream_;
  std::unique_ptr<std::ostream> urgentStream_;
  std::thread thread_;
};

}  // namespace MorvaneStandin
