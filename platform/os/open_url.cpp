#include "platform/os/open_url.h"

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

bool SpawnAndReap(const std::vector<std::string>& args) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // xdg-open hands the address over and ends; reap it so no zombie stays behind.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

} // namespace

bool OpenWithDesktop(const std::string& url) {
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
  return SpawnAndReap(argv);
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
