// WriteFileReplacing's refusals: each says why in one line, and what was at the path stays.
#include "platform/os/file_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Folder {
public:
  Folder() {
    std::string templ = (fs::temp_directory_path() / "morvane2-file-output-XXXXXX").string();
    if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
    mRoot = templ;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
  fs::path operator/(const std::string& name) const { return mRoot / name; }
  std::set<std::string> Names() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(mRoot)) n.insert(e.path().filename().string());
    return n;
  }

private:
  fs::path mRoot;
};

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

TEST(WriteFileReplacing, RefusalsSayWhyAndChangeNothing) {
  Folder dir;
  fs::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir / "sock").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string full = (dir / "full").string();
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
  const std::set<std::string> before = dir.Names();

  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", (dir / "sub").string(), "it is a folder"},
      {"a missing folder", (dir / "none/x.hws").string(), "No such file or directory"},
      {"no name", "", "no file name given"},
      {"a FIFO nobody reads", (dir / "fifo").string(), "nothing reads from this FIFO"},
      {"a full device", full, "No space left on device"},
      {"a socket", sockPath, "neither a regular file nor a character device or FIFO"},
      {"a link loop", (dir / "loop-a").string(), "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(iplug::WriteFileReplacing(c.path, "<preset/>", &error));
    EXPECT_EQ(error.rfind("cannot write", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(dir.Names(), before);
  }
  ::close(sock);
}

// A write that fails half-way (here: past the file-size limit) keeps the old file whole and
// leaves no temporary file; the reason is the system's.
TEST(WriteFileReplacing, AFailedWriteKeepsTheOldFileWhole) {
  Folder dir;
  { std::ofstream(dir / "p.hws") << "an older preset"; }
  fs::permissions(dir / "p.hws", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = iplug::WriteFileReplacing((dir / "p.hws").string(), std::string(10000, 'x'), &error);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(Read(dir / "p.hws"), "an older preset");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"p.hws"});

  // Once it succeeds, the file keeps its permissions.
  ASSERT_TRUE(iplug::WriteFileReplacing((dir / "p.hws").string(), "new", &error)) << error;
  EXPECT_EQ(Read(dir / "p.hws"), "new");
  EXPECT_EQ(fs::status(dir / "p.hws").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
