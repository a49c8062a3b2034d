#pragma once
// The command line of morvane2-render.
#include "host/module_loader.h"

#include <string>
#include <vector>

namespace host {

struct ParamSetting {
  std::string name, value; // as written in --set "NAME=VALUE"
};

struct RenderOptions {
  ModuleFormat format = ModuleFormat::kVST3;
  std::string modulePath; // empty: the module built with the program
  std::vector<ParamSetting> settings;
  std::string presetName;
  bool hasPreset = false;
  std::string presetFile;
  std::string sideChainPath;
  int blockSize = 512;
  std::string loadStatePath, saveStatePath;
  bool compensate = true;
  std::string reportPath;
  std::string subtype; // empty: the output container's own default
  bool demo = false;   // render the built-in demo signal instead of an INPUT
  std::string inputPath; // empty with demo
  std::string outputPath;
  bool quiet = false;
  // The editor instead of a render: in a window while the signal loops (--editor), or drawn
  // once after the whole signal into a PNG (--screenshot); both take INPUT or --demo, no OUTPUT.
  bool editor = false;
  std::string screenshotPath;
  double scale = 1.0;
  bool EditorMode() const { return editor || !screenshotPath.empty(); }
};

enum class ParseResult { kRun, kHelp, kError };

// Reads the arguments (argv[0] is the program). Options take their value as the next
// argument or after "="; "--" ends the options. The files are INPUT OUTPUT, or OUTPUT alone
// with --demo: a single file is never taken for the output of a demo render, which would
// write over what was meant as the input.
ParseResult ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error);

// The usage text without the parameter list.
const char* RenderUsage();

} // namespace host
