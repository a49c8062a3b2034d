// The automatic version check over a real connection: an HTTP server of the test's own on
// 127.0.0.1 answers well, slowly, hugely, with a redirect, or not at all (refused), and the
// idle tick steps the download without ever waiting. Nothing leaves the loopback address.
#include "data_folder.h"
#include "platform/os/http_get.h"
#include "plugin/about_box.h"
#include "plugin/param_index.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The environment handed on to the openssl process that posix_spawnp starts.
extern char** environ;

using testing_support::DataFolder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// One listening socket on 127.0.0.1 and a thread that answers each connection with `reply`
// (given the request line), after `delay`.
class LoopbackServer {
public:
  using Reply = std::function<std::string(const std::string& requestLine)>;

  // Port 0 lets the kernel choose a free port, which getsockname reads back; the serving thread
  // starts only after mPort is set.
  explicit LoopbackServer(Reply reply, std::chrono::milliseconds delay = 0ms) : mReply(std::move(reply)), mDelay(delay) {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    const int one = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(mListen, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this] { Serve(); });
  }
  // Setting mStop ends Serve within one 20 ms poll or one 5 ms delay step, and the thread is
  // joined before the socket it polls is closed.
  ~LoopbackServer() {
    mStop = true;
    mThread.join();
    ::close(mListen);
  }
  int Port() const { return mPort; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(mPort); }
  // Counted as soon as a connection is accepted, before its request is read.
  int Connections() const { return mConnections; }
  // Returns a copy taken under mLock, because Serve appends on its own thread.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(mLock);
    return mRequests;
  }

private:
  // Connections are served one at a time on this thread; a second client waits in the backlog of 8
  // until the first is closed.
  void Serve() {
    while (!mStop) {
      pollfd p{mListen, POLLIN, 0};
      // The 20 ms time-out lets the loop notice mStop while no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++mConnections;
      std::string request;
      char buf[1024];
      // Reads until the blank line that ends the headers, for at most 2 s; a client that closes
      // early ends the read with whatever arrived.
      const auto until = Clock::now() + 2s;
      while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Without a line break, find gives npos and the whole request read so far is recorded.
      const std::string line = request.substr(0, request.find("\r\n"));
      {
        std::lock_guard<std::mutex> g(mLock);
        mRequests.push_back(line);
      }
      // The delay is waited in 5 ms steps so that stopping the server cuts it short; otherwise a
      // 30 s delay would hold up the destructor.
      const auto sendAt = Clock::now() + mDelay;
      while (!mStop && Clock::now() < sendAt) std::this_thread::sleep_for(5ms);
      // Built only now, from the request line, so a reply can depend on the path.
      const std::string out = mReply(line);
      size_t sent = 0;
      while (sent < out.size()) {
        // MSG_NOSIGNAL makes a send to a closed socket return an error instead of raising SIGPIPE,
        // and the loop then drops the rest.
        const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break; // the client hung up (a reply past its limit)
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  Reply mReply;
  std::chrono::milliseconds mDelay;
  int mListen = -1;
  int mPort = 0;
  // Atomic because the destructor sets mStop and the test thread reads mConnections while Serve
  // runs.
  std::atomic<bool> mStop{false};
  std::atomic<int> mConnections{0};
  // Guards mRequests between Serve and Requests.
  std::mutex mLock;
  std::vector<std::string> mRequests;
  std::thread mThread;
};

// A complete response with a matching Content-Length. Each extra header line must end in "\r\n",
// because the blank line that ends the headers follows at once.
std::string Http(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         headers + "\r\n" + body;
}

// A port on 127.0.0.1 where nobody listens.
int RefusingPort() {
  // Binds to port 0 to get a port the kernel deems free, then closes it without listening, so a
  // connection there is refused for as long as nothing else takes the port.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The version-check address pointed at the test's server while it lives.
struct AddressOverride {
  // Keeps any earlier value of the variable for the destructor, then points it at format.
  explicit AddressOverride(const std::string& format) {
    if (const char* old = std::getenv("MORVANE2_VERSION_CHECK_ADDRESS")) saved = old, had = true;
    ::setenv("MORVANE2_VERSION_CHECK_ADDRESS", format.c_str(), 1);
    // A proxy of the machine's would stand between the client and the test's server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
  }
  // Puts the earlier value back, or removes the variable if there was none.
  ~AddressOverride() {
    if (had) ::setenv("MORVANE2_VERSION_CHECK_ADDRESS", saved.c_str(), 1);
    else ::unsetenv("MORVANE2_VERSION_CHECK_ADDRESS");
  }
  std::string saved;
  bool had = false;
};

// What the idle tick finds: ticks every 5 ms until the request is answered (or 15 s pass);
// the longest single tick is noted.
struct TickResult {
  // answered stays false only if the 15 s ran out while the request was still pending.
  bool answered = false;
  bool available = false;
  Clock::duration longestTick{};
};
// Each tick is timed on its own; the 5 ms sleeps between ticks do not count toward longestTick.
TickResult TickUntilAnswered(Morvane2& p) {
  TickResult r;
  const auto until = Clock::now() + 15s;
  do {
    const auto t0 = Clock::now();
    p.IdleTick();
    r.longestTick = std::max(r.longestTick, Clock::now() - t0);
    // Stops at the first tick that finds no request pending, including a request that was never
    // started.
    if (!p.VersionRequestPending()) break;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < until);
  r.answered = !p.VersionRequestPending();
  // UpdateAvailable is static and keeps the last check's result, which is why each test resets it
  // first.
  r.available = Morvane2::UpdateAvailable();
  return r;
}

std::unique_ptr<Morvane2> PluginWithEditor() {
  auto p = testing_support::MakePlugin();
  p->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
  return p;
}

// Two %s, for the product and the version; the expected request line below shows them filled in as
// Morvane2 and 2.1.0.
constexpr const char* kPath = "/productversioncheck?product=%s&version=%s";

} // namespace

TEST(VersionCheckOverLoopback, TheRepliesOfARealServer) {
  // "9.9.9" and 59 blanks make exactly 64 bytes, so this case and the next, one blank longer, lie
  // on either side of a 64-byte limit.
  const std::string longest = "9.9.9" + std::string(59, ' '); // 64 bytes, blanks allowed around
  struct Case {
    const char* what;
    std::string reply;
    std::chrono::milliseconds delay;
    bool available;
  } cases[] = {
      {"a newer version", Http("200 OK", "2.3.0\n"), 0ms, true},
      {"the same version", Http("200 OK", "2.1.0"), 0ms, false},
      {"a slow reply", Http("200 OK", "2.2.0"), 1500ms, true},
      {"64 bytes", Http("200 OK", longest), 0ms, true},
      {"65 bytes", Http("200 OK", longest + " "), 0ms, false},
      {"a huge reply", Http("200 OK", std::string(4 << 20, '7')), 0ms, false},
      {"a huge reply without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4 << 20, '7'), 0ms,
       false},
      {"a redirect", "", 0ms, false},
      {"a server error with a version", Http("500 Internal Server Error", "9.9.9"), 0ms, false},
      {"not a version", Http("200 OK", "3.0.0 && xdg-open x"), 0ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolder folder;
    // Declared first because the redirect reply reads server->Base(); that runs only when a
    // request arrives, after the plug-in is made and so after the assignment.
    std::unique_ptr<LoopbackServer> server;
    // A std::string, so that != compares text; comparing c.what, a const char*, with a literal
    // would compare addresses.
    const std::string what = c.what;
    server = std::make_unique<LoopbackServer>(
        [&](const std::string& line) {
          if (what != "a redirect") return c.reply;
          // Only a client that followed the redirect would ask for /newer and get 9.9.9.
          if (line.find("/newer") != std::string::npos) return Http("200 OK", "9.9.9");
          return Http("302 Found", "", "Location: " + server->Base() + "/newer\r\n");
        },
        c.delay);
    AddressOverride address(server->Base() + kPath);
    // Clears the static result and state left by the previous case.
    Morvane2::ResetUpdateCheckState();
    auto p = PluginWithEditor();
    const TickResult r = TickUntilAnswered(*p);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.available, c.available);
    // Even the 1500 ms reply must not make any single tick last 200 ms.
    EXPECT_LT(r.longestTick, 200ms) << "no tick waits for the network";
    const std::vector<std::string> requests = server->Requests();
    // Exactly one request reaches the server: the redirect is not followed and nothing is retried.
    ASSERT_EQ(requests.size(), 1u) << "one request, no redirect followed";
    // The "same version" case, 2.1.0, expects no update, consistent with the version sent here.
    EXPECT_EQ(requests[0], "GET /productversioncheck?product=Morvane2&version=2.1.0 HTTP/1.1");
  }
  // Leaves the static update state cleared for later tests.
  Morvane2::ResetUpdateCheckState();
}

TEST(VersionCheckOverLoopback, ARefusedConnectionIsNoUpdateAndTheSwitchOffAsksNobody) {
  {
    DataFolder folder;
    // Nobody listens on this port, so the connection is refused; that must count as answered, with
    // no update.
    AddressOverride address("http://127.0.0.1:" + std::to_string(RefusingPort()) + kPath);
    Morvane2::ResetUpdateCheckState();
    auto p = PluginWithEditor();
    const TickResult r = TickUntilAnswered(*p);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.available);
    EXPECT_LT(r.longestTick, 200ms);
  }
  {
    DataFolder folder;
    LoopbackServer server([](const std::string&) { return Http("200 OK", "9.9.9"); });
    AddressOverride address(server.Base() + kPath);
    Morvane2::ResetUpdateCheckState();
    auto p = testing_support::MakePlugin();
    // Switched off and notified as a UI change before the editor opens.
    p->GetParam(konline_update_check)->Set(0.0);
    p->OnParamChange(konline_update_check, iplug::kUI, -1);
    p->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
    // About 200 ms of ticks, in which an enabled check would have had time to connect.
    for (int i = 0; i < 40; ++i) {
      p->IdleTick();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(p->VersionRequestPending());
    EXPECT_EQ(server.Connections(), 0) << "no request at all while the check is off";
    EXPECT_FALSE(Morvane2::UpdateAvailable());
  }
  Morvane2::ResetUpdateCheckState();
}

// The download itself: a server that never answers ends at the total time-out, and one that
// is not there at all at once; neither is ever waited for.
TEST(VersionCheckOverLoopback, TheDownloadEndsAtItsTimeOut) {
  // Used for its clearing of the proxy variables; the address variable is empty until the test
  // ends.
  AddressOverride noProxy("");
  // Accepts and reads the request but waits 30 s before replying; the server's destructor cuts
  // that wait short.
  LoopbackServer silent([](const std::string&) { return Http("200 OK", "9.9.9"); }, 30000ms);
  iplug::HttpGet get;
  iplug::HttpGetLimits limits;
  // On loopback the connection is accepted at once, so it is the 400 ms total limit that ends the
  // download.
  limits.connectTimeoutMs = 300;
  limits.totalTimeoutMs = 400;
  const auto t0 = Clock::now();
  ASSERT_TRUE(get.Start(silent.Base() + "/v", limits));
  Clock::duration longest{};
  // The 10 s bound only keeps the loop from running forever.
  while (get.State() == iplug::HttpGet::EState::Running && Clock::now() - t0 < 10s) {
    const auto s = Clock::now();
    get.Step();
    longest = std::max(longest, Clock::now() - s);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(get.State(), iplug::HttpGet::EState::Failed);
  // Ending between 350 ms and 3 s ties the failure to the 400 ms total limit.
  EXPECT_LT(Clock::now() - t0, 3s) << "the total time-out ended it";
  EXPECT_GE(Clock::now() - t0, 350ms);
  EXPECT_LT(longest, 200ms);
  EXPECT_TRUE(get.Body().empty());

  // Only http and https are spoken.
  iplug::HttpGet file;
  // Started without limits; a file URL must end in Failed within 100 steps.
  file.Start("file:///etc/hostname");
  for (int i = 0; i < 100 && file.State() == iplug::HttpGet::EState::Running; ++i) file.Step();
  EXPECT_EQ(file.State(), iplug::HttpGet::EState::Failed);
}

// HTTPS with a certificate nobody vouches for (a self-signed one, made here by openssl, served
// by `openssl s_server` on 127.0.0.1) is refused: the certificate checks are on.
TEST(VersionCheckOverLoopback, AnUntrustedCertificateIsRefused) {
  AddressOverride noProxy("");
  namespace fs = std::filesystem;
  // A directory named by process id, so concurrent runs do not share files.
  const fs::path dir = fs::temp_directory_path() / ("morvane2-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  { std::ofstream(dir / "v.txt") << "9.9.9\n"; }
  // A free port for s_server to listen on.
  const int port = RefusingPort();
  const std::string accept = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args{"openssl", "s_server", "-quiet", "-accept", accept, "-cert", cert, "-key", key, "-WWW"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts in dir, where -WWW looks for v.txt.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Discards s_server's output on stdout and stderr.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "openssl", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Up once a plain connection is taken.
  bool up = false;
  // Up to 500 tries 10 ms apart, about 5 s, until s_server accepts a plain TCP connection.
  for (int i = 0; i < 500 && !up; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (!up) std::this_thread::sleep_for(10ms);
  }
  // An EXPECT rather than an ASSERT, so that the server is still killed and the directory removed
  // if it never came up.
  EXPECT_TRUE(up) << "openssl s_server did not start";
  iplug::HttpGet get;
  iplug::HttpGetLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.totalTimeoutMs = 3000;
  get.Start("https://127.0.0.1:" + std::to_string(port) + "/v.txt", limits);
  const auto t0 = Clock::now();
  while (get.State() == iplug::HttpGet::EState::Running && Clock::now() - t0 < 10s) {
    get.Step();
    std::this_thread::sleep_for(5ms);
  }
  // A Failed state with an empty body: the certificate check refuses the server before v.txt is
  // served.
  EXPECT_EQ(get.State(), iplug::HttpGet::EState::Failed);
  EXPECT_TRUE(get.Body().empty());
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // Removes the key, the certificate and v.txt once the server has exited.
  fs::remove_all(dir);
}
