#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Base64 as OpenSSL's Base64 filter writes it in its default mode: the
// standard alphabet with "=" padding, lines of 64 characters, every line (the
// last one too) ended by a line feed. Message bodies, key texts and stored
// files carry this exact form, so peers and older files depend on it.
// Instantiated for char and unsigned char.
namespace b64 {

// Replaces the output with the text; no bytes give an empty text.
template <typename T> void base64Encode(const T* data, std::size_t count, std::string* out);

// Replaces the output with the decoded bytes. Line feeds and other white space
// are skipped. False when the text holds anything else outside the alphabet or
// is cut short; the output then holds nothing.
template <typename T> bool base64Decode(const std::string& text, std::vector<T>* out);

} // namespace b64
