#pragma once
// What the render program knows of the plug-in's parameters and presets, read from the
// plug-in itself: one object of the plug-in made in-process (the same code the modules hold)
// describes every parameter (name, kind, range, step, unit, choice texts, default) and owns
// the factory presets and the preset-file reader.
//
// Values reach a loaded module through its state: the catalogue reads the values out of the
// module's own state, changes them, and hands the module a state chunk written with the
// plug-in's own XML writer. That road sets every parameter by its display name and plain
// value in each format alike, the ones a host may not automate (LookAhead) included, with no
// rounding through a format's normalised value. Presets are recalled by the in-process
// object, as its preset menu recalls them, and the catalogue takes the result (values and
// preset name) back from it; that object is never prepared, so it builds no signal path.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Morvane2;
namespace iplug {
class IByteChunk;
}

namespace host {

class PluginHost;

struct ParamSpec {
  int index = 0;
  std::string name;
  std::string label; // unit text, may be empty
  bool choice = false;
  double minValue = 0.0, maxValue = 1.0, step = 0.0, defaultValue = 0.0;
  std::vector<std::string> texts; // choice texts in index order
};

class ParamCatalog {
public:
  ParamCatalog();
  ~ParamCatalog();
  ParamCatalog(const ParamCatalog&) = delete;
  ParamCatalog& operator=(const ParamCatalog&) = delete;

  const std::vector<ParamSpec>& Params() const { return mParams; }
  // The parameter with this display name (exactly, else the only one equal ignoring case).
  const ParamSpec* Find(const std::string& name) const;
  std::vector<std::string> FactoryPresetNames() const;
  bool HasFactoryPreset(const std::string& name) const;

  // Reads a value as the user writes it: a choice by its display text (exact, else ignoring
  // case), a number as a plain decimal number, optionally followed by the unit. False with a
  // one-line message naming the accepted values.
  bool ParseValue(const ParamSpec& p, const std::string& text, double* value, std::string* error) const;
  // The value as the plug-in shows it, with the unit.
  std::string DisplayText(const ParamSpec& p, double value) const;
  // One line per parameter: name, range or choices, unit, default.
  std::string HelpText() const;

  // --- the values the catalogue holds (plain values, a choice's index) ---
  double Value(int index) const;
  void SetValue(int index, double value);

  // Takes the values of a state: any bytes holding the plug-in's state chunk (a module's state
  // in any format, or the chunk alone). False when there is none or it is damaged.
  bool LoadState(const std::vector<uint8_t>& state, std::string* error);
  // Recalls a factory preset as the preset menu does (only the parameters presets carry);
  // the preset's name becomes the name the state carries.
  bool ApplyFactoryPreset(const std::string& name, std::string* error);
  // Loads a preset file as the preset menu does, under the file's preset name. False when
  // the file is not a preset of this plug-in.
  bool ApplyPresetFile(const std::string& path, std::string* error);
  // The preset name the state carries ("Init" unless a state or preset gave another).
  const std::string& PresetName() const { return mPresetName; }
  // Replaces the state chunk inside a module's state with one of the current values.
  bool WriteState(const std::vector<uint8_t>& moduleState, std::vector<uint8_t>* out) const;
  // The plug-in's state chunk alone, of the current values and preset name.
  bool WriteState(std::vector<uint8_t>* out) const;

private:
  // Takes the values and the preset name of a parameter document.
  bool ApplyDocument(const std::string& text, std::string* error);
  // Hands the current values and preset name to the in-process object, and takes its
  // values and preset name back: around a preset recall by the plug-in itself.
  bool PutIntoPlugin();
  bool WriteChunk(iplug::IByteChunk& chunk) const;
  bool TakeFromPlugin(std::string* error);

  std::unique_ptr<PluginHost> mHost;
  Morvane2* mPlugin = nullptr;
  std::vector<ParamSpec> mParams;
  std::vector<double> mValues;
  std::string mPresetName = "Init"; // the name a state carries
};

// Where the plug-in's state chunk begins inside a module's state; -1 when it holds none.
int FindStateChunk(const std::vector<uint8_t>& state);

} // namespace host
