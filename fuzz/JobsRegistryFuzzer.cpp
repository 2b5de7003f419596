// Saved registries of the jobs engine and the JSON forms of its jobs, operations and values
// are read back after a restart: any text either is refused with the framework's error, or
// loads into objects whose own JSON form loads again to the same form. A loaded sequence of
// operations also runs a few steps, none of which may copy its outputs more often than the
// sequence's connections allow.

#include "framework/core/MorvaneException.h"
#include "framework/core/Toolbox.h"
#include "framework/jobs/GenericJobUnserializer.h"
#include "framework/jobs/JobsRegistry.h"
#include "framework/jobs/SequenceOfOperationsJob.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
[[noreturn]] void Fail(const char* what, const Json::Value& form)
{
  std::string text;
  Morvane::Toolbox::WriteFastJson(text, form);
  fprintf(stderr, "%s: %s\n", what, text.c_str());
  abort();
}

void CheckRegistry(const Json::Value& source)
{
  Morvane::GenericJobUnserializer unserializer;
  std::unique_ptr<Morvane::JobsRegistry> registry;
  try
  {
    registry.reset(new Morvane::JobsRegistry(unserializer, source, 8));
  }
  catch (Morvane::MorvaneException&)
  {
    return;
  }

  Json::Value saved;
  registry->Serialize(saved);
  registry->CheckInvariants();

  Json::Value again;
  try
  {
    Morvane::JobsRegistry reloaded(unserializer, saved, 8);
    reloaded.Serialize(again);
  }
  catch (Morvane::MorvaneException&)
  {
    Fail("a saved registry does not load again", saved);
  }
  if (again != saved)
  {
    Fail("a saved registry loads to another form", saved);
  }
}

// Unserializes with one of the three operations, then checks the round trip of the form.
template <typename T>
void CheckForm(const Json::Value& source,
               T* (Morvane::IJobUnserializer::*unserialize)(const Json::Value&))
{
  Morvane::GenericJobUnserializer unserializer;
  std::unique_ptr<T> object;
  try
  {
    object.reset((unserializer.*unserialize)(source));
  }
  catch (Morvane::MorvaneException&)
  {
    return;
  }
  if (object == nullptr)
  {
    Fail("an unserializer returned nothing", source);
  }

  Json::Value form;
  object->Serialize(form);
  Json::Value again;
  try
  {
    std::unique_ptr<T> rebuilt((unserializer.*unserialize)(form));
    rebuilt->Serialize(again);
  }
  catch (Morvane::MorvaneException&)
  {
    Fail("the form of an unserialized object does not unserialize", form);
  }
  if (again != form)
  {
    Fail("the form of an unserialized object reads back to another form", form);
  }
}

// The values that the operations of a sequence hold, as inputs of either kind.
size_t CountValues(Morvane::SequenceOfOperationsJob& sequence)
{
  Json::Value form;
  sequence.Serialize(form);
  size_t count = 0;
  for (const Json::Value& operation : form["Operations"])
  {
    count += operation["OriginalInputs"].size() + operation["WorkInputs"].size();
  }
  return count;
}

void RunSteps(const Json::Value& source)
{
  Morvane::GenericJobUnserializer unserializer;
  std::unique_ptr<Morvane::IJob> job;
  try
  {
    job.reset(unserializer.UnserializeJob(source));
  }
  catch (Morvane::MorvaneException&)
  {
    return;
  }

  Morvane::SequenceOfOperationsJob& sequence =
      dynamic_cast<Morvane::SequenceOfOperationsJob&>(*job);
  {
    Morvane::SequenceOfOperationsJob::Lock lock(sequence);
    lock.SetTrailingOperationTimeout(0);
  }
  sequence.Start();

  // A log operation gives one output per input, copied once per connection:
  // a step adds at most that many values, however the saved form repeats
  // its connections.
  const size_t growth =
      Morvane::SequenceOfOperationsJob::MAX_REPEATED_CONNECTIONS * source["Operations"].size();
  size_t values = CountValues(sequence);
  for (int i = 0; i < 64; i++)
  {
    const Morvane::JobStepResult result = sequence.Step("fuzz");
    const size_t now = CountValues(sequence);
    if (now > values + growth)
    {
      Fail("a step of a sequence of operations copied its outputs beyond its connections", source);
    }
    values = now;
    if (result.GetCode() == Morvane::JobStepCode_Success)
    {
      return;
    }
    if (result.GetCode() != Morvane::JobStepCode_Continue)
    {
      Fail("a sequence of operations gave an unexpected step", source);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  MorvaneFuzz::SilenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Json::Value source;
  if (!Morvane::Toolbox::ReadJson(source, data, size))
  {
    return 0;
  }

  CheckRegistry(source);
  CheckForm<Morvane::IJob>(source, &Morvane::IJobUnserializer::UnserializeJob);
  CheckForm<Morvane::IJobOperation>(source, &Morvane::IJobUnserializer::UnserializeOperation);
  CheckForm<Morvane::IJobOperationValue>(source, &Morvane::IJobUnserializer::UnserializeValue);
  RunSteps(source);
  return 0;
}
