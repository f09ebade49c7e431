#pragma once

#include <string>

// Base64 as FHIR attachments carry it: the standard alphabet, a line feed
// after every 72 characters (also after the last group when it ends a line),
// no line feed at the end otherwise.
namespace base64 {

std::string encode(const std::string& data);

// The bytes of Base64 text as FHIR documents carry it: characters outside
// the alphabet, line breaks and "=" included, are skipped, and a last group
// cut short gives the whole bytes it holds. Empty when nothing decodes.
std::string decode(const std::string& text);

} // namespace base64
