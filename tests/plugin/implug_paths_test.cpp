#include "plugin/implug_paths.h"
#include "tests/plugin/unprivileged.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Saves an environment variable and puts it back afterwards.
class EnvGuard {
public:
  explicit EnvGuard(const char* name) : mName(name) {
    if (const char* v = std::getenv(name)) mValue = v;
  }
  ~EnvGuard() {
    if (mValue) ::setenv(mName, mValue->c_str(), 1);
    else ::unsetenv(mName);
  }
  void Set(const std::string& v) { ::setenv(mName, v.c_str(), 1); }
  void Unset() { ::unsetenv(mName); }

private:
  const char* mName;
  std::optional<std::string> mValue;
};

// A private temporary folder with XDG_DATA_HOME and HOME under the test's control.
class PathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvane2-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mTmp = pattern;
    mXdg.Unset();
    mHome.Unset();
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& p : fs::recursive_directory_iterator(mTmp, ec))
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mTmp, ec);
  }

  static bool IsDir(const fs::path& p) { return fs::is_directory(p); }
  static void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path mTmp;
  EnvGuard mXdg{"XDG_DATA_HOME"};
  EnvGuard mHome{"HOME"};
};

TEST_F(PathsTest, AbsoluteXdgDataHomeIsUsedAndCreatedWithItsParents) {
  const fs::path root = mTmp / "a" / "b" / "share";
  mXdg.Set(root.string() + "/");   // a trailing separator does not end up in the paths
  mHome.Set((mTmp / "home").string());

  const struct { int api; const char* name; } formats[] = {{4, "AAX"}, {1, "VST3"}, {0, "VST2"}};
  for (const auto& f : formats) {
    IMPlugPaths paths;
    paths.BuildDataFolders(f.api);
    EXPECT_EQ(paths.mDataFolder, (root / "Morvane2").string());
    EXPECT_EQ(paths.mFormatFolder, (root / "Morvane2" / f.name).string());
    EXPECT_TRUE(IsDir(paths.mFormatFolder)) << f.name;
    EXPECT_EQ(paths.mPlugin, nullptr);
  }
  EXPECT_FALSE(fs::exists(mTmp / "home"));
}

TEST_F(PathsTest, RelativeOrEmptyXdgDataHomeFallsBackToHome) {
  const fs::path share = mTmp / "home" / ".local" / "share";
  mHome.Set((mTmp / "home").string());
  for (const char* xdg : {"relative/share", "", "./x"}) {
    mXdg.Set(xdg);
    IMPlugPaths paths;
    paths.BuildDataFolders(1);
    EXPECT_EQ(paths.mDataFolder, (share / "Morvane2").string()) << '"' << xdg << '"';
    EXPECT_EQ(paths.mFormatFolder, (share / "Morvane2" / "VST3").string());
    EXPECT_TRUE(IsDir(paths.mFormatFolder));
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(PathsTest, NoDataRootMeansEmptyPathsAndNoFileAccess) {
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(::chdir(mTmp.c_str()), 0);
  WriteFile(mTmp / "plugin.ini", "HasUI=0\n");

  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (home) mHome.Set(home); else mHome.Unset();
    mXdg.Set("relative");
    IMPlugPaths paths;
    paths.BuildDataFolders(0);
    EXPECT_TRUE(paths.mDataFolder.empty());
    EXPECT_TRUE(paths.mFormatFolder.empty());
    EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 1), 1);   // never the working folder's file
  }
  EXPECT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(mTmp), fs::directory_iterator()), 1);
}

TEST_F(PathsTest, FolderThatCannotBeMadeLeavesPathsEmpty) {
  WriteFile(mTmp / "file", "x");
  const std::string roots[] = {
      (mTmp / "file").string(),            // a file where the root should be
      (mTmp / "file" / "below").string(),  // a file where a parent should be
      "/proc/self/no-such-place",          // a file system that refuses new folders
  };
  for (const std::string& root : roots) {
    mXdg.Set(root);
    IMPlugPaths paths;
    paths.mDataFolder = "stale";
    paths.BuildDataFolders(4);
    EXPECT_TRUE(paths.mDataFolder.empty()) << root;
    EXPECT_TRUE(paths.mFormatFolder.empty()) << root;
    EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 7), 7);
  }
  std::ifstream in(mTmp / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(PathsTest, FileInPlaceOfAFolderIsLeftAlone) {
  mXdg.Set(mTmp.string());
  WriteFile(mTmp / "Morvane2", "not a folder");
  IMPlugPaths paths;
  paths.BuildDataFolders(1);
  EXPECT_TRUE(paths.mDataFolder.empty());
  EXPECT_TRUE(paths.mFormatFolder.empty());
  EXPECT_TRUE(fs::is_regular_file(mTmp / "Morvane2"));

  // Only the format folder blocked: the shared data folder stays usable.
  fs::remove(mTmp / "Morvane2");
  fs::create_directory(mTmp / "Morvane2");
  WriteFile(mTmp / "Morvane2" / "VST3", "");
  paths.BuildDataFolders(1);
  EXPECT_EQ(paths.mDataFolder, (mTmp / "Morvane2").string());
  EXPECT_TRUE(paths.mFormatFolder.empty());
  EXPECT_TRUE(fs::is_regular_file(mTmp / "Morvane2" / "VST3"));
}

// Permissions bind only users other than the super-user: these checks run as one.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

TEST_F(PathsTest, ReadOnlyRootWithoutTheDataFolderGivesEmptyPaths) {
  fs::permissions(mTmp, kReadOnlyFolder | fs::perms::owner_write);
  const fs::path root = mTmp / "ro";
  fs::create_directory(root);
  fs::permissions(root, kReadOnlyFolder);
  mXdg.Set(root.string());
  const std::string failures = testing_support::RunUnprivileged([] {
    testing_support::CheckLog log;
    IMPlugPaths paths;
    paths.BuildDataFolders(0);
    log.Expect(paths.mDataFolder.empty(), "data folder \"" + paths.mDataFolder + "\"");
    log.Expect(paths.mFormatFolder.empty(), "format folder \"" + paths.mFormatFolder + "\"");
    return log.text;
  });
  EXPECT_EQ(failures, "");
  EXPECT_FALSE(fs::exists(root / "Morvane2"));
}

// Reading needs only the right to read: existing folders that may not be written are used.
TEST_F(PathsTest, ExistingFoldersThatMayOnlyBeReadAreUsed) {
  fs::permissions(mTmp, kReadOnlyFolder | fs::perms::owner_write);
  const fs::path data = mTmp / "Morvane2";
  fs::create_directories(data / "VST2");
  WriteFile(data / "plugin.ini", "HasUI=0\n");
  fs::permissions(data / "plugin.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(data / "VST2", kReadOnlyFolder);
  fs::permissions(data, kReadOnlyFolder);
  mXdg.Set(mTmp.string());
  const std::string failures = testing_support::RunUnprivileged([&] {
    testing_support::CheckLog log;
    log.Expect(::access(data.c_str(), W_OK) != 0, "the data folder is writable: the check proves nothing");
    IMPlugPaths paths;
    paths.BuildDataFolders(0);
    log.Expect(paths.mDataFolder == data.string(), "data folder \"" + paths.mDataFolder + "\"");
    log.Expect(paths.mFormatFolder == (data / "VST2").string(), "format folder \"" + paths.mFormatFolder + "\"");
    log.Expect(paths.ReadIniValue("GUI", "HasUI", 1) == 0, "plugin.ini was not read");
    // A format folder that is missing and cannot be made stays empty; the data folder serves.
    paths.BuildDataFolders(1);
    log.Expect(paths.mDataFolder == data.string(), "data folder without its VST3 folder");
    log.Expect(paths.mFormatFolder.empty(), "VST3 format folder \"" + paths.mFormatFolder + "\"");
    return log.text;
  });
  EXPECT_EQ(failures, "");
  EXPECT_FALSE(fs::exists(data / "VST3"));
}

// A folder that may not be entered gives nothing to read: it is treated as missing.
TEST_F(PathsTest, DataFolderThatMayNotBeEnteredGivesEmptyPaths) {
  fs::permissions(mTmp, kReadOnlyFolder | fs::perms::owner_write);
  const fs::path data = mTmp / "Morvane2";
  fs::create_directories(data / "AAX");
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  mXdg.Set(mTmp.string());
  const std::string failures = testing_support::RunUnprivileged([] {
    testing_support::CheckLog log;
    IMPlugPaths paths;
    paths.BuildDataFolders(4);
    log.Expect(paths.mDataFolder.empty(), "data folder \"" + paths.mDataFolder + "\"");
    log.Expect(paths.mFormatFolder.empty(), "format folder \"" + paths.mFormatFolder + "\"");
    return log.text;
  });
  EXPECT_EQ(failures, "");
}

TEST_F(PathsTest, ExistingFoldersAreKeptAndBuildingTwiceChangesNothing) {
  mXdg.Set(mTmp.string());
  fs::create_directories(mTmp / "Morvane2" / "AAX");
  WriteFile(mTmp / "Morvane2" / "AAX" / "default.hws", "<x/>");
  IMPlugPaths paths;
  paths.BuildDataFolders(4);
  const std::string data = paths.mDataFolder, format = paths.mFormatFolder;
  paths.BuildDataFolders(4);
  EXPECT_EQ(paths.mDataFolder, data);
  EXPECT_EQ(paths.mFormatFolder, format);
  EXPECT_EQ(format, (mTmp / "Morvane2" / "AAX").string());
  EXPECT_EQ(fs::file_size(mTmp / "Morvane2" / "AAX" / "default.hws"), 4u);
}

TEST_F(PathsTest, UnknownFormatHasNoFormatFolder) {
  mXdg.Set(mTmp.string());
  IMPlugPaths paths;
  paths.BuildDataFolders(5);
  EXPECT_EQ(paths.mDataFolder, (mTmp / "Morvane2").string());
  EXPECT_TRUE(paths.mFormatFolder.empty());
  EXPECT_STREQ(FormatFolderName(2), "");
}

// --- the settings file ---------------------------------------------------------------

class IniTest : public PathsTest {
protected:
  int Read(const std::string& content, const char* key = "HasUI", int def = 1) {
    WriteFile(mTmp / "plugin.ini", content);
    IMPlugPaths paths;
    paths.mDataFolder = mTmp.string();
    return paths.ReadIniValue("GUI", key, def);
  }
};

TEST_F(IniTest, MissingFileGivesDefault) {
  IMPlugPaths paths;
  paths.mDataFolder = mTmp.string();
  EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 1), 1);
  EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", -3), -3);
}

TEST_F(IniTest, LineRules) {
  const struct { const char* content; int expected; } cases[] = {
      {"HasUI=0\n", 0},
      {"HasUI=0", 0},                          // no final line feed
      {"HasUI=0\r\n", 0},
      {"HasUI=0\nHasUI=1\n", 1},               // the last line wins
      {"HasUI=1\r\nHasUI=0\r\n", 0},
      {"HasUI=0 ; switched off\n", 0},         // whatever follows the digits is ignored
      {"HasUI=0x1F\n", 0},
      {"HasUI=12abc\n", 12},
      {"HasUI=-5\n", -5},
      {"HasUI=+7\n", 7},
      {"HasUI=  \t42\n", 42},                  // white space after '=' is skipped
      {"HasUI=007\n", 7},                      // decimal, not octal
      {" HasUI=0\n", 1},                       // blank before the key
      {"HasUI =0\n", 1},                       // blank before '='
      {"HasUI = 0\n", 1},
      {"hasui=0\n", 1},                        // letter case counts
      {"HASUI=0\n", 1},
      {"HasUI:0\n", 1},
      {"HasUI=\n", 1},                         // no value
      {"HasUI=0\nHasUI=\n", 0},                // a line without a value changes nothing
      {"HasUI=0\nHasUI=off\n", 0},
      {"HasUI=-\n", 1},
      {"HasUI=+\n", 1},
      {"HasUI=- 3\n", 1},
      {"HasUI=\n5\n", 1},                      // the value must be on the key's line
      {"[GUI]\nHasUI=0\n", 0},                 // sections do not matter
      {"HasUI=0\n[Other]\n", 0},
      {"[Other]\nHasUI=0\n[GUI]\n", 0},
      {"[GUI] HasUI=0\n", 1},
      {"; HasUI=0\n", 1},
      {"\n\n   \nHasUI=3\n\n", 3},
      {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.content), c.expected) << '"' << c.content << '"';
}

TEST_F(IniTest, KeyMustBeWholeNotAPrefix) {
  EXPECT_EQ(Read("HasUIX=0\n"), 1);
  EXPECT_EQ(Read("HasUI2=0\n"), 1);
  EXPECT_EQ(Read("HasUI=0\n", "Has"), 1);
  EXPECT_EQ(Read("HasUI=0\nHas=4\n", "Has"), 4);
  EXPECT_EQ(Read("Has=4\nHasUI=0\n", "HasUI"), 0);
  EXPECT_EQ(Read("HasUI=0\n", ""), 1);
  EXPECT_EQ(Read("HasUI=0\n", nullptr), 1);
}

// The key is matched byte for byte, never used as a scan pattern.
TEST_F(IniTest, KeyWithFormatCharactersIsTakenLiterally) {
  EXPECT_EQ(Read("50%d=3\n", "50%d"), 3);
  EXPECT_EQ(Read("50%s=3\n", "50%s"), 3);
  EXPECT_EQ(Read("a b=3\n", "a b"), 3);
  EXPECT_EQ(Read("a  b=3\n", "a b"), 1);
}

TEST_F(IniTest, IntegersOutsideIntRangeDoNotCount) {
  const struct { const char* content; int expected; } cases[] = {
      {"HasUI=2147483647\n", INT_MAX},
      {"HasUI=-2147483648\n", INT_MIN},
      {"HasUI=2147483648\n", 1},
      {"HasUI=-2147483649\n", 1},
      {"HasUI=0\nHasUI=99999999999999999999999999\n", 0},
      {"HasUI=0\nHasUI=-99999999999999999999999999\n", 0},
      {"HasUI=0000000000000000000000000000042\n", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.content), c.expected) << c.content;
}

TEST_F(IniTest, GarbageAndBinaryContent) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) & 0xFF);
  EXPECT_EQ(Read(binary), 1);
  EXPECT_EQ(Read(binary + "\nHasUI=0\n" + binary), 0);
  EXPECT_EQ(Read(std::string("HasUI\0=0\n", 9)), 1);
  EXPECT_EQ(Read(std::string("HasUI=\0" "0\n", 9)), 1);
  EXPECT_EQ(Read(std::string("\xEF\xBB\xBFHasUI=0\n")), 1);   // a byte-order mark is not skipped
}

// Lines are read in pieces of at most 2047 bytes, each tested as a line of its own.
TEST_F(IniTest, LongLinesAreTestedInPieces) {
  EXPECT_EQ(Read(std::string(2047, 'x') + "HasUI=0\n"), 0);
  EXPECT_EQ(Read(std::string(2046, 'x') + "HasUI=0\n"), 1);
  EXPECT_EQ(Read("HasUI=" + std::string(5000, '1') + "\n"), 1);
  EXPECT_EQ(Read("HasUI=5" + std::string(5000, ' ') + "\n"), 5);
}

TEST_F(IniTest, SectionArgumentHasNoEffect) {
  WriteFile(mTmp / "plugin.ini", "[GUI]\nHasUI=0\n");
  IMPlugPaths paths;
  paths.mDataFolder = mTmp.string();
  EXPECT_EQ(paths.ReadIniValue("Other", "HasUI", 1), 0);
  EXPECT_EQ(paths.ReadIniValue(nullptr, "HasUI", 1), 0);
}

TEST_F(IniTest, SettingsFileThatIsNoRegularFileGivesDefault) {
  IMPlugPaths paths;
  paths.mDataFolder = mTmp.string();
  fs::create_directory(mTmp / "plugin.ini");
  EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 1), 1);
  fs::remove(mTmp / "plugin.ini");
  ASSERT_EQ(::mkfifo((mTmp / "plugin.ini").c_str(), 0600), 0);
  EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 1), 1);   // must not wait for a writer
}

TEST_F(IniTest, SettingsFileThroughBuiltDataFolder) {
  mXdg.Set(mTmp.string());
  IMPlugPaths paths;
  paths.BuildDataFolders(1);
  ASSERT_FALSE(paths.mDataFolder.empty());
  WriteFile(fs::path(paths.mDataFolder) / "plugin.ini", "[GUI]\r\nHasUI=0\r\n");
  EXPECT_EQ(paths.ReadIniValue("GUI", "HasUI", 1), 0);
}

TEST(Utf8ToWideString, ConvertsAndRejectsMalformedText) {
  EXPECT_EQ(Utf8ToWideString("Morvane2"), u"Morvane2");
  EXPECT_EQ(Utf8ToWideString("/home/j\xC3\xBCrgen/\xE2\x82\xAC"), u"/home/j\u00FCrgen/\u20AC");
  EXPECT_EQ(Utf8ToWideString("\xF0\x9D\x84\x9E"), std::u16string({char16_t(0xD834), char16_t(0xDD1E)}));
  EXPECT_EQ(Utf8ToWideString(""), u"");
  EXPECT_EQ(Utf8ToWideString("ab\xE2\x82"), u"");   // cut short
  EXPECT_EQ(Utf8ToWideString("\xC0\xAF"), u"");     // overlong
  EXPECT_EQ(Utf8ToWideString("\xED\xA0\x80"), u""); // encoded surrogate
  EXPECT_EQ(Utf8ToWideString("caf\xE9"), u"");      // Windows-1252, not UTF-8
}

} // namespace
