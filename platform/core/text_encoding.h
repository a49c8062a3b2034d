#pragma once
// Text helpers for preset names: files are written in UTF-8; names read from files, or handed
// over by hosts, that are not valid UTF-8 come from Windows in its ANSI code page
// (Windows-1252).
#include <cstddef>
#include <string>
#include <string_view>

namespace iplug {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Each byte taken as a Windows-1252 character, written as UTF-8. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same number, as Windows does.
std::string Windows1252ToUtf8(std::string_view text);

// Valid UTF-8 passes unchanged; anything else is decoded as Windows-1252.
std::string ToValidUtf8(std::string_view text);

// Whether a byte continues a UTF-8 character (10xxxxxx) rather than starting one.
inline bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One code point (at most U+10FFFF) appended as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The text cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string Utf8Cut(std::string_view text, std::size_t maxBytes);

} // namespace iplug
