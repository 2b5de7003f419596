/*
 * Records named metrics and exports them as text lines of name, value and time in milliseconds.
 * The setters go through Apply(), which finds or creates the item and runs an operation on it;
 * FloatItem and IntegerItem convert the value to their own type. Timer and ActiveCounter report
 * from their destructors, where StoreWithoutThrowing() turns failures into log entries. The
 * registry owns its items and guards them with its mutex. SharedMetrics takes that mutex while
 * holding its own, so the opposite order must not be introduced.
 */
#include "framework/core/MetricsRegistry.h"

#include "framework/core/ChunkedBuffer.h"
#include "framework/core/Logging.h"

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/special_functions/round.hpp>
#include <boost/thread/lock_guard.hpp>

#include <cstdio>
#include <exception>
#include <memory>

namespace Morvane
{
namespace
{
// In UTC, so that a change of local time, such as daylight saving, does not distort a duration.
boost::posix_time::ptime Now()
{
  return boost::posix_time::microsec_clock::universal_time();
}

// Destructors must not throw: a failed store is only logged.
void LogFailedStore(const std::string& name, const char* reason)
{
  // Logging may itself throw, and this runs from destructors.
  try
  {
    LOG(ERROR) << "Cannot update the metrics " << name << ": " << reason;
  }
  catch (...)
  {
  }
}

template <typename Operation>
void StoreWithoutThrowing(const std::string& name, Operation store)
{
  try
  {
    store();
  }
  catch (const MorvaneException& e)
  {
    LogFailedStore(name, e.What());
  }
  catch (const std::exception& e)
  {
    LogFailedStore(name, e.what());
  }
  catch (...)
  {
    LogFailedStore(name, "native exception");
  }
}
}  // namespace

// One metric, whatever its number type: callers update it with either type and the subclass
// converts. The policy is fixed at creation and applies to every later update by value.
class MetricsRegistry::Item : public boost::noncopyable
{
 public:
  explicit Item(MetricsUpdatePolicy policy) : policy_(policy) {}

  virtual ~Item() {}

  MetricsUpdatePolicy GetPolicy() const { return policy_; }

  virtual void UpdateFloat(float value) = 0;

  virtual void UpdateInteger(int64_t value) = 0;

  virtual void IncrementInteger(int64_t delta) = 0;

  virtual MetricsDataType GetDataType() const = 0;

  virtual bool HasValue() const = 0;

  // Both throw BadSequenceOfCalls before the first value.
  virtual const boost::posix_time::ptime& GetTime() const = 0;

  virtual std::string FormatValue() const = 0;

 private:
  const MetricsUpdatePolicy policy_;
};

class MetricsRegistry::FloatItem : public Item
{
 public:
  explicit FloatItem(MetricsUpdatePolicy policy) : Item(policy) {}

  void UpdateFloat(float value) override { value_.Update(value, GetPolicy()); }

  void UpdateInteger(int64_t value) override
  {
    // Exact up to 2^24 in magnitude; beyond that the value may be rounded, so 16777217 is stored
    // as 16777216.
    value_.Update(static_cast<float>(value), GetPolicy());
  }

  void IncrementInteger(int64_t delta) override { value_.Increment(static_cast<float>(delta)); }

  MetricsDataType GetDataType() const override { return MetricsDataType_Float; }

  bool HasValue() const override { return value_.HasValue(); }

  const boost::posix_time::ptime& GetTime() const override { return value_.GetTime(); }

  std::string FormatValue() const override
  {
    // Nine significant digits give back the stored single-precision value.
    char buffer[64];
    // For example, 0.1f gives 0.100000001. The longest output of this format is far shorter than
    // the buffer.
    snprintf(buffer, sizeof(buffer), "%.*g", 9, static_cast<double>(value_.GetValue()));
    return buffer;
  }

 private:
  TimestampedValue<float> value_;
};

class MetricsRegistry::IntegerItem : public Item
{
 public:
  explicit IntegerItem(MetricsUpdatePolicy policy) : Item(policy) {}

  void UpdateFloat(float value) override
  {
    // The library's own range test lets 2^63 through, which then wraps; a
    // NaN fails both comparisons.
    const float lowest = -9223372036854775808.0f;
    // Both bounds are exact as floats: -2^63 is accepted and 2^63 is refused.
    if (!(value >= lowest && value < -lowest))
    {
      throw boost::math::rounding_error("Value out of the range of a 64-bit integer metric");
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    value_.Update(boost::math::llround(value), GetPolicy());
  }

  void UpdateInteger(int64_t value) override { value_.Update(value, GetPolicy()); }

  void IncrementInteger(int64_t delta) override { value_.Increment(delta); }

  MetricsDataType GetDataType() const override { return MetricsDataType_Integer; }

  bool HasValue() const override { return value_.HasValue(); }

  const boost::posix_time::ptime& GetTime() const override { return value_.GetTime(); }

  std::string FormatValue() const override { return std::to_string(value_.GetValue()); }

 private:
  TimestampedValue<int64_t> value_;
};

MetricsRegistry::MetricsRegistry() : enabled_(true) {}

MetricsRegistry::~MetricsRegistry()
{
  for (Content::value_type& item : content_)
  {
    delete item.second;
  }
}

void MetricsRegistry::SetEnabled(bool enabled)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  enabled_ = enabled;
}

void MetricsRegistry::Register(const std::string& name, MetricsUpdatePolicy policy,
                               MetricsDataType type)
{
  std::unique_ptr<Item> item;
  switch (type)
  {
    case MetricsDataType_Float:
      item.reset(new FloatItem(policy));
      break;

    case MetricsDataType_Integer:
      item.reset(new IntegerItem(policy));
      break;

    default:
      throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }

  boost::lock_guard<boost::mutex> lock(mutex_);
  // Assigning over an existing entry would lose its item, which nothing else owns.
  if (content_.find(name) != content_.end())
  {
    throw MorvaneException(ErrorCode_BadSequenceOfCalls,
                           "Cannot register twice the same metrics: " + name, true);
  }
  // The item is released only after the map has it, so that a failed insertion frees it.
  content_[name] = item.get();
  item.release();
}

// The caller must hold the mutex. An unknown name throws InexistentItem; find() is used because
// operator[] would add a null item under that name.
MetricsRegistry::Item& MetricsRegistry::GetItem(const std::string& name)
{
  Content::const_iterator found = content_.find(name);
  if (found == content_.end())
  {
    throw MorvaneException(ErrorCode_InexistentItem);
  }
  return *found->second;
}

template <typename NewItem, typename Operation>
void MetricsRegistry::Apply(const std::string& name, MetricsUpdatePolicy policy,
                            Operation operation)
{
  if (!enabled_)
  {
    return;
  }

  boost::lock_guard<boost::mutex> lock(mutex_);
  Content::iterator found = content_.find(name);
  if (found != content_.end())
  {
    operation(*found->second);
  }
  else
  {
    std::unique_ptr<Item> item(new NewItem(policy));
    // Runs before the insertion, so that a first value that throws registers nothing.
    operation(*item);
    content_[name] = item.get();
    item.release();
  }
}

void MetricsRegistry::SetFloatValue(const std::string& name, float value,
                                    MetricsUpdatePolicy policy)
{
  Apply<FloatItem>(name, policy, [value](Item& item) { item.UpdateFloat(value); });
}

void MetricsRegistry::SetIntegerValue(const std::string& name, int64_t value,
                                      MetricsUpdatePolicy policy)
{
  Apply<IntegerItem>(name, policy, [value](Item& item) { item.UpdateInteger(value); });
}

void MetricsRegistry::IncrementIntegerValue(const std::string& name, int64_t delta)
{
  Apply<IntegerItem>(name, MetricsUpdatePolicy_Direct,
                     [delta](Item& item) { item.IncrementInteger(delta); });
}

MetricsUpdatePolicy MetricsRegistry::GetUpdatePolicy(const std::string& name)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return GetItem(name).GetPolicy();
}

MetricsDataType MetricsRegistry::GetDataType(const std::string& name)
{
  boost::lock_guard<boost::mutex> lock(mutex_);
  return GetItem(name).GetDataType();
}

void MetricsRegistry::ExportPrometheusText(std::string& target)
{
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));

  boost::lock_guard<boost::mutex> lock(mutex_);
  // Cleared even when the registry is disabled, so that the caller is not left with an earlier
  // export.
  target.clear();

  if (!enabled_)
  {
    return;
  }

  ChunkedBuffer buffer;
  for (const Content::value_type& item : content_)
  {
    // A metric registered but not yet set has no time, and GetTime() would throw.
    if (item.second->HasValue())
    {
      // The division drops the fraction: 1999 microseconds after the epoch give 1.
      const int64_t milliseconds = (item.second->GetTime() - epoch).total_microseconds() / 1000;
      buffer.AddChunk(item.first + " " + item.second->FormatValue() + " " +
                      std::to_string(milliseconds) + "\n");
    }
  }
  buffer.Flatten(target);
}

MetricsRegistry::Timer::Timer(MetricsRegistry& registry, const std::string& name)
    : registry_(registry), name_(name), policy_(MetricsUpdatePolicy_MaxOverShortWindow)
{
  Start();
}

MetricsRegistry::Timer::Timer(MetricsRegistry& registry, const std::string& name,
                              MetricsUpdatePolicy policy)
    : registry_(registry), name_(name), policy_(policy)
{
  Start();
}

void MetricsRegistry::Timer::Start()
{
  // Remembered for the destructor: a timer started while the registry is disabled has no start
  // time, and reports nothing even if the registry is enabled meanwhile.
  active_ = registry_.IsEnabled();
  if (active_)
  {
    start_ = Now();
  }
}

MetricsRegistry::Timer::~Timer()
{
  if (active_)
  {
    StoreWithoutThrowing(name_,
                         [this]
                         {
                           const int64_t milliseconds =
                               (Now() - start_).total_microseconds() / 1000;
                           registry_.SetIntegerValue(name_, milliseconds, policy_);
                         });
  }
}

MetricsRegistry::SharedMetrics::SharedMetrics(MetricsRegistry& registry, const std::string& name,
                                              MetricsUpdatePolicy policy)
    : registry_(registry), name_(name), policy_(policy), value_(0)
{
}

void MetricsRegistry::SharedMetrics::Add(int64_t delta)
{
  // Held across the store, so that totals reach the registry in the order in which they were
  // computed.
  boost::lock_guard<boost::mutex> lock(mutex_);
  int64_t total;
  if (__builtin_add_overflow(value_, delta, &total))
  {
    throw MorvaneException(ErrorCode_ParameterOutOfRange);
  }
  // A disabled registry ignores this without throwing, so value_ still advances and the total is
  // right once the registry is enabled again.
  registry_.SetIntegerValue(name_, total, policy_);
  value_ = total;  // Only once stored, so that a failed Add() changes nothing
}

MetricsRegistry::ActiveCounter::ActiveCounter(SharedMetrics& metrics) : metrics_(metrics)
{
  // If this throws, the object never exists and its destructor does not run, so no unmatched
  // decrement follows.
  metrics_.Add(1);
}

MetricsRegistry::ActiveCounter::~ActiveCounter()
{
  StoreWithoutThrowing(metrics_.GetName(), [this] { metrics_.Add(-1); });
}

}  // namespace Morvane
