// The about text, the host display names, the version-check address, and the version check's
// replies, which come from outside: canned answers, broken and hostile ones included.
#include "data_folder.h"
#include "spawn_recorder.h"
#include "platform/os/open_url.h"
#include "plugin/about_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <sstream>

using testing_support::DataFolder;

namespace {

// Splits the text at each line feed and drops the feeds. A trailing fragment without a feed is
// never returned; it is reported as a test failure instead, so every composed about text must end
// with a line feed. For example, "a\nb\n" gives {"a", "b"}, and "a\nb" gives {"a"} plus a failure.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  EXPECT_TRUE(line.empty()) << "the last line ends with a line feed too";
  return lines;
}

// These fixed inputs are what the about text test checks line by line. Host number 2 gives the
// host line. Connected channels 2-2 and provided channels 4-2 give "Channels: 2-2 (4-2)". Zero
// latency at 44100 Hz gives a delay of 0.0 ms.
AboutValues SampleValues() {
  AboutValues v;
  v.manufacturer = "Halvenmark";
  v.pluginName = "Morvane2";
  v.version = "2.1.0";
  v.formatName = "AAX";
  v.hostId = 2;
  v.inputsConnected = 2;
  v.outputsConnected = 2;
  v.inputsProvided = 4;
  v.outputsProvided = 2;
  v.latencySamples = 0;
  v.sampleRate = 44100.0;
  v.blockSize = 512;
  return v;
}

// Canned replies, handed out one per TakeReply after the given number of polls.
struct CannedFetcher : IVersionFetcher {
  // Records each address asked for, so tests can count the requests and compare the address.
  void Start(const std::string& url) override { started.push_back(url); }
  // The post-decrement refuses exactly pollsBeforeReply calls. With 3, calls one to three return
  // false (3, 2 and 1 are above zero), and the fourth returns the answer. From then on the counter
  // is negative, so every later call hands out the same answer again.
  bool TakeReply(std::string& reply) override {
    if (pollsBeforeReply-- > 0) return false;
    reply = answer;
    return true;
  }
  std::vector<std::string> started;
  std::string answer;
  // The number of TakeReply calls that return false before the answer is given.
  int pollsBeforeReply = 0;
};

} // namespace

// Ids 0, -1 and 62 lie just outside the table of 1 to 61 and must read "Unknown". The output
// starts as "previous", so each case also shows that the call overwrites the text rather than
// leaving it as it was.
TEST(HostNames, TableEndsAndUnknownNumbers) {
  struct Case {
    int id;
    const char* name;
  } cases[] = {{0, "Unknown"},   {-1, "Unknown"},     {62, "Unknown"}, {1, "Reaper"},       {2, "Protools"},
               {24, "Standalone"}, {28, "Ardour"},  {55, "Luna"},    {61, "Cantabile 3"}, {44, "Blue Cat's Vst Host"},
               {32, "Wavelab Elements"}};
  for (const Case& c : cases) {
    std::string text = "previous";
    GetHostDisplayName(c.id, text);
    EXPECT_EQ(text, c.name) << c.id;
  }
}

// Every listed host has its own display name, by number: the list the about box is specified
// with, against the host table that the lookup and the display share.
TEST(HostNames, EveryListedHostByNumber) {
  const char* const expected[] = {
      "Reaper", "Protools", "Cubase", "Nuendo", "Cakewalk", "Vegas", "FL Studio", "Samplitude",
      "Ableton Live", "Tracktion", "n-Track Studio", "Melodyne", "Vst-Scanner", "Aulab", "Forte", "Chainer",
      "Audition", "Orion", "Bias", "Sawstudio", "Logic Pro", "Garageband", "Digital Performer", "Standalone",
      "Audiomulch", "Studio One", "Vst3 Test Host", "Ardour", "Renoise", "OpenMPT", "Wavelab",
      "Wavelab Elements", "TwistedWave", "Bitwig Studio", "WWW", "Reason", "GoldWave", "Waveform", "Audacity",
      "Acoustica", "Plugindoctor", "Izotope RX", "Savihost", "Blue Cat's Vst Host", "Sadie", "SpectraLayers",
      "VSTHost", "VST Plugin Analyser", "Wavosaur", "Mixbus32C", "Kushview Element", "Juce VST Host",
      "NI Komplete Kontrol", "VST3Shell", "Luna", "AudioGridderServer", "VST Live", "Equalizer APO",
      "Architect", "Izotope VST3 Host", "Cantabile 3",
  };
  // Ties the list's length to the 61 ids the loop walks, so adding or dropping a name without the
  // other fails to compile.
  static_assert(std::size(expected) == 61);
  for (int id = 1; id <= 61; ++id) {
    std::string text;
    GetHostDisplayName(id, text);
    // Ids start at 1, so id n is checked against entry n - 1.
    EXPECT_EQ(text, expected[id - 1]) << id;
  }
}

TEST(AboutText, LinesInOrderForTheAaxModuleInProtools) {
  const std::vector<std::string> lines = Lines(ComposeAboutText(SampleValues()));
  // The 17 lines are five identity lines, a blank, six format and host lines, a blank,
  // "Trademarks:" and three trademark lines.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "Manufacturer: Halvenmark");
  EXPECT_EQ(lines[1], "Plugin name: Morvane2");
  EXPECT_EQ(lines[2], "Version: 2.1.0");
  // The build date and time are checked only by length after their labels, so the test does not
  // depend on when the build ran.
  EXPECT_EQ(lines[3].size(), std::string("Build date: ").size() + 11);
  EXPECT_EQ(lines[4].size(), std::string("Build time: ").size() + 8);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Format: AAX x64 (INTEL, NANOVG, OPENGL)");
  EXPECT_EQ(lines[7], "Host: Protools");
  EXPECT_EQ(lines[8], "Channels: 2-2 (4-2)");
  EXPECT_EQ(lines[9], "Plugin delay: 0 smp (0.0 ms)");
  EXPECT_EQ(lines[10], "Sample Rate: 44100.00 Hz");
  EXPECT_EQ(lines[11], "Block Size: 512 smp");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "Trademarks:");
  EXPECT_EQ(lines[16], "AU: Apple Inc.");

  AboutValues v = SampleValues();
  // 441 samples at 44100 Hz is 0.01 s, shown with one decimal as 10.0 ms.
  v.latencySamples = 441;
  EXPECT_EQ(Lines(ComposeAboutText(v))[9], "Plugin delay: 441 smp (10.0 ms)");
}

TEST(AboutText, WithoutASampleRateTheRestIsShownAndTheRateLeftOut) {
  // Zero, a negative rate and NaN are all treated as having no sample rate.
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    AboutValues v = SampleValues();
    v.sampleRate = rate;
    v.latencySamples = 64;
    const std::string text = ComposeAboutText(v);
    // Neither "inf" nor "nan" may appear, so a division of the delay by a missing rate must never
    // reach the text.
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sample Rate"), std::string::npos);
    const std::vector<std::string> lines = Lines(text);
    // One line fewer than with a rate: the Sample Rate line is dropped and the delay line loses
    // its milliseconds part. This moves Block Size up to index 10.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[9], "Plugin delay: 64 smp");
    EXPECT_EQ(lines[10], "Block Size: 512 smp");
    EXPECT_EQ(lines[11], "");
  }
}

TEST(AboutText, ThePluginsOwnValues) {
  // Points the data folder at a fresh temporary folder, so creating the plug-in touches no user
  // data.
  DataFolder folder;
  auto p = testing_support::MakePlugin(iplug::kAPIVST2);
  // AboutText takes its values from the instance. Built as VST2 with no host identified, the
  // format line reads VST2 and the host line reads Unknown.
  const std::vector<std::string> lines = Lines(p->AboutText());
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[6], "Format: VST2 x64 (INTEL, NANOVG, OPENGL)");
  EXPECT_EQ(lines[7], "Host: Unknown");
  // Without an editor the box has nowhere to show and nothing happens.
  p->ShowAboutBox();
}

// Only a trailing lowercase "nogpu" is removed. The bare suffix leaves an empty name, while "gpu"
// and the uppercase "NOGPU" stay as they are.
TEST(VersionCheck, ProductNamesAndAddressesAreBuiltWholeAndEncoded) {
  EXPECT_EQ(VersionCheckProductName("Morvane2"), "Morvane2");
  EXPECT_EQ(VersionCheckProductName("Morvane2nogpu"), "Morvane2");
  EXPECT_EQ(VersionCheckProductName("nogpu"), "");
  EXPECT_EQ(VersionCheckProductName("gpu"), "gpu");
  EXPECT_EQ(VersionCheckProductName("MorvaneNOGPU"), "MorvaneNOGPU");

  EXPECT_EQ(FillAddress(kVersionCheckAddressFormat, "Morvane2", "2.1.0"),
            "https://www.halvenmark.com/productversioncheck?product=Morvane2&version=2.1.0");
  // Percent-encoding turns '&' into %26, '=' into %3D, space into %20, '#' into %23, '/' into %2F
  // and '?' into %3F. A value therefore cannot add query parameters or end the query early.
  EXPECT_EQ(FillAddress(kVersionCheckAddressFormat, "a&b=c #d", "1 /x?"),
            "https://www.halvenmark.com/productversioncheck?product=a%26b%3Dc%20%23d&version=1%20%2Fx%3F");
  // Nothing cuts a long address: both values arrive whole.
  const std::string longName(3000, 'x');
  // A 3000-character name still yields the whole address. It ends with the 14 characters of
  // "&version=2.1.0", so no length limit cut either value.
  const std::string address = FillAddress(kVersionCheckAddressFormat, longName, "2.1.0");
  EXPECT_GT(address.size(), 3000u);
  EXPECT_EQ(address.substr(address.size() - 14), "&version=2.1.0");
}

TEST(VersionCheck, OnlyAWellFormedVersionTextIsAccepted) {
  struct Case {
    std::string reply;
    bool newer;
  } cases[] = {
      {"2.1.1", true},
      {"2.2", true},
      {"3", true},
      {" 2.10.0\r\n", true},
      {"2.1.0", false},
      {"2.0.9", false},
      {"1.99.99", false},
      {"", false},
      {"2.1.0.1", true},
      {"2.1.0.1.1", false},
      {"v2.2.0", false},
      {"2..2", false},
      {"2.2.", false},
      {".2", false},
      {"99999.0", true},
      {"999999.0", false},                   // a number too long to be a version
      {"2.2.0; rm -rf ~", false},
      {"https://evil.example/3.0.0", false},
      {"<html>3.0.0</html>", false},
      {std::string("3.0\0.0", 6), false},
      {"3.\xC3\xA9", false},                  // not ASCII
      {"\xFF\xFE" "3.0.0", false},            // not UTF-8
      {std::string(65, '9'), false},         // too long
      {std::string(70, ' ') + "3.0", false},  // too long before trimming
  };
  // The cases show the rules the reply must keep. Surrounding whitespace is trimmed, and parts
  // compare as numbers, so 2.10.0 is newer than 2.1.0. Fewer parts still compare, so "3" and "2.2"
  // are newer, but five parts are refused. Empty parts, prefixes and trailing text are refused, as
  // is a six-digit part while five digits pass. An embedded NUL, non-ASCII bytes and overlong
  // replies are refused, with leading spaces counting toward the length.
  for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.reply, "2.1.0"), c.newer) << '"' << c.reply << '"';
}

TEST(VersionCheck, TheIdleTickAsksOnceAndOnlyAValidNewerReplyShowsTheUpdate) {
  // The maker's address itself (the canned fetcher asks nobody).
  struct DefaultAddress {
    // Clears the address variable for the test, so the address asked for is the default one
    // compared at the check below. The destructor sets back a value that was present.
    DefaultAddress() {
      if (const char* v = std::getenv("MORVANE2_VERSION_CHECK_ADDRESS")) saved = v;
      ::unsetenv("MORVANE2_VERSION_CHECK_ADDRESS");
    }
    ~DefaultAddress() {
      if (!saved.empty()) ::setenv("MORVANE2_VERSION_CHECK_ADDRESS", saved.c_str(), 1);
    }
    std::string saved;
  } defaultAddress;
  struct Case {
    std::string answer;
    int polls;
    bool available;
  } cases[] = {
      {"2.3.0", 0, true},
      {"2.3.0\n", 3, true},  // slow: taken at a later tick
      {"2.1.0", 0, false},
      {"", 0, false},        // failed request
      {std::string(100000, '7'), 0, false},
      {"3.0.0 && xdg-open https://evil.example", 0, false},
      {"\xC0\xAF" "3.0", 0, false},
  };
  for (const Case& c : cases) {
    DataFolder folder;
    // The check is asked once per process. Without this reset, state left by an earlier case would
    // stop later cases from asking at all.
    Morvane2::ResetUpdateCheckState();
    auto p = testing_support::MakePlugin();
    auto fetcher = std::make_unique<CannedFetcher>();
    // The raw pointer stays usable after the move only because the plug-in keeps the fetcher for
    // the rest of the case.
    CannedFetcher* canned = fetcher.get();
    canned->answer = c.answer;
    canned->pollsBeforeReply = c.polls;
    p->SetVersionFetcher(std::move(fetcher));
    // An editor is open, so there is a UI whose message box the check below can query.
    p->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
    SpawnRecorder spawns;
    // Ten ticks are more than the slow case's three refused polls need.
    for (int tick = 0; tick < 10; ++tick) p->IdleTick();
    ASSERT_EQ(canned->started.size(), 1u) << "asked once per process";
    EXPECT_EQ(canned->started[0], "https://www.halvenmark.com/productversioncheck?product=Morvane2&version=2.1.0");
    // The message shows only the first 40 characters, which keeps the 100000-character case
    // readable.
    EXPECT_EQ(Morvane2::UpdateAvailable(), c.available) << c.answer.substr(0, 40);
    // SpawnRecorder captures desktop launches. Whatever the reply, even one holding a command,
    // nothing may be launched.
    EXPECT_TRUE(spawns.calls.empty()) << "a reply never opens anything";
    EXPECT_FALSE(p->GetUI()->IsMessageBoxOpen()) << "nor shows anything";
  }
  Morvane2::ResetUpdateCheckState();
}

TEST(VersionCheck, ASlowReplyNeverHoldsTheIdleTickAndWithoutAFetcherNobodyIsAsked) {
  DataFolder folder;
  Morvane2::ResetUpdateCheckState();
  auto p = testing_support::MakePlugin();
  auto fetcher = std::make_unique<CannedFetcher>();
  fetcher->answer = "9.9.9";
  fetcher->pollsBeforeReply = 1000000; // never within this test
  CannedFetcher* canned = fetcher.get();
  p->SetVersionFetcher(std::move(fetcher));
  p->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
  // The fetcher never answers in 50 ticks, yet the loop ends. No tick waits for the reply, only
  // one request is made, and no update is flagged.
  for (int tick = 0; tick < 50; ++tick) p->IdleTick();
  EXPECT_EQ(canned->started.size(), 1u);
  EXPECT_FALSE(Morvane2::UpdateAvailable());

  // The setting off: nobody is asked.
  Morvane2::ResetUpdateCheckState();
  auto quiet = testing_support::MakePlugin();
  quiet->OnParamChange(konline_update_check, iplug::kUI, -1); // any notification leaves the check off
  auto fetcher2 = std::make_unique<CannedFetcher>();
  CannedFetcher* canned2 = fetcher2.get();
  quiet->SetVersionFetcher(std::move(fetcher2));
  quiet->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
  for (int tick = 0; tick < 5; ++tick) quiet->IdleTick();
  EXPECT_TRUE(canned2->started.empty());
  // Resets again so that later tests in the process start with a fresh check state.
  Morvane2::ResetUpdateCheckState();
}

TEST(VersionCheck, ThePageOpensWithTheEncodedAddressAndTheResultIsAlwaysFalse) {
  DataFolder folder;
  auto p = testing_support::MakePlugin();
  p->OpenEditor(std::make_unique<iplug::igraphics::IGraphics>(664, 462, 1.0));
  SpawnRecorder spawns;
  // The result is false in every case here, whether the launch succeeded or failed.
  EXPECT_FALSE(p->OpenVersionCheckPage("Morvane2nogpu", "2.1.0", kVersionCheckAddressFormat));
  EXPECT_FALSE(p->OpenVersionCheckPage("x y;$(id)", "2.1.0", kVersionCheckAddressFormat));
  ASSERT_EQ(spawns.calls.size(), 2u);
  // Argument 1 of the recorded launch is the address. The "nogpu" suffix was stripped before the
  // address was built.
  EXPECT_EQ(spawns.calls[0][1], "https://www.halvenmark.com/productversioncheck?product=Morvane2&version=2.1.0");
  // The characters ';', '$', '(' and ')' are percent-encoded, so the address reaches the launcher
  // as one plain argument.
  EXPECT_EQ(spawns.calls[1][1], "https://www.halvenmark.com/productversioncheck?product=x%20y%3B%24%28id%29&version=2.1.0");
  // From here on every launch reports failure, to check that a failed open still returns false
  // without anything shown.
  iplug::SetDesktopSpawnerForTesting([](const std::vector<std::string>&) { return false; });
  EXPECT_FALSE(p->OpenVersionCheckPage("Morvane2", "2.1.0", kVersionCheckAddressFormat)) << "a failed open is silent";
}
