#pragma once

#include <string>

// Base64 with the standard alphabet and "=" padding, without line breaks.
// These are the raw codecs; Morvane::Toolbox::EncodeBase64() and
// DecodeBase64() are the checked entry points.

// Appends the Base64 text of data to result.
void base64_encode(std::string& result, const std::string& data);

// Appends to result the bytes that text decodes to. Decoding stops at the
// first byte outside the alphabet ("=", white space, any byte of 0x80 or
// above); leftover bits of an incomplete last group are dropped, so an
// unpadded text decodes like a padded one.
void base64_decode(std::string& result, const std::string& text);

// An older decoder with the same contract: reads up to the first "=" or the
// first byte outside the alphabet, four characters giving three bytes and a
// last run of two or three characters giving one or two bytes.
void base64_decode_old(std::string& result, const std::string& text);
