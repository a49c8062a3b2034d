#include "platform/os/file_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace iplug {

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel allows

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CannotWrite(const std::string& path, const std::string& why) { return "cannot write " + path + ": " + why; }

FileId IdOf(const struct stat& st) {
  FileId id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

// Follows a chain of symbolic links by their text, to the path of the file at its end (which
// may not exist yet). /proc's links to pipes name no path; callers look at those with stat.
bool FollowLinks(const std::string& given, std::string* path, std::string* error) {
  std::string cur = given;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      *error = CannotWrite(given, std::strerror(errno));
      return false;
    }
    if (!S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = readlink(cur.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      *error = CannotWrite(given, std::strerror(errno));
      return false;
    }
    const std::string link(buf.data(), static_cast<size_t>(n));
    cur = link[0] == '/' ? link : Folder(cur) + "/" + link;
    if (hop == kMaxLinkHops) {
      *error = CannotWrite(given, std::strerror(ELOOP));
      return false;
    }
  }
  *path = cur;
  return true;
}

// A fresh hidden name in the folder, created exclusively with the usual permissions. The
// name never carries the target's, so a leftover is never taken for one of the files a
// folder scan looks for (preset files are found by ".hws" in their names).
int CreateTemp(const std::string& folder, std::string* temp, ReplacingFile::TempNameHook hook, void* user) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    char name[96];
    std::snprintf(name, sizeof name, ".morvane2-write-%ld-%u-%llx", static_cast<long>(getpid()), counter++,
                  static_cast<unsigned long long>(tick));
    *temp = folder + "/" + name;
    if (hook) hook(*temp, user);
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

} // namespace

bool ExistingFileId(const std::string& path, FileId* id, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  *id = IdOf(st);
  return true;
}

bool ResolveOutput(const std::string& given, OutputTarget* t, std::string* error) {
  t->given = given;
  t->direct = false;
  if (given.empty()) {
    *error = "cannot write: no file name given";
    return false;
  }
  struct stat st {};
  if (stat(given.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      t->path = given; // opened as named: a link into /proc names no path
      t->direct = true;
      t->id = IdOf(st);
      return true;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = CannotWrite(given, "it is a folder");
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = CannotWrite(given, "it is neither a regular file nor a character device or FIFO");
      return false;
    }
    t->id = IdOf(st);
    return FollowLinks(given, &t->path, error);
  }
  if (errno != ENOENT) {
    *error = CannotWrite(given, std::strerror(errno));
    return false;
  }
  // A new file, perhaps at the end of a dangling link: it is made in its folder.
  if (!FollowLinks(given, &t->path, error)) return false;
  struct stat folder {};
  const int found = stat(Folder(t->path).c_str(), &folder);
  if (found != 0 || !S_ISDIR(folder.st_mode)) {
    *error = CannotWrite(given, std::strerror(found != 0 ? errno : ENOTDIR));
    return false;
  }
  t->id = IdOf(folder);
  t->id.name = BaseName(t->path);
  return true;
}

bool ReplacingFile::Create(const OutputTarget& target, std::string* error, bool waitForReader) {
  Discard();
  mTarget = target.given;
  mDirect = target.direct;
  mErrno = 0;
  if (mDirect) {
    mFd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (waitForReader ? 0 : O_NONBLOCK));
    if (mFd < 0) {
      *error = CannotWrite(mTarget, errno == ENXIO ? "nothing reads from this FIFO" : std::strerror(errno));
      return false;
    }
    return true;
  }
  mTargetPath = target.path;
  mFd = CreateTemp(Folder(target.path), &mTemp, mHook, mHookUser);
  if (mFd < 0) {
    const int e = errno;
    mTemp.clear();
    *error = CannotWrite(mTarget, std::strerror(e));
    return false;
  }
  // A file being replaced keeps its permissions.
  struct stat st {};
  if (stat(mTargetPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(mFd, st.st_mode & 07777);
  return true;
}

bool ReplacingFile::WriteAll(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(mFd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      mErrno = w < 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string ReplacingFile::WriteError() const { return CannotWrite(mTarget, std::strerror(mErrno ? mErrno : EIO)); }

bool ReplacingFile::Commit(std::string* error) {
  if (mFd < 0 && mTemp.empty()) {
    *error = CannotWrite(mTarget, "it was not opened");
    return false;
  }
  int err = 0;
  if (mFd >= 0) {
    // A device or FIFO has nothing to sync (and /dev/null refuses fsync); a file system that
    // cannot sync says EINVAL.
    if (!mDirect && fsync(mFd) != 0 && errno != EINVAL) err = errno;
    if (close(mFd) != 0 && !err) err = errno;
    mFd = -1;
  }
  if (!err && !mDirect && rename(mTemp.c_str(), mTargetPath.c_str()) != 0) err = errno;
  if (!err) {
    mTemp.clear();
    return true;
  }
  *error = CannotWrite(mTarget, std::strerror(err));
  Discard();
  return false;
}

void ReplacingFile::Discard() {
  if (mFd >= 0) close(mFd);
  mFd = -1;
  if (!mTemp.empty()) unlink(mTemp.c_str());
  mTemp.clear();
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error) {
  std::string why;
  OutputTarget target;
  ReplacingFile file;
  bool ok = ResolveOutput(path, &target, &why) && file.Create(target, &why, false);
  if (ok && !file.WriteAll(bytes.data(), bytes.size())) {
    why = file.WriteError();
    file.Discard();
    ok = false;
  }
  if (ok) ok = file.Commit(&why);
  if (!ok && error) *error = why;
  return ok;
}

} // namespace iplug
