/*
 * Wraps a text as a job operation value that can be copied and written as JSON.
 */
#pragma once

#include "framework/jobs/IJobOperationValue.h"

#include <string>

namespace Morvane
{

// A text: {"Type": "String", "Content": text}. Never changes once built.
class StringOperationValue : public IJobOperationValue
{
 public:
  explicit StringOperationValue(const std::string& content) : content_(content) {}

  Type GetType() const override { return Type_String; }

  // The copy holds its own text and belongs to the caller.
  IJobOperationValue* Clone() const override { return new StringOperationValue(content_); }

  void Serialize(Json::Value& target) const override
  {
    // Replaces whatever target held, so no earlier key survives.
    target = Json::objectValue;
    target["Type"] = "String";
    target["Content"] = content_;
  }

  const std::string& GetContent() const { return content_; }

 private:
  std::string content_;
};

}  // namespace Morvane
