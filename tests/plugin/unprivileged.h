#pragma once
// Runs a check as a user whom file permissions bind. The tests also run as the super-user,
// whom they do not bind: the check then runs in a child process that first drops to the
// unprivileged user "nobody". Either way it runs in a child, which reports its failures as
// text through a pipe.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

constexpr uid_t kNobodyId = 65534;

// The failures the check reported, one per line; empty when it passed.
inline std::string RunUnprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe to the check's process\n";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "the check's process could not be started\n";
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0))
      out = "could not drop to the unprivileged user\n";
    else if (::geteuid() == 0 || ::getuid() == 0)
      out = "still the super-user\n";
    else
      out = check();
    for (size_t done = 0; done < out.size();) {
      const ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::close(fds[1]);
    ::_exit(0);   // no exit handlers of the test program in the child
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "the check's process ended abnormally\n";
  return out;
}

// Collects the failures of a check run by RunUnprivileged.
struct CheckLog {
  void Expect(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  std::string text;
};

} // namespace testing_support
