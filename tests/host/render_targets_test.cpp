// Where morvane2-render writes: never over a file the run reads nor over another of its
// outputs (however the path is spelled), through symbolic links to their targets, directly
// into character devices and FIFOs, and in the container the output's name asks for.
#include "render_support.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <thread>

namespace {

using namespace render_test;

constexpr int kRate = 48000;
constexpr size_t kFrames = kRate / 10;

Channels Tone(int channels) {
  Channels ch(static_cast<size_t>(channels), std::vector<double>(kFrames));
  for (size_t i = 0; i < kFrames; ++i)
    for (size_t c = 0; c < ch.size(); ++c) ch[c][i] = 0.5 * std::sin(0.03 * static_cast<double>(i * (c + 1)));
  return ch;
}

std::vector<std::string> Resolve(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a[0] == '@' ? dir.Path(a.substr(1)) : a);
  return out;
}

// Every file of the work folder with its bytes (links by their text).
std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.Files()) {
    const fs::path p = dir.Path(name);
    files[name] = fs::is_symlink(p) ? "-> " + fs::read_symlink(p).string()
                  : fs::is_directory(p) ? "a folder"
                                        : ReadText(p.string());
  }
  return files;
}

struct RefusedCase {
  const char* what;
  std::vector<std::string> args;
  const char* expected;
};

// Each of these used to render and write over one of the run's files.
const RefusedCase kRefused[] = {
    {"the output forgotten", {"@in.wav"}, "only one file given"},
    {"the output forgotten after a report", {"--report", "@in.wav", "@out.wav"}, "only one file given"},
    {"the output is the input", {"@in.wav", "@in.wav"}, "the output"},
    {"the output is a link to the input", {"@in.wav", "@link-to-in.wav"}, "is the input"},
    {"the output is a hard link of the input", {"@in.wav", "@hard-in.wav"}, "is the input"},
    {"the output is the input by another path", {"@in.wav", "@sub/../in.wav"}, "is the input"},
    {"the output is the side-chain", {"--sidechain", "@sc.wav", "@in.wav", "@sc.wav"}, "is the side-chain"},
    {"the report is the input", {"--report", "@in.wav", "@in.wav", "@out.wav"}, "the report"},
    {"the report is the output", {"--report", "@out.wav", "@in.wav", "@out.wav"}, "is also the output"},
    {"the saved state is the report", {"--report", "@r.json", "--save-state", "@sub/../r.json", "@in.wav", "@out.wav"},
     "is also the report"},
    {"the saved state is the state loaded", {"--load-state", "@s.state", "--save-state", "@s.state", "@in.wav", "@out.wav"},
     "is the state file"},
    {"the saved state is the preset file", {"--preset-file", "@p.hws", "--save-state", "@p.hws", "@in.wav", "@out.wav"},
     "is the preset file"},
    {"the demo with an input too", {"--demo", "@in.wav", "@out.wav"}, "takes OUTPUT only"},
};

TEST(RenderTargets, NoOutputIsWrittenOverAFileTheRunReadsOrAnotherOutput) {
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::map<std::string, std::string>> before;
  std::vector<std::future<RunResult>> runs;
  for (const RefusedCase& c : kRefused) {
    dirs.push_back(std::make_unique<ScratchDir>());
    const ScratchDir& dir = *dirs.back();
    WriteWav(dir.Path("in.wav"), Tone(2), kRate);
    WriteWav(dir.Path("sc.wav"), Tone(1), kRate);
    WriteText(dir.Path("s.state"), "a state");
    WriteText(dir.Path("p.hws"), "a preset");
    fs::create_directory(dir.Path("sub"));
    fs::create_symlink("in.wav", dir.Path("link-to-in.wav"));
    fs::create_hard_link(dir.Path("in.wav"), dir.Path("hard-in.wav"));
    before.push_back(Snapshot(dir));
    runs.push_back(std::async(std::launch::async, RunRender, std::cref(dir), Resolve(dir, c.args)));
  }
  for (size_t k = 0; k < std::size(kRefused); ++k) {
    SCOPED_TRACE(kRefused[k].what);
    const RunResult r = runs[k].get();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(kRefused[k].expected), std::string::npos) << r.err;
    EXPECT_TRUE(Snapshot(*dirs[k]) == before[k]) << "a file was written or changed";
  }
}

// What a path is, as ls shows it: 'l' link, 'p' FIFO, 'c' character device, 'f' regular file.
char TypeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return '-';
  if (S_ISLNK(st.st_mode)) return 'l';
  if (S_ISFIFO(st.st_mode)) return 'p';
  if (S_ISCHR(st.st_mode)) return 'c';
  if (S_ISREG(st.st_mode)) return 'f';
  return '?';
}

TEST(RenderTargets, ALinkIsWrittenThroughToItsTarget) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Tone(2), kRate);
  fs::create_directory(dir.Path("takes"));
  WriteText(dir.Path("takes/old.wav"), "an older render");
  fs::create_symlink("takes/old.wav", dir.Path("current.wav"));  // to a file that exists
  fs::create_symlink("takes/new.wav", dir.Path("next.wav"));     // to one not made yet
  fs::create_symlink("takes/r.json", dir.Path("report.json"));
  const RunResult a = RunRender(dir, {"--report", dir.Path("report.json"), dir.Path("in.wav"), dir.Path("current.wav")});
  ASSERT_EQ(a.status, 0) << a.err;
  const RunResult b = RunRender(dir, {dir.Path("in.wav"), dir.Path("next.wav")});
  ASSERT_EQ(b.status, 0) << b.err;
  const RunResult plain = RunRender(dir, {dir.Path("in.wav"), dir.Path("plain.wav")});
  ASSERT_EQ(plain.status, 0) << plain.err;

  for (const char* link : {"current.wav", "next.wav", "report.json"}) EXPECT_EQ(TypeOf(dir.Path(link)), 'l') << link;
  EXPECT_EQ(fs::read_symlink(dir.Path("current.wav")), "takes/old.wav");
  EXPECT_TRUE(ReadText(dir.Path("takes/old.wav")) == ReadText(dir.Path("plain.wav")));
  EXPECT_TRUE(ReadText(dir.Path("takes/new.wav")) == ReadText(dir.Path("plain.wav")));
  EXPECT_NE(ReadText(dir.Path("takes/r.json")).find("\"latencySamples\""), std::string::npos);
  // No temporary file was left anywhere.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("takes")), fs::directory_iterator{}), 3);
}

TEST(RenderTargets, AFifoIsWrittenDirectlyAndStaysAFifo) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Tone(2), kRate);
  const std::string fifo = dir.Path("stream");  // no ending: WAV
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The test holds a writing end of its own, so that its reader never waits for a render that
  // does not open the FIFO; closing it after the render ends the stream.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int keeper = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(keeper, 0);
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  std::string streamed;
  std::thread drain([&] {
    char buf[65536];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) streamed.append(buf, static_cast<size_t>(n));
  });
  const RunResult r = RunRender(dir, {dir.Path("in.wav"), fifo});
  close(keeper);
  drain.join();
  close(reader);
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult plain = RunRender(dir, {dir.Path("in.wav"), dir.Path("plain.wav")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(TypeOf(fifo), 'p');
  EXPECT_EQ(streamed.size(), ReadText(dir.Path("plain.wav")).size());
  EXPECT_TRUE(streamed == ReadText(dir.Path("plain.wav")));
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.wav", "plain.wav", "stream"}));
}

// A character device for the test: a node of its own where the test may make one (as root; a
// render that replaced it harms nothing), else the system's, which only root could replace.
std::string DeviceNode(const ScratchDir& dir, const char* name, unsigned minor) {
  const std::string node = dir.Path(name);
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
    const int fd = open(node.c_str(), O_WRONLY);
    if (fd >= 0) {
      close(fd);
      return node;
    }
    unlink(node.c_str()); // a folder mounted without devices
  }
  if (geteuid() == 0) return {};
  return std::string("/dev/") + name;
}

TEST(RenderTargets, ACharacterDeviceIsWrittenDirectlyAndAFailedWriteSaysWhy) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Tone(2), kRate);
  const std::string null = DeviceNode(dir, "null", 3), full = DeviceNode(dir, "full", 7);
  if (null.empty() || full.empty()) GTEST_SKIP() << "no character device this test may write";

  const RunResult toNull = RunRender(dir, {"--report", dir.Path("r.json"), dir.Path("in.wav"), null});
  EXPECT_EQ(toNull.status, 0) << toNull.err;
  EXPECT_EQ(TypeOf(null), 'c');
  EXPECT_NE(ReadText(dir.Path("r.json")).find("\"latencySamples\""), std::string::npos);

  // /dev/full takes nothing: the write fails with the system's reason, and it stays a device.
  const RunResult toFull = RunRender(dir, {dir.Path("in.wav"), full});
  EXPECT_EQ(toFull.status, 1);
  EXPECT_NE(toFull.err.find("cannot write " + full + ": " + std::strerror(ENOSPC)), std::string::npos) << toFull.err;
  EXPECT_EQ(std::count(toFull.err.begin(), toFull.err.end(), '\n'), 1) << toFull.err;
  EXPECT_EQ(TypeOf(full), 'c');
  const RunResult reportToFull = RunRender(dir, {"--report", full, dir.Path("in.wav"), dir.Path("out.wav")});
  EXPECT_EQ(reportToFull.status, 1);
  EXPECT_NE(reportToFull.err.find(std::strerror(ENOSPC)), std::string::npos) << reportToFull.err;
  EXPECT_FALSE(fs::exists(dir.Path("out.wav")));
  EXPECT_EQ(TypeOf(full), 'c');
}

TEST(RenderTargets, OtherKindsOfFileAreRefused) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Tone(2), kRate);
  fs::create_directory(dir.Path("folder.wav"));
  const std::string socketPath = dir.Path("socket.wav");
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const RunResult toFolder = RunRender(dir, {dir.Path("in.wav"), dir.Path("folder.wav")});
  const RunResult toSocket = RunRender(dir, {dir.Path("in.wav"), socketPath});
  close(s);
  EXPECT_EQ(toFolder.status, 2);
  EXPECT_NE(toFolder.err.find("it is a folder"), std::string::npos) << toFolder.err;
  EXPECT_EQ(toSocket.status, 2);
  EXPECT_NE(toSocket.err.find("neither a regular file nor a character device or FIFO"), std::string::npos) << toSocket.err;
  struct stat st {};
  ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.wav", "folder.wav", "socket.wav"}));
}

struct ContainerCase {
  const char* name;
  const char* subtype; // null: the container's default
  int format;          // libsndfile's, read back
};

TEST(RenderTargets, TheOutputsNameChoosesItsContainer) {
  const ContainerCase cases[] = {
      {"out.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"out.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"out16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"OUT.FLAC", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"out.aiff", "pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"out.aif", "pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"out.ogg", nullptr, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  ScratchDir dir;
  const Channels in = Tone(2);
  WriteWav(dir.Path("in.wav"), in, kRate);
  std::vector<std::future<RunResult>> runs;
  for (const ContainerCase& c : cases) {
    std::vector<std::string> args = {dir.Path("in.wav"), dir.Path(c.name)};
    if (c.subtype) args.insert(args.begin(), {"--subtype", c.subtype});
    runs.push_back(std::async(std::launch::async, RunRender, std::cref(dir), args));
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    const RunResult r = runs[k].get();
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.Path(cases[k].name).c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.format, cases[k].format);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kRate);
    // The plug-in at its defaults passes this quiet tone unchanged.
    const Channels out = ReadWav(dir.Path(cases[k].name));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_GE(out[0].size(), kFrames);
    const bool lossy = (cases[k].format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
    double err = 0.0;
    for (size_t i = 0; i < kFrames; ++i) err = std::max(err, std::fabs(out[1][i] - in[1][i]));
    EXPECT_LT(err, lossy ? 0.05 : 1e-4);
  }

  // Names that say no container libsndfile writes here, or a sample format the container lacks.
  const std::vector<std::vector<std::string>> refused = {
      {dir.Path("in.wav"), dir.Path("out.mp3")},
      {dir.Path("in.wav"), dir.Path("out")},
      {"--subtype", "float", dir.Path("in.wav"), dir.Path("float.flac")},
      {"--subtype", "pcm24", dir.Path("in.wav"), dir.Path("pcm.ogg")},
  };
  const char* const expected[] = {"must end in .wav, .flac, .aiff, .aif or .ogg", "must end in .wav, .flac, .aiff, .aif or .ogg",
                                  "accepted: pcm16, pcm24", "accepted: vorbis"};
  for (size_t k = 0; k < refused.size(); ++k) {
    const RunResult r = RunRender(dir, refused[k]);
    EXPECT_EQ(r.status, 2) << refused[k].back();
    EXPECT_NE(r.err.find(expected[k]), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(refused[k].back()));
  }
  EXPECT_EQ(dir.Files().size(), 1 + std::size(cases));
}

TEST(RenderTargets, CtrlCLeavesNoTemporaryFileAndTheTargetsAsTheyWere) {
  ScratchDir dir;
  // Long enough at 8x oversampling to be stopped half-way.
  WriteWav(dir.Path("in.wav"), Channels(1, std::vector<double>(20 * kRate, 0.25)), kRate);
  WriteText(dir.Path("out.wav"), "an older render");
  const RunningRender run = StartRender(dir, {"--set", "OS Mode=8x", "--report", dir.Path("r.json"), "--save-state",
                                              dir.Path("s.state"), dir.Path("in.wav"), dir.Path("out.wav")});
  // The temporary files appear once the render has its outputs open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dir.Files().size() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dir.Files().size(), 5u);
  kill(run.pid, SIGINT);
  const RunResult r = WaitRender(run);
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(ReadText(dir.Path("out.wav")), "an older render");
}

} // namespace
