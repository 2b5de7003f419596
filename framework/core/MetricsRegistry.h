#pragma once

#include "framework/core/Enumerations.h"
#include "framework/core/MorvaneException.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

namespace Morvane
{

// A value with the time of its last change, combined with new values by a
// MetricsUpdatePolicy. Not thread-safe: the registry guards it.
template <typename T>
class TimestampedValue
{
 public:
  TimestampedValue() : hasValue_(false), value_(0) {}

  // Combines value with the stored one by the policy, now being the current
  // UTC time. A policy outside the enumeration throws NotImplemented and
  // changes nothing.
  void Update(const T& value, MetricsUpdatePolicy policy, const boost::posix_time::ptime& now);

  void Update(const T& value, MetricsUpdatePolicy policy)
  {
    Update(value, policy, boost::posix_time::microsec_clock::universal_time());
  }

  // Adds delta to the stored value (or stores it when there is none),
  // whatever the policy. An integer sum beyond the value's range throws
  // ParameterOutOfRange and changes nothing.
  void Increment(const T& delta)
  {
    Store(hasValue_ ? Add(value_, delta) : delta,
          boost::posix_time::microsec_clock::universal_time());
  }

  bool HasValue() const { return hasValue_; }

  // Both throw BadSequenceOfCalls before the first value.
  const boost::posix_time::ptime& GetTime() const
  {
    CheckHasValue();
    return time_;
  }

  const T& GetValue() const
  {
    CheckHasValue();
    return value_;
  }

 private:
  void Store(const T& value, const boost::posix_time::ptime& now)
  {
    value_ = value;
    hasValue_ = true;
    time_ = now;
  }

  static T Add(const T& a, const T& b)
  {
    if constexpr (std::is_integral<T>::value)
    {
      T sum;
      if (__builtin_add_overflow(a, b, &sum))
      {
        throw MorvaneException(ErrorCode_ParameterOutOfRange);
      }
      return sum;
    }
    else
    {
      return a + b;
    }
  }

  void CheckHasValue() const
  {
    if (!hasValue_)
    {
      throw MorvaneException(ErrorCode_BadSequenceOfCalls);
    }
  }

  bool IsOlderThan(int64_t windowInSeconds, const boost::posix_time::ptime& now) const
  {
    return (now - time_).total_microseconds() >= windowInSeconds * 1000000;
  }

  boost::posix_time::ptime time_;
  bool hasValue_;
  T value_;
};

template <typename T>
void TimestampedValue<T>::Update(const T& value, MetricsUpdatePolicy policy,
                                 const boost::posix_time::ptime& now)
{
  switch (policy)
  {
    case MetricsUpdatePolicy_Direct:
      Store(value, now);
      break;

    case MetricsUpdatePolicy_MaxOverShortWindow:
    case MetricsUpdatePolicy_MaxOverLongWindow:
      if (!hasValue_ || value > value_ ||
          IsOlderThan(policy == MetricsUpdatePolicy_MaxOverShortWindow ? 11 : 61, now))
      {
        Store(value, now);
      }
      break;

    case MetricsUpdatePolicy_MinOverShortWindow:
    case MetricsUpdatePolicy_MinOverLongWindow:
      if (!hasValue_ || value < value_ ||
          IsOlderThan(policy == MetricsUpdatePolicy_MinOverShortWindow ? 11 : 61, now))
      {
        Store(value, now);
      }
      break;

    default:
      throw MorvaneException(ErrorCode_NotImplemented);
  }
}

// Named measurements of a running server, each a number with the time of its
// last change, exported together as text lines "<name> <value> <time in ms
// since 1970>". Any thread may use a registry: one mutex guards every
// metric. While disabled, stores, increments and exports do nothing, and
// timers do not start; the metrics are kept.
class MetricsRegistry : public boost::noncopyable
{
 public:
  // Enabled and empty.
  MetricsRegistry();

  ~MetricsRegistry();

  bool IsEnabled() const { return enabled_; }

  void SetEnabled(bool enabled);

  // Creates the metric, enabled or not. A name already held throws
  // BadSequenceOfCalls (logged), a type outside the enumeration
  // ParameterOutOfRange.
  void Register(const std::string& name, MetricsUpdatePolicy policy, MetricsDataType type);

  // Stores a value, creating a metric of the value's type and of the given
  // policy on first use; an existing metric keeps its own type and policy,
  // converting the value (a float stored into an integer metric is rounded
  // half away from zero; a NaN, an infinite float or one outside
  // [-2^63, 2^63) throws the rounding error of the mathematics library, a
  // std::runtime_error, and stores nothing).
  void SetFloatValue(const std::string& name, float value, MetricsUpdatePolicy policy);

  void SetIntegerValue(const std::string& name, int64_t value, MetricsUpdatePolicy policy);

  // Adds delta whatever the policy, creating an integer metric of policy
  // Direct on first use. A sum beyond the signed 64-bit range throws
  // ParameterOutOfRange and changes nothing.
  void IncrementIntegerValue(const std::string& name, int64_t delta);

  // Enabled or not. A name not held throws InexistentItem.
  MetricsUpdatePolicy GetUpdatePolicy(const std::string& name);

  MetricsDataType GetDataType(const std::string& name);

  // target becomes one line per metric holding a value, in increasing byte
  // order of name; empty while disabled.
  void ExportPrometheusText(std::string& target);

  // Stores how long its scope lasted, in whole milliseconds, when it was
  // built while the registry was enabled. Belongs to the thread that built it.
  class Timer : public boost::noncopyable
  {
   public:
    // Policy MaxOverShortWindow.
    Timer(MetricsRegistry& registry, const std::string& name);

    Timer(MetricsRegistry& registry, const std::string& name, MetricsUpdatePolicy policy);

    // Never throws: a store that fails is logged.
    ~Timer();

   private:
    void Start();

    MetricsRegistry& registry_;
    const std::string name_;
    const MetricsUpdatePolicy policy_;
    bool active_;
    boost::posix_time::ptime start_;
  };

  // A running total that several users change, stored into a metric after
  // every change. Thread-safe; its mutex is taken before the registry's.
  class SharedMetrics : public boost::noncopyable
  {
   public:
    SharedMetrics(MetricsRegistry& registry, const std::string& name, MetricsUpdatePolicy policy);

    // Adds delta to the total and stores the new total; when the store
    // throws, the total stays as it was. A total beyond the signed 64-bit
    // range throws ParameterOutOfRange before anything is stored.
    void Add(int64_t delta);

    const std::string& GetName() const { return name_; }

   private:
    boost::mutex mutex_;
    MetricsRegistry& registry_;
    const std::string name_;
    const MetricsUpdatePolicy policy_;
    int64_t value_;
  };

  // Counts the users inside a scope: adds 1 to a SharedMetrics when built
  // and 1 less when destroyed.
  class ActiveCounter : public boost::noncopyable
  {
   public:
    explicit ActiveCounter(SharedMetrics& metrics);

    // Never throws: a store that fails is logged.
    ~ActiveCounter();

   private:
    SharedMetrics& metrics_;
  };

 private:
  class Item;
  class FloatItem;
  class IntegerItem;

  typedef std::map<std::string, Item*> Content;  // Owns the items

  // Under the mutex. Throws InexistentItem when name is not held.
  Item& GetItem(const std::string& name);

  // When enabled, under the mutex: applies operation to the metric of name,
  // or to a new NewItem of the given policy that is kept only when the
  // operation succeeds.
  template <typename NewItem, typename Operation>
  void Apply(const std::string& name, MetricsUpdatePolicy policy, Operation operation);

  std::atomic<bool> enabled_;
  boost::mutex mutex_;
  Content content_;
};

}  // namespace Morvane
