#include "platform/os/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace iplug {

bool OpenWithDesktop(const std::string& url) {
  if (url.empty()) return false;
  // An address that starts like an option would be read as one.
  if (url[0] == '-') return false;
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open hands the address over and ends; reap it so no zombie stays behind.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

} // namespace iplug
