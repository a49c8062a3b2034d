// cmake --install into a fresh prefix: the modules land where Linux hosts look for them, and
// what is installed works on its own: the stand-in host loads both modules from the prefix,
// the installed morvane2-render renders through the installed modules by default (also once
// the prefix has moved) and holds no path into the build folder; the uninstall target takes
// everything away again.
#include "host/module_loader.h"
#include "tests/host/render_support.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cmath>

using namespace render_test;

namespace {

// Every regular file below root, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() || e.is_symlink()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

// Every file and folder below root.
std::set<std::string> EntriesBelow(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(e.path(), root).string());
  return entries;
}

// An install writes the build folder's install_manifest.txt and notes which folders it made;
// the tests that install take turns (they may run at once, as separate processes).
class InstallTurn {
public:
  InstallTurn() : mFd(::open(MORVANE2_BUILD_DIR "/install-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (mFd < 0 || ::flock(mFd, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock the build folder's install";
  }
  ~InstallTurn() {
    if (mFd >= 0) ::close(mFd);
  }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;

private:
  int mFd;
};

RunResult Install(const ScratchDir& dir, const fs::path& prefix) {
  return RunProgram(MORVANE2_CMAKE, dir, {"--install", MORVANE2_BUILD_DIR, "--prefix", prefix.string()});
}

const std::string kVst3Bundle = "lib/vst3/Morvane2.vst3";
const std::string kVst3 = kVst3Bundle + "/Contents/x86_64-linux/Morvane2.so";
const std::string kVst2 = "lib/lxvst/Morvane2.so";
const std::string kProgram = "bin/morvane2-render";

} // namespace

TEST(Install, ModulesGoWhereHostsLookAndWorkFromThere) {
  ScratchDir dir;
  const fs::path prefix = fs::path(dir.Root()) / "prefix";
  InstallTurn turn;
  const RunResult install = Install(dir, prefix);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const std::string& vst3Bundle = kVst3Bundle;
  const std::string& vst3 = kVst3;
  const std::string& vst2 = kVst2;
  const std::string& program = kProgram;
  // These three and nothing else: the AAX stand-in has no host here.
  EXPECT_EQ(FilesBelow(prefix), (std::set<std::string>{vst3, vst2, program}));
  struct stat st{};
  ASSERT_EQ(::stat((prefix / program).c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program is executable";

  struct Case {
    host::ModuleFormat format;
    std::string path;
  };
  for (const Case& c : {Case{host::ModuleFormat::kVST3, (prefix / vst3Bundle).string()},
                        Case{host::ModuleFormat::kVST2, (prefix / vst2).string()}}) {
    SCOPED_TRACE(c.path);
    std::string error;
    auto module = host::Module::Open(c.path, c.format, &error);
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(module->Info().name, "Morvane2");
    EXPECT_EQ(module->Info().vendor, "Halvenmark");
    auto plugin = module->CreateInstance({}, &error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_TRUE(plugin->Prepare(48000.0, 256));
    std::vector<double> l(256), r(256), outL(256, 7.0), outR(256, 7.0);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
    const double* in[2] = {l.data(), r.data()};
    double* out[2] = {outL.data(), outR.data()};
    ASSERT_TRUE(plugin->Process(in, nullptr, out, 256));
    double energy = 0.0;
    for (double v : outL) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
    EXPECT_GT(energy, 1.0);
  }

  // Without --module, the installed program takes the modules installed beside it.
  for (const auto& [format, module] : {std::pair<std::string, std::string>{"vst3", vst3Bundle}, {"vst2", vst2}}) {
    const std::string report = dir.Path(format + ".json");
    const RunResult run = RunProgram((prefix / program).string(), dir,
                                     {"--format", format, "--report", report, "--demo", dir.Path(format + ".wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReportText(ReadText(report), "path"), (prefix / module).string()) << format;
  }
}

TEST(Install, InstalledFilesHoldNoPathIntoTheBuildFolder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime records name the build's own files; such a build is never installed.
  GTEST_SKIP() << "a sanitizer build";
#endif
  ScratchDir dir;
  const fs::path prefix = fs::path(dir.Root()) / "prefix";
  InstallTurn turn;
  const RunResult install = Install(dir, prefix);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string buildDir = fs::canonical(MORVANE2_BUILD_DIR).string();
  for (const std::string& file : {kProgram, kVst3, kVst2}) {
    const std::string bytes = ReadText((prefix / file).string());
    ASSERT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes.find(buildDir), std::string::npos) << file << " names the build folder " << buildDir;
  }
}

// Moved elsewhere, the installed program still takes the modules beside it, never the ones
// in the build folder, and says in one line that the AAX module is not installed.
TEST(Install, MovedInstallationFindsItsOwnModulesAndRefusesAax) {
  ScratchDir dir;
  const fs::path prefix = fs::path(dir.Root()) / "prefix";
  const fs::path moved = fs::path(dir.Root()) / "moved" / "elsewhere";
  {
    InstallTurn turn;
    const RunResult install = Install(dir, prefix);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  fs::create_directories(moved.parent_path());
  fs::rename(prefix, moved);
  const std::string program = (moved / kProgram).string();

  for (const auto& [format, module] : {std::pair<std::string, std::string>{"vst3", kVst3Bundle}, {"vst2", kVst2}}) {
    const std::string report = dir.Path(format + ".json");
    const RunResult run = RunProgram(program, dir, {"--format", format, "--report", report, "--demo", dir.Path(format + ".wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReportText(ReadText(report), "path"), (moved / module).string()) << format;
    EXPECT_EQ(ReadWav(dir.Path(format + ".wav")).size(), 2u) << format;
  }

  const RunResult aax = RunProgram(program, dir, {"--format", "aax", "--demo", dir.Path("aax.wav")});
  EXPECT_EQ(aax.status, 2) << aax.err;
  EXPECT_EQ(aax.err, "morvane2-render: the AAX module is not installed (no Linux host loads AAX): give one with --module\n");
  EXPECT_TRUE(aax.out.empty()) << aax.out;
  EXPECT_FALSE(fs::exists(dir.Path("aax.wav")));

  // A module named on the command line is still used, wherever it is.
  const RunResult named = RunProgram(program, dir, {"--format", "aax", "--module", MORVANE2_AAX_MODULE, "--demo", dir.Path("aax.wav")});
  EXPECT_EQ(named.status, 0) << named.err;
}

// The uninstall target removes every installed file and each folder the install made, and
// keeps a folder that holds someone else's plug-in.
TEST(Install, UninstallLeavesOnlyWhatWasThereBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> before; // files below the prefix before the install
    std::set<std::string> after;     // files and folders below it after the uninstall
  };
  const std::vector<Case> cases = {
      {"empty prefix", {}, {}},
      {"another plug-in in lib/vst3",
       {"lib/vst3/Other.vst3/Contents/x86_64-linux/Other.so"},
       {"lib", "lib/vst3", "lib/vst3/Other.vst3", "lib/vst3/Other.vst3/Contents", "lib/vst3/Other.vst3/Contents/x86_64-linux",
        "lib/vst3/Other.vst3/Contents/x86_64-linux/Other.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path prefix = fs::path(dir.Root()) / "prefix";
    fs::create_directories(prefix);
    for (const std::string& f : c.before) {
      fs::create_directories((prefix / f).parent_path());
      WriteText((prefix / f).string(), "not ours");
    }
    InstallTurn turn;
    const RunResult install = Install(dir, prefix);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ASSERT_EQ(FilesBelow(prefix).count(kVst3), 1u);

    const RunResult uninstall = RunProgram(MORVANE2_CMAKE, dir, {"--build", MORVANE2_BUILD_DIR, "--target", "uninstall"});
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(EntriesBelow(prefix), c.after);
    EXPECT_EQ(ReadText((prefix / "lib/vst3/Other.vst3/Contents/x86_64-linux/Other.so").string()), c.before.empty() ? "" : "not ours");
  }
}
