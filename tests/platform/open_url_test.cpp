// Opening addresses: the desktop handler gets exactly one argument, started without a shell;
// values are percent-encoded; local paths become file addresses.
#include "platform/os/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(OpenUrl, PercentEncodingFollowsTheUnreservedSet) {
  EXPECT_EQ(iplug::PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(iplug::PercentEncode("a b/c?d&e=f#g%h+i"), "a%20b%2Fc%3Fd%26e%3Df%23g%25h%2Bi");
  EXPECT_EQ(iplug::PercentEncode("a b/c", true), "a%20b/c");
  EXPECT_EQ(iplug::PercentEncode("\xC3\xBC\xFF"), "%C3%BC%FF");
  EXPECT_EQ(iplug::FileUrlFromPath("/home/u/Data X/Morvane2 manual.pdf"),
            "file:///home/u/Data%20X/Morvane2%20manual.pdf");
  EXPECT_EQ(iplug::FileUrlFromPath("relative/path"), "");
  EXPECT_EQ(iplug::FileUrlFromPath(""), "");
}

TEST(OpenUrl, AnAddressStartingLikeAnOptionIsRefused) {
  std::vector<std::vector<std::string>> calls;
  iplug::SetDesktopSpawnerForTesting([&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return true;
  });
  EXPECT_FALSE(iplug::OpenWithDesktop("--help"));
  EXPECT_FALSE(iplug::OpenWithDesktop(""));
  EXPECT_TRUE(iplug::OpenWithDesktop("file:///tmp/a%20b"));
  iplug::SetDesktopSpawnerForTesting(nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", "file:///tmp/a%20b"}));
}

// The real start, with a stand-in xdg-open first on PATH that writes its arguments to a file:
// the shell's special characters in the address reach it as one plain argument.
TEST(OpenUrl, TheRealStartPassesTheAddressAsOneArgument) {
  const fs::path dir = fs::temp_directory_path() / ("morvane2-xdg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "args";
  const fs::path marker = dir / "pwned";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\n";
  }
  ::chmod((dir / "xdg-open").c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  const std::string address = "file:///tmp/x; touch " + marker.string() + " $(touch " + marker.string() + ")";
  int handler = 0;
  EXPECT_TRUE(iplug::OpenWithDesktop(address, &handler));
  ::setenv("PATH", saved.c_str(), 1);
  // Started detached: the test, not the call, waits for it to end.
  iplug::HandlerResult r;
  for (int i = 0; i < 1000; ++i) {
    r = iplug::PollDesktopHandler(handler);
    if (r.state != iplug::EHandlerState::Running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r.state, iplug::EHandlerState::Succeeded);
  EXPECT_EQ(iplug::PollDesktopHandler(handler).state, iplug::EHandlerState::Unknown) << "told once";
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), address + "\n");
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(dir);
}
