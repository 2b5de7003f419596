#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace MorvaneStandin
{

// What the HTTP server grants one client, and all of them together.
struct HttpLimits
{
  // A connection that waits this long for the first byte of a request is
  // closed (keep-alive); so is one whose client does not close it this long
  // after its last answer.
  std::chrono::milliseconds idleTimeout{5000};

  // A request head must be received whole within this time from its first
  // byte; otherwise the connection is answered 408 and closed.
  std::chrono::milliseconds headDeadline{10000};

  // A body that receives nothing, or an answer of which the client takes
  // nothing, for this long closes the connection (408 for a body).
  std::chrono::milliseconds transferTimeout{30000};

  // When every thread of an event loop has been running a handler for this
  // long, another thread serves the loop's other connections meanwhile.
  std::chrono::milliseconds stallThreshold{20};

  // The request line and header fields together; beyond: 431.
  size_t maxHeadSize = 64 * 1024;

  // One request's body; beyond: 413.
  uint64_t maxBodySize = uint64_t(1) << 30;

  // The bodies of every request being received or handled, together; a
  // body that would take them beyond: 503.
  uint64_t maxUploadMemory = uint64_t(2) << 30;
};

}  // namespace MorvaneStandin
