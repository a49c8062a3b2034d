#pragma once
// The plug-in's editor opened by the stand-in host: the one place where host/ opens it.
// The plug-in object is made in-process, as a format's module makes it; the signal runs
// through it in blocks on the editor's own thread, so no audio device is needed.
#include "platform/core/config.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct EditorSession {
  iplug::EAPI api = iplug::kAPIVST3;            // the module whose plug-in object opens the editor
  std::vector<std::vector<double>> input;       // one or two channels
  std::vector<std::vector<double>> sideChain;   // none, one or two channels, as long as the input
  double sampleRate = 48000.0;
  int blockSize = 512;
  std::vector<uint8_t> state;                   // the plug-in's state chunk, restored first (may be empty)
  double scale = 1.0;                           // the editor's scale (the GUI Scale parameter)
  std::string screenshotPath;                   // set: render once and write this PNG, no window shown
};

// With a screenshot path: processes the whole input (with its side-chain), refreshes the
// meters and graphs, draws the editor off screen and writes the PNG. Without: opens the editor
// in a top-level window and runs the input and its side-chain through the plug-in in a loop,
// paced by the clock, until the window is closed. Returns 0 on success, else 1 with a message (no display, no window, a failed write).
int RunEditorSession(const EditorSession& session, std::string* error);

} // namespace host
