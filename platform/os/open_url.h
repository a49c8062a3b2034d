#pragma once
// Opens an address or a file with the desktop's handler (xdg-open), started with an argument
// vector and never through a shell, so nothing in the address can become a command. The
// handler is started detached and never waited for: on a desktop it does not know, xdg-open
// runs the browser in the foreground, and the UI thread that asked belongs to the host.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

// True when the handler was started; its own result is not awaited. When handlerId is given
// it receives an id to ask PollDesktopHandler about (0 when the start was not tracked).
bool OpenWithDesktop(const std::string& url, int* handlerId = nullptr);

// What became of a started handler, asked without waiting.
enum class EHandlerState { Running, Succeeded, Failed, Unknown };
struct HandlerResult {
  EHandlerState state = EHandlerState::Unknown;
  int exitStatus = -1; // the handler's exit status when it ended by itself, else -1
};
// Reaps every handler that has ended (never waits), then tells about this one. Unknown when
// the id is not (or no longer) known: each ended handler is told about once.
HandlerResult PollDesktopHandler(int handlerId);
// Reaps every handler that has ended, without waiting; nothing is told about them.
void ReapDesktopHandlers();
// What xdg-open's exit status means, for a message to the user.
const char* DesktopHandlerFailureText(int exitStatus);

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
