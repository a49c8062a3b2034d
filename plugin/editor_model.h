#pragma once
// What the editor reads of the plug-in and asks of it. The plug-in never reaches into its
// editor: it answers these calls on the editor's thread and raises requests (from any
// thread) that the editor takes at its idle tick, each once.
#include "dsp/graph_settings.h"

#include <functional>
#include <string>
#include <vector>

namespace iplug {
class IParam;
class Plugin;
struct PresetSlot;
} // namespace iplug
struct LevelHistogram;
struct PresetStore;

class EditorModel {
public:
  // What the meters show, read together under the plug-in's lock (the engine may be
  // replaced meanwhile). Not valid while there is no engine.
  struct MeterReadings {
    bool valid = false;
    double inputDisplay = 0.0, inputPeak = 0.0;
    double detectorDisplay = 0.0, detectorPeak = 0.0;
    double gainDisplay = 1.0, gainPeak = 1.0;
    double outputDisplay = 0.0, outputPeak = 0.0;
  };

  // What the plug-in asks of its editor.
  enum class Request {
    kResize,            // to the GUI scale
    kAboutBox,          // "About ..." was chosen
    kUpdateCheck,       // "Check for update ..." was chosen
    kRefresh,           // a rebuild: the graphs take fresh settings
    kTransferRecompute, // a setting of the transfer graph changed
    kResponseRecompute, // a setting of the response graph changed
    kMeters,            // the meters have new levels to show
  };

  // The platform side of the plug-in: parameters, presets, configuration, host.
  virtual iplug::Plugin& Platform() = 0;

  // True once per request raised.
  virtual bool TakeRequest(Request request) = 0;
  // A message posted for the editor (a failed preset save), taken once.
  virtual bool TakeMessage(std::string& text, std::string& title) = 0;

  virtual MeterReadings ReadMeters() = 0;
  // What the graphs draw from, copied under the plug-in's lock so that the editor never reads
  // the engine while a block runs or a rebuild replaces it; not valid while there is no engine.
  virtual GraphSettings GraphSettingsSnapshot() = 0;
  // Runs `read` on the input and output histograms under the plug-in's lock (either may be
  // null); `read` copies what it needs and keeps no pointer.
  virtual void ReadHistograms(const std::function<void(const LevelHistogram*, const LevelHistogram*)>& read) = 0;

  // The editor's settings.
  virtual double GuiScale() const = 0;
  virtual bool TooltipsOn() const = 0;
  // The update check's finding (process-wide), and its clearing when the page is opened.
  virtual bool UpdateFound() const = 0;
  virtual void ClearUpdateFound() = 0;
  virtual std::string AboutBoxText() const = 0;
  virtual const std::string& DataFolder() const = 0;
  // The parameters outside the host's list, from ExtraParamBase() on.
  virtual std::vector<iplug::IParam*> ExtraParamList() = 0;
  virtual int ExtraParamBase() const = 0;

  // The factory, Init and user presets.
  virtual PresetStore& Presets() = 0;
  // Copies the record to preset slot 0, restores it (every value reaches the editor) and tells
  // the host; listed-only restores only the preset keys, keeping the editor's settings.
  virtual void ApplyPresetRecord(const iplug::PresetSlot& record, bool listedOnly) = 0;
  virtual std::string CurrentPresetName() = 0;

protected:
  ~EditorModel() = default;
};
