#include "standin/SharedBuffers.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace MorvaneStandin
{

namespace
{

struct Entry
{
  std::shared_ptr<const char> buffer;
  size_t size;
};

// Buffers are spread by address over shards, each with its own lock, so that threads reading
// frames side by side do not wait for each other.
struct Shard
{
  std::mutex mutex;
  std::unordered_map<const void*, Entry> buffers;
};

const size_t SHARD_COUNT = 64;

Shard& GetShard(const void* buffer)
{
  static Shard shards[SHARD_COUNT];
  // Blocks of malloc are aligned on 16 bytes: the low bits tell nothing.
  return shards[(reinterpret_cast<uintptr_t>(buffer) >> 4) % SHARD_COUNT];
}

}  // namespace

void* SharedBuffers::Allocate(size_t size)
{
  char* buffer = static_cast<char*>(malloc(size));
  if (buffer == nullptr)
  {
    return nullptr;
  }
  try
  {
    Entry entry{std::shared_ptr<const char>(
                    buffer, [](const char* bytes) { free(const_cast<char*>(bytes)); }),
                size};
    Shard& shard = GetShard(buffer);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.buffers.emplace(buffer, std::move(entry));
  }
  catch (std::bad_alloc&)
  {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

bool SharedBuffers::Release(void* buffer)
{
  std::shared_ptr<const char> released;  // freed once the lock is released
  Shard& shard = GetShard(buffer);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.buffers.find(buffer);
  if (found == shard.buffers.end())
  {
    return false;
  }
  released.swap(found->second.buffer);
  shard.buffers.erase(found);
  return true;
}

std::shared_ptr<const char> SharedBuffers::Share(const void* data, size_t size)
{
  Shard& shard = GetShard(data);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.buffers.find(data);
  if (found == shard.buffers.end() || found->second.size != size)
  {
    return nullptr;
  }
  return found->second.buffer;
}

}  // namespace MorvaneStandin
