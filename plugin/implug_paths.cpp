#include "plugin/implug_paths.h"

#include "morvane2/identity.h"
#include "platform/os/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kDataFolderName = identity::kProductName;
constexpr const char* kSettingsFileName = "plugin.ini";
constexpr int kSettingsPieceBytes = 2047;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads "<key>=<int>" at the start of one piece of the settings file.
bool ParseKeyValue(const char* piece, const char* key, std::size_t keyLength, int* value) {
  if (std::strncmp(piece, key, keyLength) != 0) return false;
  const char* p = piece + keyLength;
  if (*p++ != '=') return false;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;

  // Accumulate as a magnitude; anything beyond the int range makes the line not count.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                      : std::numeric_limits<int>::max();
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// Opens a regular file for reading. Never blocks on a FIFO and never reads a device.
std::FILE* OpenRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

} // namespace

const char* FormatFolderName(int pluginApi) {
  switch (pluginApi) {
    case 0: return "VST2";
    case 1: return "VST3";
    case 4: return "AAX";
    default: return "";
  }
}

void IMPlugPaths::BuildDataFolders(int pluginApi) {
  mDataFolder.clear();
  mFormatFolder.clear();

  const std::string root = iplug::GetUserDataRoot();
  if (root.empty()) return;

  // The data folder comes first: the format folder lives inside it.
  std::string dataFolder = iplug::JoinPath(root, kDataFolderName);
  EnsureFolderExists(dataFolder);
  if (!iplug::IsUsableFolder(dataFolder)) return;
  mDataFolder = std::move(dataFolder);

  const char* formatName = FormatFolderName(pluginApi);
  if (formatName[0] == '\0') return;
  std::string formatFolder = iplug::JoinPath(mDataFolder, formatName);
  EnsureFolderExists(formatFolder);
  if (iplug::IsUsableFolder(formatFolder)) mFormatFolder = std::move(formatFolder);
}

void IMPlugPaths::EnsureFolderExists(const std::string& path) {
  if (path.empty()) return;
  iplug::CreateFolderWithParents(path);
}

int IMPlugPaths::ReadIniValue(const char* section, const char* key, int defaultValue) const {
  if (mDataFolder.empty() || key == nullptr || key[0] == '\0') return defaultValue;

  std::FILE* f = OpenRegularFile(iplug::JoinPath(mDataFolder, kSettingsFileName));
  if (f == nullptr) return defaultValue;

  const std::size_t keyLength = std::strlen(key);
  int result = defaultValue;
  char piece[kSettingsPieceBytes + 1];
  while (std::fgets(piece, sizeof piece, f) != nullptr) {
    int value;
    if (ParseKeyValue(piece, key, keyLength, &value)) result = value;   // the last line wins
  }
  std::fclose(f);
  return result;
}

std::u16string Utf8ToWideString(std::string text) { return iplug::Utf8ToUtf16(text); }
