#pragma once
// Preset files: XML files whose names contain ".hws" in the data folder, and the default
// preset "default.hws" of the format folder. Names are UTF-8 on disk; a name that is not
// valid UTF-8 (an older Windows file) is read as Windows-1252.
//
// Files are read only when they are regular files of at most kMaxPresetFileBytes; they are
// written with iplug::WriteFileReplacing, so a failed save leaves the previous file as it was,
// a symbolic link keeps pointing to the file it names, and a device or FIFO is written to.
#include "plugin/preset_store.h"

#include <string>
#include <string_view>
#include <vector>

class Morvane2;

constexpr int kMaxPresetFileBytes = 1 << 20;

// "<folder>/default.hws"; empty when the folder is unknown.
std::string DefaultPresetPath(const std::string& folder);

// The bytes of a regular file of at most kMaxPresetFileBytes (never blocks on a FIFO or a
// device). False when the file cannot be opened or is not such a file.
bool ReadPresetFileBytes(const std::string& path, std::string* bytes);

// Mixin of the plug-in object; no virtual functions.
class IXMLPreset {
public:
  // Loads a preset file. The whole file is checked first; a rejected file changes nothing.
  // Once accepted (and unless checkOnly): every listed parameter is set to its default, then
  //  - applyDirectly: every parameter the file names is set and the current platform slot
  //    stores the state under the preset name; nobody is notified;
  //  - checkOnly: nothing is set;
  //  - otherwise: the named parameters are set (with restrictToKeys only listed ones), the
  //    current slot stores the state under the preset name and is restored, which notifies
  //    every parameter as a state restore, and the host is told every value.
  // presetName receives the file's preset name (UTF-8, at most 255 bytes); data the Data text
  // when readData is set and the file has one. Either may be null.
  bool _LoadPresetXML(Morvane2* plugin, const std::string& path, std::string* presetName, bool applyDirectly,
                      bool checkOnly, bool restrictToKeys, bool readData, std::string* data);

  // Reads a preset file into values (one double per host parameter) without touching a
  // parameter: listed entries take their defaults, then every named entry (with
  // restrictToKeys only listed ones) takes the file's value; other entries keep what the
  // caller put there. presetName receives the name as stored in the file (not converted).
  // A rejected file writes nothing.
  bool LoadPresetXML2ParamArray(Morvane2* plugin, const std::string& path, double* values, std::string* presetName,
                                bool restrictToKeys);

  // _LoadPresetXML of the folder's "default.hws", applied directly.
  bool LoadDefaultPresetXML(Morvane2* plugin, const std::string& folder, bool restrictToKeys, bool readData,
                            std::string* data);

  // Writes the current values (with restrictToKeys only listed ones) to a preset file under
  // the given name, with a Data element holding data when writeData is set.
  // A failed write gives its reason in *error when asked ("cannot write PATH: reason").
  bool SavePresetXML(const Morvane2* plugin, const std::string& path, const char* presetName, bool restrictToKeys,
                     bool writeData, const char* data, std::string* error = nullptr) const;

  // SavePresetXML to the folder's "default.hws" under the name "Init".
  bool SaveDefaultPresetXML(const Morvane2* plugin, const std::string& folder, bool restrictToKeys, bool writeData,
                            const char* data) const;

  // Index of the first host parameter with exactly this display name, or -1.
  static int FindParamIndexByName(const Morvane2* plugin, const char* name);

  // The plug-in's own name, or (while mUseAcceptedNames) one of mAcceptedNames.
  bool IsAcceptedPluginName(const Morvane2* plugin, const char* name) const;

  std::string mPluginNameOverride;   // written as PluginName when not empty
  std::string mVersionOverride;      // written as PluginVersion when not empty
  const PresetParamKey* mParamKeys = nullptr;
  bool mUseParamKeys = false;
  std::vector<std::string> mAcceptedNames;
  bool mUseAcceptedNames = false;
};
