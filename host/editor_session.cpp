#include "host/editor_session.h"

#include "host/plugin_host.h"
#include "morvane2/identity.h"
#include "platform/core/iparam.h"
#include "platform/graphics/igraphics_linux.h"
#include "plugin/param_index.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace host {

namespace {

using iplug::igraphics::IGraphics;
using iplug::igraphics::IGraphicsLinux;

// Copies n samples of a looped signal from position pos into dst.
void CopyLooped(const std::vector<double>& src, size_t pos, int n, std::vector<double>& dst) {
  for (int i = 0; i < n; ++i) dst[static_cast<size_t>(i)] = src[(pos + static_cast<size_t>(i)) % src.size()];
}

// Runs `frames` samples of the input, and of the side-chain beside it, from position `pos`
// (wrapping) through the plug-in.
void ProcessLooped(PluginHost& host, const EditorSession& session, size_t& pos, int frames, int blockSize,
                   std::vector<std::vector<double>>& scratch, std::vector<std::vector<double>>& sideScratch,
                   std::vector<std::vector<double>>& out) {
  const std::vector<std::vector<double>>& input = session.input;
  const size_t length = input[0].size();
  while (frames > 0) {
    const int n = std::min(frames, blockSize);
    std::vector<const double*> in, side;
    std::vector<double*> o;
    for (size_t c = 0; c < 2; ++c) {
      CopyLooped(input[std::min(c, input.size() - 1)], pos, n, scratch[c]);
      in.push_back(scratch[c].data());
      o.push_back(out[c].data());
    }
    for (size_t c = 0; c < session.sideChain.size(); ++c) {
      CopyLooped(session.sideChain[c], pos, n, sideScratch[c]);
      side.push_back(sideScratch[c].data());
    }
    host.Process(in, side, o, n);
    pos = (pos + static_cast<size_t>(n)) % length;
    frames -= n;
  }
}

} // namespace

int RunEditorSession(const EditorSession& session, std::string* error) {
  if (session.input.empty() || session.input[0].empty()) {
    *error = "no input to run through the plug-in";
    return 1;
  }
  for (const std::vector<double>& c : session.sideChain)
    if (c.size() != session.input[0].size() || session.sideChain.size() > 2) {
      *error = "the side-chain must have one or two channels as long as the input";
      return 1;
    }
  if (!IGraphicsLinux::DisplayAvailable()) {
    *error = "no X display (DISPLAY unset or unreachable): the editor needs one";
    return 1;
  }
  PluginHost host(session.api);
  Morvane2& plugin = host.Plugin();
  const int blockSize = std::max(1, session.blockSize);
  host.Prepare(session.sampleRate, blockSize);
  if (!session.state.empty()) {
    // Restored as a host restores a saved state: values, and the preset name the bar shows.
    iplug::IByteChunk chunk;
    chunk.PutBytes(session.state.data(), static_cast<int>(session.state.size()));
    if (plugin.LoadState(chunk, 0) < 0) {
      *error = "the plug-in refused the settings";
      return 1;
    }
  }
  if (session.scale != plugin.GuiScale()) host.SetParamPlain(kgui_scale, session.scale, iplug::kUI);

  const bool screenshot = !session.screenshotPath.empty();
  IGraphics* ui = plugin.OpenEditorFromFunctions([&](IGraphics& g) {
    auto* window = dynamic_cast<IGraphicsLinux*>(&g);
    return window && window->OpenWindow(0, identity::kProductName, !screenshot);
  });
  auto* window = dynamic_cast<IGraphicsLinux*>(ui);
  if (!window) {
    plugin.CloseEditor();
    *error = "the editor's window could not be opened (no display or no OpenGL)";
    return 1;
  }

  std::vector<std::vector<double>> scratch(2, std::vector<double>(static_cast<size_t>(blockSize)));
  std::vector<std::vector<double>> sideScratch(session.sideChain.size(), std::vector<double>(static_cast<size_t>(blockSize)));
  std::vector<std::vector<double>> out(2, std::vector<double>(static_cast<size_t>(blockSize)));
  size_t pos = 0;
  int status = 0;
  if (screenshot) {
    const size_t length = session.input[0].size();
    for (size_t done = 0; done < length; done += static_cast<size_t>(blockSize))
      ProcessLooped(host, session, pos, static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), length - done)),
                    blockSize, scratch, sideScratch, out);
    // One idle tick with the meters due: meters, read-outs, markers and heat maps take the
    // levels of the whole signal.
    plugin.RequestMeterRefresh();
    host.PumpIdle(1000.0);
    if (!window->WritePNG(session.screenshotPath)) {
      *error = "could not write " + session.screenshotPath;
      status = 1;
    }
  } else {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastTick = start;
    double processed = 0.0;
    while (!window->CloseRequested()) {
      const Clock::time_point now = Clock::now();
      // Audio due by the clock, in whole blocks.
      const double due = std::chrono::duration<double>(now - start).count() * session.sampleRate;
      while (processed + blockSize <= due) {
        ProcessLooped(host, session, pos, blockSize, blockSize, scratch, sideScratch, out);
        processed += blockSize;
      }
      host.PumpIdle(std::chrono::duration<double, std::milli>(now - lastTick).count());
      lastTick = now;
      window->Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  plugin.CloseEditor();
  return status;
}

} // namespace host
