#pragma once
// Per-user folders and the settings file of the plug-in.
//
// Every module shares one data folder (user presets, "plugin.ini", the manual) and keeps its
// default preset in a format folder of its own inside it. On Linux the data folder is
// <data root>/Morvane2 with the data root of iplug::GetUserDataRoot(); the format folder is
// <data folder>/AAX, /VST3 or /VST2. When a folder is missing and cannot be made, or cannot be
// entered, its path stays empty and nothing reads or writes files there. A folder the user
// may read but not write serves for reading; writes into it fail as a file's creation fails.
#include <string>

class Morvane2;

// Folder name of a module format, by the platform's format number (0 VST2, 1 VST3, 4 AAX).
// Empty for any other number: such a module has no format folder.
const char* FormatFolderName(int pluginApi);

// Mixin of the plug-in object; no virtual functions.
class IMPlugPaths {
public:
  // Works out both folders and creates them (with their parents) when missing. Each path is
  // left empty when its folder cannot be used: no data root ($XDG_DATA_HOME and $HOME both
  // unset or relative), creation refused, a file in the way, or no permission to enter it.
  // The format folder is only set when the data folder is.
  void BuildDataFolders(int pluginApi);

  // Creates the folder and its parents when nothing exists at the path; anything already
  // there, a file included, is left alone. Failures are not reported.
  static void EnsureFolderExists(const std::string& path);

  // The integer of the last line of "plugin.ini" in the data folder that starts with
  // "<key>=" (exact bytes, no blanks before the key or around '='), followed by optional
  // white space and an optionally signed decimal integer; what follows the digits is ignored.
  // Lines whose value is missing, not a number or out of int range do not count. Sections do
  // not matter: `section` has no effect. Lines longer than 2047 bytes are tested in pieces
  // of at most 2047 bytes. Gives defaultValue when the data folder is unknown, the file is
  // missing or not a regular file, or no line counts.
  int ReadIniValue(const char* section, const char* key, int defaultValue) const;

  // The about box's text: identity, build, format, host and the current audio settings.
  std::string AboutText() const;

  Morvane2* mPlugin = nullptr;   // owning plug-in, not owned
  std::string mDataFolder;       // UTF-8, never ends with '/'
  std::string mFormatFolder;     // UTF-8, never ends with '/'
};

// UTF-16 form of UTF-8 text; empty when the text is not valid UTF-8.
std::u16string Utf8ToWideString(std::string text);
