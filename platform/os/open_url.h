#pragma once
// Opens an address or a file with the desktop's handler (xdg-open), started with an argument
// vector and never through a shell, so nothing in the address can become a command.
#include <string>

namespace iplug {

// True when the handler was started; its own result is not awaited.
bool OpenWithDesktop(const std::string& url);

} // namespace iplug
