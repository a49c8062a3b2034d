/*
 * Reads, writes and applies preset files that hold a PresetXMLTree document. ReadPresetFileBytes
 * loads a bounded regular file, and NormaliseFileText reshapes its bytes the way TinyXML's file
 * loader would. ReadPresetDocument then validates the text in legacy encoding with the relaxed
 * plug-in name check. _LoadPresetXML and LoadPresetXML2ParamArray apply the values to the
 * parameters or to a caller's array, optionally limited to the mParamKeys list. Saving builds the
 * document with PrintPresetXML and hands it to iplug::WriteFileReplacing.
 */
#include "plugin/ixml_preset.h"

#include "platform/os/file_output.h"
#include "platform/os/paths.h"
#include "plugin/ixml_parameters.h"
#include "plugin/morvane2.h"
#include "plugin/text_encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kDefaultPresetFile = "default.hws";

// A keys table that lists nothing.
constexpr PresetParamKey kNoKeys[] = {{nullptr, -1, 0, nullptr}};

// The file's text as TinyXML's file loader hands it to the parser: a UTF-8 byte-order mark
// dropped, CR LF and lone CR turned into LF.
std::string NormaliseFileText(const std::string& bytes) {
  // For example, EF BB BF followed by "a\r\nb\rc" becomes "a\nb\nc". A CR LF pair gives one LF,
  // not two.
  std::size_t i = 0;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    i = 3;
  std::string text;
  // i is 3 only when the text has at least three bytes, so the subtraction cannot wrap.
  text.reserve(bytes.size() - i);
  for (; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  return text;
}

bool ReadPresetFile(const Morvane2* plugin, const std::string& path, bool readData, PresetDocument* doc) {
  std::string bytes;
  if (!ReadPresetFileBytes(path, &bytes)) return false;
  // Files are read with legacy encoding and the relaxed name check, so they may carry an accepted
  // alternative plug-in name.
  return ReadPresetDocument(plugin, NormaliseFileText(bytes), true, false, readData, doc);
}

} // namespace

std::string DefaultPresetPath(const std::string& folder) {
  // An empty folder gives an empty path, which each caller here treats as failure.
  return folder.empty() ? std::string() : iplug::JoinPath(folder, kDefaultPresetFile);
}

bool ReadPresetFileBytes(const std::string& path, std::string* bytes) {
  if (path.empty()) return false;
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and the fstat check then refuses
  // anything that is not a regular file before reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPresetFileBytes) {
    ::close(fd);
    return false;
  }
  // The file may still grow while it is read: reading stops one byte past the limit.
  std::string buf;
  // The extra byte makes room for the byte that crosses the limit.
  buf.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char piece[16384];
  bool ok = true;
  // Suppose the limit is 1 MiB and the file has grown to 1 MiB + 5 since fstat. Reads go on until
  // buf passes the limit, the loop ends, and the size check refuses the file.
  while (buf.size() <= static_cast<std::size_t>(kMaxPresetFileBytes)) {
    const ssize_t r = ::read(fd, piece, sizeof piece);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    buf.append(piece, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!ok || buf.size() > static_cast<std::size_t>(kMaxPresetFileBytes)) return false;
  *bytes = std::move(buf);
  return true;
}

// Linear scan where the first match wins: two parameters with the same display name both resolve
// to the lower index.
int IXMLPreset::FindParamIndexByName(const Morvane2* plugin, const char* name) {
  if (!name) return -1;
  for (int i = 0; i < plugin->NParams(); ++i)
    if (std::strcmp(plugin->GetParam(i)->GetName(), name) == 0) return i;
  return -1;
}

bool IXMLPreset::IsAcceptedPluginName(const Morvane2* plugin, const char* name) const {
  if (!name) return false;
  if (std::strcmp(name, plugin->GetPluginName()) == 0) return true;
  if (!mUseAcceptedNames) return false;
  for (const std::string& accepted : mAcceptedNames)
    if (accepted == name) return true;
  return false;
}

bool IXMLPreset::_LoadPresetXML(Morvane2* plugin, const std::string& path, std::string* presetName,
                                bool applyDirectly, bool checkOnly, bool restrictToKeys, bool readData,
                                std::string* data) {
  PresetDocument doc;
  if (!ReadPresetFile(plugin, path, readData, &doc)) return false;

  // The name is valid UTF-8 and at most kMaxPresetNameBytes before it reaches a caller or a slot.
  const std::string name = Utf8Cut(ToValidUtf8(doc.presetName), kMaxPresetNameBytes);
  if (presetName) *presetName = name;
  if (data && doc.hasData) *data = doc.data;

  // The file is accepted: a listed parameter it does not name ends at its default.
  if (!checkOnly && mUseParamKeys) {
    // Listed parameters go back to their defaults first, so a listed parameter the file omits does
    // not keep its old value. This also happens with applyDirectly.
    for (int i = 0; i < plugin->NParams(); ++i)
      if (IsListedParam(mParamKeys, i)) plugin->GetParam(i)->SetToDefault();
  }

  for (const auto& [index, value] : doc.values) {
    // applyDirectly takes precedence over checkOnly and restrictToKeys. For example, with
    // applyDirectly false, checkOnly false, restrictToKeys true and mUseParamKeys false, every
    // value is applied.
    bool apply;
    if (applyDirectly) apply = true;
    else if (checkOnly) apply = false;
    else if (restrictToKeys && mUseParamKeys) apply = IsListedParam(mParamKeys, index);
    else apply = true;
    if (apply) plugin->GetParam(index)->Set(value);
  }

  // This branch only stores the state under the name; there is no restore and no host update.
  if (applyDirectly) {
    plugin->ModifyCurrentPreset(name.c_str());
  } else if (!checkOnly) {
    plugin->ModifyCurrentPreset(name.c_str());
    // RestorePreset pushes the stored state back through the platform, which notifies each
    // parameter.
    plugin->RestorePreset(plugin->GetCurrentPresetIdx());
    // The restore has put the stored chunk's older slot name back.
    plugin->ModifyCurrentPreset(name.c_str());
    // The host hears every value only after the slot has its final name.
    plugin->InformHostOfAllParams();
  }
  return true;
}

bool IXMLPreset::LoadPresetXML2ParamArray(Morvane2* plugin, const std::string& path, double* values,
                                          std::string* presetName, bool restrictToKeys) {
  PresetDocument doc;
  if (!ReadPresetFile(plugin, path, false, &doc)) return false;
  // The indexes in doc.values come from FindParamIndexByName, so they lie in [0, NParams) and
  // values needs NParams entries.
  if (mUseParamKeys) {
    for (int i = 0; i < plugin->NParams(); ++i)
      if (IsListedParam(mParamKeys, i)) values[i] = plugin->GetParam(i)->GetDefault();
  }
  for (const auto& [index, value] : doc.values) {
    if (restrictToKeys && mUseParamKeys && !IsListedParam(mParamKeys, index)) continue;
    values[index] = value;
  }
  // The raw stored name is returned here, unlike in _LoadPresetXML.
  if (presetName) *presetName = doc.presetName;
  return true;
}

bool IXMLPreset::LoadDefaultPresetXML(Morvane2* plugin, const std::string& folder, bool restrictToKeys,
                                      bool readData, std::string* data) {
  const std::string path = DefaultPresetPath(folder);
  if (path.empty()) return false;
  std::string ignoredName;
  // Applied directly with checkOnly false; the file's preset name is discarded.
  return _LoadPresetXML(plugin, path, &ignoredName, true, false, restrictToKeys, readData, data);
}

bool IXMLPreset::SavePresetXML(const Morvane2* plugin, const std::string& path, const char* presetName,
                               bool restrictToKeys, bool writeData, const char* data, std::string* error) const {
  if (path.empty()) return false;
  // A null name becomes empty, and any name is made valid UTF-8 before writing.
  const std::string name = ToValidUtf8(presetName ? presetName : "");
  PresetXMLContent content;
  content.pluginName = mPluginNameOverride.empty() ? plugin->GetPluginName() : mPluginNameOverride.c_str();
  if (!mVersionOverride.empty()) content.versionText = mVersionOverride.c_str();
  // With writeData and null data an empty Data element is written; without writeData no Data
  // element is written.
  content.data = writeData ? (data ? data : "") : nullptr;
  content.presetName = name.c_str();
  content.onlyKeys = restrictToKeys && mUseParamKeys ? (mParamKeys ? mParamKeys : kNoKeys) : nullptr;
  return iplug::WriteFileReplacing(path, PrintPresetXML(plugin, content), error);
}

bool IXMLPreset::SaveDefaultPresetXML(const Morvane2* plugin, const std::string& folder, bool restrictToKeys,
                                      bool writeData, const char* data) const {
  const std::string path = DefaultPresetPath(folder);
  if (path.empty()) return false;
  // No error string is passed, so a failed write shows only as false.
  return SavePresetXML(plugin, path, "Init", restrictToKeys, writeData, data);
}
