/*
 * Turns the command line into a RenderOptions: ParseRenderOptions walks argv, looks each option up
 * in the kOptions table, and lets that row's apply function check the value and store it. Then
 * TakeFiles gives the leftover plain arguments to INPUT and OUTPUT according to the mode. Parsing
 * stops at the first unknown option or refused value, with a message in *error. Options apply in
 * command-line order, so a repeated single-valued option keeps its last value, while each --set
 * adds one more setting. RenderUsage supplies the help text.
 */
#include "host/render/render_options.h"

#include "morvane2/identity.h"

#include <charconv>
#include <cstring>

namespace host {

namespace {

// Upper bound for --block, also quoted in SetBlock's error message.
constexpr int kMaxBlock = 65536;

// Accepts only a whole decimal string with nothing trailing: "512" gives 512, "512k" stops at 'k'
// so ptr falls short and it is refused, and "0" or "-5" parse but fall outside 1..65536. *block is
// written only on success.
bool ParseBlock(const std::string& text, int* block) {
  int v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < 1 || v > kMaxBlock) return false;
  *block = v;
  return true;
}

// Parses a decimal double that must use the whole string: "1.5" is accepted, "1.5x" is not.
bool SetScale(RenderOptions& o, const std::string& v, std::string* error) {
  double scale = 0.0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), scale);
  // The range test is negated rather than written as scale < 0.5 || scale > 3.0, so a parsed NaN,
  // for which both comparisons are false, is refused too.
  if (ec != std::errc() || ptr != v.data() + v.size() || !(scale >= 0.5 && scale <= 3.0)) {
    *error = "--scale takes a number from 0.5 to 3, not \"" + v + "\"";
    return false;
  }
  o.scale = scale;
  return true;
}

} // namespace

// Returns a static literal, valid for the whole run; the product name macro is joined to the
// neighbouring literals at compile time.
const char* RenderUsage() {
  return "usage: morvane2-render [options] INPUT OUTPUT\n"
         "       morvane2-render [options] --demo OUTPUT\n"
         "       morvane2-render [options] --editor INPUT|--demo\n"
         "       morvane2-render [options] --screenshot FILE.png [--scale S] INPUT|--demo\n"
         "\n"
         "Renders INPUT (WAV, FLAC, AIFF ...; mono or stereo; any sample rate) through the " MORVANE2_PRODUCT_NAME "\n"
         "plug-in module and writes OUTPUT at the input's rate and channel count, in the container\n"
         "its name ends in: .wav, .flac, .aiff or .aif, .ogg (Ogg Vorbis). A character device or a\n"
         "FIFO (/dev/null, a pipe) is written directly, as WAV unless its name says otherwise; a\n"
         "symbolic link is written through to its target. No output may be an input or another\n"
         "output of the same run.\n"
         "--demo renders a built-in 4-second stereo demo signal at 48000 Hz instead of INPUT.\n"
         "\n"
         "options:\n"
         "  --format vst3|vst2|aax  module format to load (default vst3)\n"
         "  --module PATH           load this module file (or VST3 bundle) instead of the installed\n"
         "                          one (or, run from the build, the built one)\n"
         "  --set \"NAME=VALUE\"      a parameter by its display name: numbers as plain values (the unit\n"
         "                          may follow), choices by their text; may be repeated\n"
         "  --preset NAME           a factory preset by name\n"
         "  --preset-file FILE      a preset file (.hws)\n"
         "  --demo                  render the built-in demo signal (then OUTPUT is the only file)\n"
         "  --sidechain FILE        side-chain input (mono or stereo, at the input's sample rate;\n"
         "                          used when \"Detector Selector\" is \"SideChain\")\n"
         "  --block N               block size in samples, 1 to 65536 (default 512)\n"
         "  --load-state FILE       a state saved with --save-state (by a module of any format)\n"
         "  --save-state FILE       save the module's state once the settings are applied\n"
         "  --no-compensate         keep the plug-in's latency in the output (by default it is\n"
         "                          trimmed and the tail flushed, so the output lines up with the input)\n"
         "  --subtype NAME          output samples: float, double, pcm16, pcm24, pcm32 (WAV and AIFF,\n"
         "                          default float), pcm16, pcm24 (FLAC, default pcm24), vorbis (Ogg);\n"
         "                          integer formats clip what the make-up gain lifts above full scale\n"
         "  --report FILE.json      write latency, rate, block size, the gain reduction (largest, least,\n"
         "                          mean, read every 0.5 ms whatever the block size), input and\n"
         "                          output peaks, samples that were no number, and the parameter values\n"
         "  --quiet                 print nothing when all went well\n"
         "  --editor                open the plug-in's editor in a window while INPUT (or the demo\n"
         "                          signal) runs through the plug-in in a loop, in real time, until\n"
         "                          the window is closed (needs an X display)\n"
         "  --screenshot FILE.png   run the whole INPUT (or the demo signal) through the plug-in, then\n"
         "                          draw its editor off screen and write it as a PNG (needs an X display)\n"
         "  --scale S               the editor's scale with --editor and --screenshot, 0.5 to 3 (default 1)\n"
         "  --help                  this text, with the parameters and presets of the plug-in\n"
         "\n"
         "Settings apply in this order: --load-state, --preset, --preset-file, then each --set.\n"
         "With look-ahead on, the plug-in first runs on half a second of silence (plus twice its\n"
         "latency), which is not kept: its look-ahead delays glide into place after every change.\n"
         "A render gives the same output bit for bit every time, except with GainStage Mode\n"
         "\"Vintage\", whose dither (at -87 dB) the plug-in seeds from the clock.\n"
         "Exit status: 0 done; 2 bad arguments or input (nothing is written); 1 failure while rendering.\n";
}

namespace {

// One option: its names, whether it takes a value, and what it does with it (false with a
// message when the value is refused). New options are one more row.
struct OptionSpec {
  const char* name;
  // When null, only the long name matches; FindOption checks this before comparing.
  const char* shortName; // may be null
  bool takesValue;
  // A null apply marks --help: the parser returns kHelp as soon as it meets that row.
  bool (*apply)(RenderOptions& o, const std::string& value, std::string* error);
};

// The accepted names come from ParseModuleFormat; on an unknown name o.format is left as it was.
bool SetFormat(RenderOptions& o, const std::string& v, std::string* error) {
  const auto f = ParseModuleFormat(v);
  if (!f) {
    *error = "unknown format \"" + v + "\"; accepted: vst3, vst2, aax";
    return false;
  }
  o.format = *f;
  return true;
}

// Splits at the first '=', so "A=B=C" gives name "A" and value "B=C"; "=4" is refused for an empty
// name, while "Ratio=" is kept with an empty value.
bool AddSetting(RenderOptions& o, const std::string& v, std::string* error) {
  const size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "--set takes \"NAME=VALUE\", not \"" + v + "\"";
    return false;
  }
  // Only spaces around the name are trimmed: "Ratio = 4" gives name "Ratio" and value " 4".
  std::string n = v.substr(0, eq);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  while (!n.empty() && n.front() == ' ') n.erase(n.begin());
  o.settings.push_back({n, v.substr(eq + 1)});
  return true;
}

// ParseBlock writes blockSize only on success, so a refused value leaves the previous block size
// in place.
bool SetBlock(RenderOptions& o, const std::string& v, std::string* error) {
  if (ParseBlock(v, &o.blockSize)) return true;
  *error = "--block takes a whole number from 1 to " + std::to_string(kMaxBlock) + ", not \"" + v + "\"";
  return false;
}

// Looked up by FindOption, which returns the first row whose long or short name matches.
const OptionSpec kOptions[] = {
    {"--help", "-h", false, nullptr},
    {"--no-compensate", nullptr, false,
     [](RenderOptions& o, const std::string&, std::string*) {
       o.compensate = false;
       return true;
     }},
    {"--quiet", "-q", false,
     [](RenderOptions& o, const std::string&, std::string*) {
       o.quiet = true;
       return true;
     }},
    {"--demo", nullptr, false,
     [](RenderOptions& o, const std::string&, std::string*) {
       o.demo = true;
       return true;
     }},
    {"--format", nullptr, true, SetFormat},
    {"--editor", nullptr, false,
     [](RenderOptions& o, const std::string&, std::string*) {
       o.editor = true;
       return true;
     }},
    {"--screenshot", nullptr, true,
     [](RenderOptions& o, const std::string& v, std::string* error) {
       // An empty value such as "--screenshot=" is refused here, while the other path options
       // store an empty string as given.
       if (v.empty()) {
         *error = "--screenshot takes a file name";
         return false;
       }
       o.screenshotPath = v;
       return true;
     }},
    {"--scale", nullptr, true, SetScale},
    {"--module", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.modulePath = v; return true; }},
    {"--set", nullptr, true, AddSetting},
    {"--preset", nullptr, true,
     [](RenderOptions& o, const std::string& v, std::string*) {
       // hasPreset records that --preset was given, even when its name is empty.
       o.presetName = v;
       o.hasPreset = true;
       return true;
     }},
    {"--preset-file", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.presetFile = v; return true; }},
    {"--sidechain", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.sideChainPath = v; return true; }},
    {"--block", nullptr, true, SetBlock},
    {"--load-state", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.loadStatePath = v; return true; }},
    {"--save-state", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.saveStatePath = v; return true; }},
    {"--subtype", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.subtype = v; return true; }},
    {"--report", nullptr, true, [](RenderOptions& o, const std::string& v, std::string*) { o.reportPath = v; return true; }},
};

// A linear search over the table; nullptr means the option is unknown.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name || (spec.shortName && name == spec.shortName)) return &spec;
  return nullptr;
}

// The files: INPUT OUTPUT, or OUTPUT alone with --demo.
bool TakeFiles(const std::vector<std::string>& files, RenderOptions* o, std::string* error) {
  // In this mode no OUTPUT is taken: the files are INPUT alone, or none with --demo.
  if (o->EditorMode()) {
    const char* const mode = o->editor ? "--editor" : "--screenshot";
    // --editor together with --screenshot is refused before the file count is checked.
    if (o->editor && !o->screenshotPath.empty()) {
      *error = "--editor opens a window and --screenshot writes a picture: give one of them";
      return false;
    }
    // With --demo there must be no files, otherwise exactly one. For example "--screenshot a.png
    // in.wav out.wav" has two files and the message names "out.wav", the last one.
    if (o->demo ? !files.empty() : files.size() != 1) {
      *error = std::string(mode) + " takes INPUT, or --demo and no file" +
               (files.empty() ? std::string() : " (\"" + files.back() + "\" is one too many)");
      return false;
    }
    if (!o->demo) o->inputPath = files[0];
    return true;
  }
  const char* const kHowTo = "give INPUT OUTPUT, or --demo OUTPUT to render the built-in demo signal";
  if (files.empty()) {
    *error = std::string("no OUTPUT file given; ") + kHowTo;
    return false;
  }
  // With --demo the single file is OUTPUT and inputPath stays unset.
  if (o->demo) {
    if (files.size() > 1) {
      *error = "--demo renders the built-in demo signal and takes OUTPUT only, not also \"" + files[0] + "\"";
      return false;
    }
    o->outputPath = files[0];
    return true;
  }
  // A lone file without --demo is refused; it is not taken as OUTPUT.
  if (files.size() == 1) {
    *error = "only one file given (\"" + files[0] + "\"); " + kHowTo;
    return false;
  }
  // The message names files[2], the first file beyond INPUT OUTPUT.
  if (files.size() > 2) {
    *error = "too many files: give INPUT OUTPUT (\"" + files[2] + "\" is one too many)";
    return false;
  }
  o->inputPath = files[0];
  o->outputPath = files[1];
  return true;
}

} // namespace

// Returns kHelp, kError with *error set, or kRun once the files are placed; options may come
// before, after or between the files.
ParseResult ParseRenderOptions(int argc, char** argv, RenderOptions* o, std::string* error) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Any argument not starting with '-', a lone "-", and everything after "--" are files, so "--
    // -x.wav" names a file "-x.wav".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    // Only a long option splits at '=': "--block=256" gives name "--block" and value "256", and
    // "--report=" gives an empty value; "-h=1" stays whole and is reported as unknown.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    const OptionSpec* spec = FindOption(name);
    if (!spec) {
      *error = "unknown option " + name;
      return ParseResult::kError;
    }
    // Help returns before any later argument is read and before the files are checked.
    if (!spec->apply) return ParseResult::kHelp;
    // A flag such as "--quiet=1" is refused rather than ignored.
    if (!spec->takesValue && hasValue) {
      *error = "option " + name + " takes no value";
      return ParseResult::kError;
    }
    if (spec->takesValue && !hasValue) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return ParseResult::kError;
      }
      // The next argument is taken as the value as it stands, even if it starts with '-':
      // "--module --quiet" sets the module path to "--quiet".
      value = argv[++i];
    }
    if (!spec->apply(*o, value, error)) return ParseResult::kError;
  }
  // The files are checked only after every option is read, so "--demo" may follow OUTPUT.
  return TakeFiles(files, o, error) ? ParseResult::kRun : ParseResult::kError;
}

} // namespace host
