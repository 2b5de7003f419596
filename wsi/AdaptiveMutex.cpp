#include "wsi/AdaptiveMutex.h"

#include "framework/core/MorvaneException.h"

namespace MorvaneWSI
{
AdaptiveMutex::AdaptiveMutex()
{
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
  // The spinning kind of the C library; a mutex of the default kind sleeps at once.
  const bool created = (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
                        pthread_mutex_init(&mutex_, &attributes) == 0);
  pthread_mutexattr_destroy(&attributes);
  if (!created)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_InternalError);
  }
}

AdaptiveMutex::~AdaptiveMutex()
{
  pthread_mutex_destroy(&mutex_);
}

void AdaptiveMutex::lock()
{
  pthread_mutex_lock(&mutex_);
}

bool AdaptiveMutex::try_lock()
{
  return pthread_mutex_trylock(&mutex_) == 0;
}

void AdaptiveMutex::unlock()
{
  pthread_mutex_unlock(&mutex_);
}
}  // namespace MorvaneWSI
