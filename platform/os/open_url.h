#pragma once
// Opens an address or a file with the desktop's handler (xdg-open), started with an argument
// vector and never through a shell, so nothing in the address can become a command.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

// True when the handler was started; its own result is not awaited.
bool OpenWithDesktop(const std::string& url);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9 - . _ ~) and,
// when keepSlashes is set, outside '/' too: the form for a value placed in a query, or for
// a path placed in a file address.
std::string PercentEncode(std::string_view text, bool keepSlashes = false);

// "file://" and the absolute path, percent-encoded with its '/' kept: "/a b" gives
// "file:///a%20b". Empty when the path is not absolute.
std::string FileUrlFromPath(std::string_view absolutePath);

// Test seam: while set, OpenWithDesktop hands the argument vector it would start to this
// function instead of starting anything, and returns its result. Null restores the real start.
using DesktopSpawner = std::function<bool(const std::vector<std::string>& argv)>;
void SetDesktopSpawnerForTesting(DesktopSpawner spawner);

} // namespace iplug
