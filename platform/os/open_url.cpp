#include "platform/os/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>

extern char** environ;

namespace iplug {

namespace {

std::mutex gSpawnerLock;
DesktopSpawner gSpawner;

// Handlers started and not yet told about. Ended ones wait here until asked for, a few at most.
struct Handler {
  int id = 0;
  pid_t pid = 0;
  bool ended = false;
  HandlerResult result;
};
std::mutex gHandlersLock;
std::vector<Handler> gHandlers;
int gNextHandlerId = 1;
constexpr size_t kMaxEndedKept = 32;

// Caller holds gHandlersLock.
void ReapLocked() {
  for (Handler& h : gHandlers) {
    if (h.ended) continue;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(h.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) continue;
    h.ended = true;
    if (r < 0) {
      // The host reaps children itself (its own SIGCHLD handler): the result is unknown.
      h.result = {EHandlerState::Unknown, -1};
    } else if (WIFEXITED(status)) {
      h.result = {WEXITSTATUS(status) == 0 ? EHandlerState::Succeeded : EHandlerState::Failed, WEXITSTATUS(status)};
    } else {
      h.result = {EHandlerState::Failed, -1};
    }
  }
  // Ended handlers nobody asks about do not pile up.
  size_t ended = 0;
  for (const Handler& h : gHandlers) ended += h.ended ? 1 : 0;
  for (auto it = gHandlers.begin(); ended > kMaxEndedKept && it != gHandlers.end();) {
    if (it->ended) {
      it = gHandlers.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
}

// Starts the handler in a session of its own, its input from /dev/null, and returns at once.
bool SpawnDetached(const std::vector<std::string>& args, pid_t& pid) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return false;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  // Out of the host's session: a terminal's signals to the host do not reach the browser.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

} // namespace

bool OpenWithDesktop(const std::string& url, int* handlerId) {
  if (handlerId) *handlerId = 0;
  if (url.empty()) return false;
  // An address that starts like an option would be read as one.
  if (url[0] == '-') return false;
  const std::vector<std::string> argv{"xdg-open", url};
  DesktopSpawner spawner;
  {
    std::lock_guard<std::mutex> guard(gSpawnerLock);
    spawner = gSpawner;
  }
  if (spawner) return spawner(argv);
  std::lock_guard<std::mutex> guard(gHandlersLock);
  ReapLocked();
  pid_t pid = 0;
  if (!SpawnDetached(argv, pid)) return false;
  Handler h;
  h.id = gNextHandlerId++;
  h.pid = pid;
  gHandlers.push_back(h);
  if (handlerId) *handlerId = h.id;
  return true;
}

HandlerResult PollDesktopHandler(int handlerId) {
  std::lock_guard<std::mutex> guard(gHandlersLock);
  ReapLocked();
  for (auto it = gHandlers.begin(); it != gHandlers.end(); ++it) {
    if (it->id != handlerId) continue;
    if (!it->ended) return {EHandlerState::Running, -1};
    const HandlerResult r = it->result;
    gHandlers.erase(it);
    return r;
  }
  return {};
}

void ReapDesktopHandlers() {
  std::lock_guard<std::mutex> guard(gHandlersLock);
  ReapLocked();
}

const char* DesktopHandlerFailureText(int exitStatus) {
  // xdg-open's documented exit codes.
  switch (exitStatus) {
    case 1: return "the address was not understood";
    case 2: return "the file does not exist";
    case 3: return "no program was found to open it";
    case 4: return "the program that should open it failed";
    default: return "the desktop's handler failed";
  }
}

std::string PercentEncode(std::string_view text, bool keepSlashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || (keepSlashes && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string FileUrlFromPath(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return {};
  return "file://" + PercentEncode(absolutePath, true);
}

void SetDesktopSpawnerForTesting(DesktopSpawner spawner) {
  std::lock_guard<std::mutex> guard(gSpawnerLock);
  gSpawner = std::move(spawner);
}

} // namespace iplug
