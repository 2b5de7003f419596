#include "standin/LogWriter.h"

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <streambuf>

namespace MorvaneStandin
{

namespace
{
const auto FLUSH_INTERVAL = std::chrono::milliseconds(50);

// Past this, the writing thread is woken at once.
const size_t WAKE_UP_SIZE = 64 * 1024;

// Past this (a descriptor that cannot keep up), a thread that logs writes the batch itself.
const size_t MAX_PENDING_SIZE = 16 * 1024 * 1024;
}  // namespace

// Hands every character to the writer, unbuffered; a flush of the urgent
// stream writes the batch.
class LogWriter::Buffer : public std::streambuf
{
 public:
  Buffer(LogWriter& writer, bool urgent) : writer_(writer), urgent_(urgent) {}

 protected:
  int_type overflow(int_type c) override
  {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
      const char character = traits_type::to_char_type(c);
      writer_.Append(&character, 1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override
  {
    writer_.Append(data, static_cast<size_t>(size));
    return size;
  }

  int sync() override
  {
    if (urgent_)
    {
      writer_.Flush();
    }
    return 0;
  }

 private:
  LogWriter& writer_;
  const bool urgent_;
};

LogWriter::LogWriter(int fd)
    : fd_(fd),
      stopping_(false),
      bufferedBuffer_(new Buffer(*this, false)),
      urgentBuffer_(new Buffer(*this, true)),
      bufferedStream_(new std::ostream(bufferedBuffer_.get())),
      urgentStream_(new std::ostream(urgentBuffer_.get()))
{
  thread_ = std::thread([this]() { Run(); });
}

LogWriter::~LogWriter()
{
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  thread_.join();
  Flush();
}

void LogWriter::Append(const char* data, size_t size)
{
  bool wake, full;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    const size_t before = pending_.size();
    pending_.append(data, size);
    wake = (before < WAKE_UP_SIZE && pending_.size() >= WAKE_UP_SIZE);
    full = (pending_.size() >= MAX_PENDING_SIZE);
  }
  if (full)
  {
    Flush();
  }
  else if (wake)
  {
    wakeup_.notify_one();
  }
}

void LogWriter::Flush()
{
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    batch.swap(pending_);
  }

  size_t written = 0;
  while (written < batch.size())
  {
    const ssize_t count = write(fd_, batch.data() + written, batch.size() - written);
    if (count < 0 && errno == EINTR)
    {
      continue;
    }
    if (count <= 0)
    {
      return;  // nowhere to write the log to: the lines are lost, the host goes on
    }
    written += static_cast<size_t>(count);
  }
}

void LogWriter::Run()
{
  for (;;)
  {
    bool stop;
    {
      std::unique_lock<std::mutex> lock(pendingMutex_);
      wakeup_.wait_for(lock, FLUSH_INTERVAL,
                       [this]() { return stopping_ || pending_.size() >= WAKE_UP_SIZE; });
      stop = stopping_;
    }
    Flush();
    if (stop)
    {
      return;
    }
  }
}

}  // namespace MorvaneStandin
