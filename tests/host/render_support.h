#pragma once
// Helpers of the morvane2-render tests: a scratch folder, WAV files, and the program run as a
// subprocess (its path is MORVANE2_RENDER_EXE), with the plug-in's data folder inside the
// scratch folder.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace render_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<double>>;

class ScratchDir {
public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "morvane2-render-test-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
    mRoot = buf.data();
    fs::create_directories(mRoot / "work");
    fs::create_directories(mRoot / "logs");
    fs::create_directories(mRoot / "data");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A path in the work folder, where inputs and outputs go.
  std::string Path(const std::string& name) const { return (mRoot / "work" / name).string(); }
  std::string Root() const { return mRoot.string(); }
  // Every name in the work folder, hidden ones included.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(mRoot / "work")) names.insert(e.path().filename().string());
    return names;
  }

private:
  fs::path mRoot;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A preset file of one preset that sets only the threshold, to -30 dB.
inline std::string ThresholdPresetFile(const std::string& vendor, const std::string& presetName) {
  return R"(<?xml version="1.0" ?>
<PresetXMLTree version="1">
    <PluginVendor>)" + vendor + R"(</PluginVendor>
    <PluginName>Morvane2</PluginName>
    <PluginVersion>v2.1.0</PluginVersion>
    <Preset name=")" + presetName + R"(">
        <Parameter>
            <Param name="Threshold" val="-30.000000" />
        </Parameter>
    </Preset>
</PresetXMLTree>
)";
}

struct RunResult {
  int status = -1; // exit status; -1 when the program did not exit normally
  int signal = 0;  // the signal that ended it, if one did
  std::string out, err;
};

struct RunningRender {
  pid_t pid = -1;
  std::string outPath, errPath;
};

// Starts morvane2-render (or another program) with the arguments; stdout and stderr go to
// files of the scratch folder. Several runs may go at once.
inline RunningRender StartProgram(const std::string& program, const ScratchDir& dir,
                                  const std::vector<std::string>& args) {
  static std::atomic<int> runs{0};
  const std::string log = dir.Root() + "/logs/" + std::to_string(runs++);
  RunningRender run;
  run.outPath = log + ".out";
  run.errPath = log + ".err";
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = {"XDG_DATA_HOME=" + dir.Root() + "/data"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) envStore.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    run.pid = -1;
  }
  return run;
}

// Waits for the run to end and collects what it printed.
inline RunResult WaitRender(const RunningRender& run) {
  RunResult r;
  if (run.pid < 0) return r;
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.out = ReadText(run.outPath);
  r.err = ReadText(run.errPath);
  return r;
}

// Runs morvane2-render with the arguments; stdout and stderr are captured. Several runs may go
// at once.
inline RunningRender StartRender(const ScratchDir& dir, const std::vector<std::string>& args) {
  return StartProgram(MORVANE2_RENDER_EXE, dir, args);
}

inline RunResult RunProgram(const std::string& program, const ScratchDir& dir, const std::vector<std::string>& args) {
  return WaitRender(StartProgram(program, dir, args));
}

inline RunResult RunRender(const ScratchDir& dir, const std::vector<std::string>& args) {
  return WaitRender(StartRender(dir, args));
}

inline void WriteWav(const std::string& path, const Channels& ch, int rate, int subtype = SF_FORMAT_FLOAT) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(ch.size());
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  const size_t n = ch.empty() ? 0 : ch[0].size();
  std::vector<double> inter(n * ch.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
  EXPECT_EQ(sf_writef_double(f, inter.data(), static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
  sf_close(f);
}

inline Channels ReadWav(const std::string& path, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<double> inter(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(f, inter.data(), info.frames);
  sf_close(f);
  if (rate) *rate = info.samplerate;
  Channels ch(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(info.frames)));
  for (size_t i = 0; i < static_cast<size_t>(info.frames); ++i)
    for (size_t c = 0; c < ch.size(); ++c) ch[c][i] = inter[i * ch.size() + c];
  return ch;
}

// The number after "key": in the JSON report (NaN when it is not there).
inline double ReportNumber(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const size_t p = json.find(k);
  if (p == std::string::npos) return NAN;
  return std::strtod(json.c_str() + p + k.size(), nullptr);
}

// The text of "key": "..." in the JSON report (empty when it is not there).
inline std::string ReportText(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": \"";
  const size_t p = json.find(k);
  if (p == std::string::npos) return {};
  const size_t e = json.find('"', p + k.size());
  return json.substr(p + k.size(), e - p - k.size());
}

} // namespace render_test
