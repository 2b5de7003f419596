#pragma once

#include "framework/core/DicomTag.h"

#include <json/value.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

// Moves the members of JSON objects in and out of plain values and standard
// containers, and parses texts into numbers and Booleans. The readers all
// fail the same way: BadFileFormat, logged, with a text naming the expected
// kind followed by the field's name. The parsers never throw.

namespace Morvane
{
namespace SerializationToolbox
{
// ---------------------------------------------------------------------------
// Readers of single members. value must be an object holding field with the
// accepted JSON kind; otherwise BadFileFormat is thrown (logged) with
// "<kind> value expected in field: " and the field's name. The forms with a
// default return it when value has no member field (a null value has none).

// A JSON string.
std::string ReadString(const Json::Value& value, const std::string& field);
std::string ReadString(const Json::Value& value, const std::string& field,
                       const std::string& defaultValue);

// A JSON signed or unsigned integer, converted to int by the JSON library
// (whose own exception passes through for a value outside the int range).
int ReadInteger(const Json::Value& value, const std::string& field);
int ReadInteger(const Json::Value& value, const std::string& field, int defaultValue);

// As ReadInteger(); a negative value throws with "Unsigned integer value
// expected in field: ". The range is therefore 0 to 2147483647.
unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field);
unsigned int ReadUnsignedInteger(const Json::Value& value, const std::string& field,
                                 unsigned int defaultValue);

// A JSON Boolean (neither a number nor a string).
bool ReadBoolean(const Json::Value& value, const std::string& field);

// ---------------------------------------------------------------------------
// Readers of containers; each replaces the content of target.

// The array of strings value[field] ("List of strings expected in field: ").
// On failure target may be left resized and partly overwritten.
void ReadArrayOfStrings(std::vector<std::string>& target, const Json::Value& value,
                        const std::string& field);

// value itself must be an array of strings ("List of strings expected").
void ReadArrayOfStrings(std::vector<std::string>& target, const Json::Value& value);

// As ReadArrayOfStrings(); on failure target is left unchanged.
void ReadListOfStrings(std::list<std::string>& target, const Json::Value& value,
                       const std::string& field);

// As ReadArrayOfStrings(), keeping one copy of each distinct string; on
// failure target is left unchanged.
void ReadSetOfStrings(std::set<std::string>& target, const Json::Value& value,
                      const std::string& field);
void ReadSetOfStrings(std::set<std::string>& target, const Json::Value& value);

// The array of tag texts value[field] ("Set of DICOM tags expected in
// field: "). On failure target holds the tags read before the bad element.
void ReadSetOfTags(std::set<DicomTag>& target, const Json::Value& value, const std::string& field);

// The object value[field] whose member values are strings.
void ReadMapOfStrings(std::map<std::string, std::string>& target, const Json::Value& value,
                      const std::string& field);

// The object value[field] whose member names are tag texts and whose member
// values are strings. Two names of one tag leave the value of the later one
// in member order.
void ReadMapOfTags(std::map<DicomTag, std::string>& target, const Json::Value& value,
                   const std::string& field);

// ---------------------------------------------------------------------------
// Writers. Each adds the new member field to the object target; a target
// that is not an object, or already has that member, throws BadFileFormat
// without details.

void WriteArrayOfStrings(Json::Value& target, const std::vector<std::string>& values,
                         const std::string& field);

void WriteListOfStrings(Json::Value& target, const std::list<std::string>& values,
                        const std::string& field);

void WriteSetOfStrings(Json::Value& target, const std::set<std::string>& values,
                       const std::string& field);

// target itself, which must be an array, is emptied and refilled with the
// strings (BadFileFormat otherwise).
void WriteSetOfStrings(Json::Value& target, const std::set<std::string>& values);

// The tags as DicomTag::Format() texts, in tag order.
void WriteSetOfTags(Json::Value& target, const std::set<DicomTag>& tags, const std::string& field);

void WriteMapOfStrings(Json::Value& target, const std::map<std::string, std::string>& values,
                       const std::string& field);

// One string member per entry, named by DicomTag::Format().
void WriteMapOfTags(Json::Value& target, const std::map<DicomTag, std::string>& values,
                    const std::string& field);

// ---------------------------------------------------------------------------
// Parsers. Each strips the white space at both ends of source and converts
// the whole remaining text; it returns false (target unchanged) for an empty
// text, a text that is not wholly one number of the target's type, or a
// value out of its range. Exception: after a range failure the two 32-bit
// forms leave the value cut to 32 bits in target. The unsigned forms refuse
// a leading minus sign.

bool ParseInteger32(int& target, const std::string& source);
bool ParseInteger64(int64_t& target, const std::string& source);
bool ParseUnsignedInteger32(unsigned int& target, const std::string& source);
bool ParseUnsignedInteger64(uint64_t& target, const std::string& source);

// Also accept "nan", "inf" and "infinity" in any case, with a sign.
bool ParseFloat(float& target, const std::string& source);
bool ParseDouble(double& target, const std::string& source);

// The same parsers applied to the first item of a multi-valued DICOM text
// (items separated by backslashes); an empty first item gives false.
bool ParseFirstInteger32(int& target, const std::string& source);
bool ParseFirstInteger64(int64_t& target, const std::string& source);
bool ParseFirstUnsignedInteger32(unsigned int& target, const std::string& source);
bool ParseFirstUnsignedInteger64(uint64_t& target, const std::string& source);
bool ParseFirstFloat(float& target, const std::string& source);
bool ParseFirstDouble(double& target, const std::string& source);

// Exactly "0" or "false" (target false), "1" or "true" (target true); any
// other text, unstripped and case-sensitive, gives false and leaves target
// unchanged.
bool ParseBoolean(bool& target, const std::string& source);

}  // namespace SerializationToolbox
}  // namespace Morvane
