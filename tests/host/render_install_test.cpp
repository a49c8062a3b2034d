// cmake --install into a fresh prefix: the modules land where Linux hosts look for them, and
// what is installed works on its own: the stand-in host loads both modules from the prefix,
// and the installed morvane2-render renders through the installed modules by default.
#include "host/module_loader.h"
#include "tests/host/render_support.h"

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

} // namespace

TEST(Install, ModulesGoWhereHostsLookAndWorkFromThere) {
  ScratchDir dir;
  const fs::path prefix = fs::path(dir.Root()) / "prefix";
  const RunResult install = RunProgram(MORVANE2_CMAKE, dir, {"--install", MORVANE2_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const std::string vst3Bundle = "lib/vst3/Morvane2.vst3";
  const std::string vst3 = vst3Bundle + "/Contents/x86_64-linux/Morvane2.so";
  const std::string vst2 = "lib/lxvst/Morvane2.so";
  const std::string program = "bin/morvane2-render";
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
