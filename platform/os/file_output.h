#pragma once
// Files that appear whole or not at all, without replacing what a path names: a regular file
// is written to a temporary file beside it and renamed over it only once every byte is on
// disk; a symbolic link is followed, so the file it points to is replaced and the link stays;
// a character device (/dev/null) or a FIFO is written directly, since renaming over it would
// replace the device node or the pipe with a regular file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace iplug {

// What a path names once symbolic links are followed: its device and inode, or for a file
// not made yet its folder's device and inode and its name there. Two paths name the same file
// exactly when their ids are equal, whatever links, "..", hard links or spellings lead there.
struct FileId {
  uint64_t device = 0, inode = 0;
  std::string name; // a file yet to be made: its name in the folder (device, inode)
  bool operator==(const FileId&) const = default;
};

// The id of an existing file; false with a message when it cannot be looked at.
bool ExistingFileId(const std::string& path, FileId* id, std::string* error);

// Where an output goes (see the top of this file).
struct OutputTarget {
  std::string given; // as the caller wrote it
  std::string path;  // the file written: symbolic links followed
  bool direct = false;
  FileId id;
};

// False with a one-line message ("cannot write PATH: reason") for targets that are none of
// those: a folder, a socket, a block device, a link loop, a missing folder.
bool ResolveOutput(const std::string& given, OutputTarget* target, std::string* error);

// One output: created by Create, filled through Fd() or WriteAll, and in place only after
// Commit; anything not committed is removed (a direct target is only closed). A file that is
// replaced keeps its permissions; a new one gets the usual ones (0666 less the umask).
class ReplacingFile {
public:
  ReplacingFile() = default;
  ~ReplacingFile() { Discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Called with the temporary file's name just before the file is made (a name may be tried
  // more than once), so that a program can remove it from a signal handler.
  using TempNameHook = void (*)(const std::string& path, void* user);
  void SetTempNameHook(TempNameHook hook, void* user) {
    mHook = hook;
    mHookUser = user;
  }

  // Creates the temporary file, or opens a direct target. A FIFO without a reader waits for
  // one, or with waitForReader false is refused at once (nothing on a host's UI thread may
  // wait).
  bool Create(const OutputTarget& target, std::string* error, bool waitForReader = true);
  int Fd() const { return mFd; }
  bool Direct() const { return mDirect; }
  // The temporary file while one exists (empty for a direct target).
  const std::string& TempPath() const { return mTemp; }
  // False on a write error, whose text WriteError() gives.
  bool WriteAll(const void* data, size_t n);
  const std::string& Target() const { return mTarget; }
  // "cannot write TARGET: <the system's reason>" for the last failed write.
  std::string WriteError() const;
  void SetWriteErrno(int e) { mErrno = e; }
  // Syncs, closes and renames over the target (a direct target: closes). On failure the
  // target is untouched and the temporary file removed.
  bool Commit(std::string* error);
  void Discard();

private:
  std::string mTarget, mTargetPath, mTemp;
  int mFd = -1;
  int mErrno = 0;
  bool mDirect = false;
  TempNameHook mHook = nullptr;
  void* mHookUser = nullptr;
};

// Writes bytes to the path as ReplacingFile does (never waiting for a FIFO's reader). False
// with the reason in *error (when given); the previous file is then untouched.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error = nullptr);

} // namespace iplug
