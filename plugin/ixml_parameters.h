#pragma once
// The host parameters as one XML document (PresetXMLTree): written into state chunks, preset
// records and preset files, and read back by display name.
//
// Readers validate the whole document before anything is applied: a rejected document
// changes nothing. Numbers are written and read in the C locale whatever the host's locale.
#include "platform/core/ibyte_chunk.h"
#include "plugin/preset_store.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Morvane2;

// Trace hook of the XML functions; does nothing.
void XMLTrace(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The longest XML text a reader accepts, in a chunk or in a file.
constexpr int kMaxPresetXMLBytes = 1 << 20;

// A plain value as written into the XML: "%f" in the C locale.
std::string FormatXMLValue(double value);
// A value text read as "%lf" reads it in the C locale; false when it holds no number.
bool ParseXMLValue(const char* text, double* value);

// What a document holds once every check has passed.
struct PresetDocument {
  std::string presetName;                   // the name attribute of Preset, as stored
  bool hasData = false;                     // a Data element was present (read only on request)
  std::string data;
  std::vector<std::pair<int, double>> values; // parameter index and value, in document order
};

// Parses text and makes every check of the readers: root PresetXMLTree, PluginVendor equal to
// the manufacturer, PluginName equal to the plug-in name (exactPluginName) or accepted by the
// plug-in's preset rules, PluginVersion present, Preset whose first attribute is "name",
// Parameter whose first child is an element, and only Param elements under it. Params without
// a name or with an unknown name are dropped; a missing or unreadable val gives 0.0.
// Legacy encoding takes the bytes as they stand; otherwise TinyXML detects the encoding.
bool ReadPresetDocument(const Morvane2* plugin, std::string_view text, bool legacyEncoding,
                        bool exactPluginName, bool readData, PresetDocument* out);

// What a written document holds besides the vendor, which is the plug-in's manufacturer.
struct PresetXMLContent {
  const char* pluginName = nullptr;
  const char* versionText = nullptr;
  const char* data = nullptr;          // null: no Data element
  const char* presetName = "";
  const double* values = nullptr;      // one per host parameter
  const PresetParamKey* onlyKeys = nullptr; // null: every host parameter; else only those listed
};

// The document printed by TinyXML: declaration, four spaces of indentation, "\n" line ends.
std::string PrintPresetXML(const Morvane2* plugin, const PresetXMLContent& content);

// "v<major>.<minor>.<patch>" of the plug-in's version word.
std::string PluginVersionText(const Morvane2* plugin);

// Mixin of the plug-in object; holds no data.
class IXMLParameters {
public:
  // Appends an int32 text length and the XML of the current values; the preset name is the
  // name of the platform's preset slot 0. True when the text is not empty.
  static bool SerializeParams2XMLString(const Morvane2* plugin, iplug::IByteChunk& chunk);
  // The same with the given values (one per host parameter) and preset name.
  static bool SerializePresetParams2XMLString(const Morvane2* plugin, const double* values,
                                              iplug::IByteChunk& chunk, const char* presetName);
  // Reads the text length and the text at pos, checks the whole document, then names slot 0,
  // sets the values (with restrictToKeys only the parameters listed in keys) and notifies
  // every parameter as a state restore. Returns the position after the text, or 0 when the
  // text was rejected, in which case nothing has changed.
  static int UnSerializeXMLString2Params(Morvane2* plugin, const iplug::IByteChunk& chunk, int pos,
                                         bool restrictToKeys, const PresetParamKey* keys);
  // The checks of UnSerializeXMLString2Params alone: the position after the text when the
  // reader would take it, else 0. Changes nothing.
  static int CheckXMLString(const Morvane2* plugin, const iplug::IByteChunk& chunk, int pos);
};
