/*
 * Converts the plug-in's host parameters to and from one PresetXMLTree XML text, and frames that
 * text in byte chunks as a little-endian int32 length followed by the bytes. Writers snapshot the
 * values, build a TinyXML tree in PrintPresetXML and append it with AppendText. Readers go through
 * ReadPresetDocument, which bounds the size and element count, parses the text, checks each
 * required element and fills a PresetDocument that is handed out only once every check has passed.
 * UnSerializeXMLString2Params applies that result, while CheckXMLString runs the same path and
 * discards it. Numbers are formatted with std::to_chars and parsed in a C locale.
 */
#include "plugin/ixml_parameters.h"

#include "plugin/morvane2.h"
#include "plugin/text_encoding.h"

#include <tinyxml.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// TinyXML parses recursively; a document with thousands of nested elements would exhaust the
// stack of the calling thread. Counting every '<' that can open an element bounds the depth.
constexpr int kMaxXMLElements = 512;

// Counts each '<' that is not followed by '/', '!' or '?', so closing tags, comments, declarations
// and processing instructions are not counted. A '<' in the last position has no next character
// and is never counted. For example, "<a><b/></a>" counts 2. The function refuses as soon as the
// count passes 512.
bool ElementCountWithinLimit(std::string_view text) {
  int count = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') continue;
    const char next = text[i + 1];
    if (next == '/' || next == '!' || next == '?') continue;
    if (++count > kMaxXMLElements) return false;
  }
  return true;
}

// Created on the first call and kept for the life of the process. If newlocale fails, the cached
// value is null and ParseXMLValue falls back to std::strtod.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Writes the low byte first whatever the host byte order, which is the order ReadXMLString
// reassembles. For example, 300 (0x12C) gives the bytes 2C 01 00 00.
void PutInt32LE(iplug::IByteChunk& chunk, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  chunk.PutBytes(b, 4);
}

// Appends the length and the text; on a carrier that cannot grow, leaves it as it was.
bool AppendText(iplug::IByteChunk& chunk, const std::string& text) {
  const int start = chunk.Size();
  // The whole chunk must stay within an int, because chunk sizes are handled as int. A 100-byte
  // text appended at size 10 needs 114.
  if (text.size() > static_cast<std::size_t>(INT32_MAX - 4) ||
      static_cast<int64_t>(start) + 4 + static_cast<int64_t>(text.size()) > INT32_MAX)
    return false;
  PutInt32LE(chunk, static_cast<int32_t>(text.size()));
  chunk.PutBytes(text.data(), static_cast<int>(text.size()));
  // If the chunk did not grow by exactly 4 plus the text length, it is cut back to start, so no
  // partial length or text is left behind.
  if (static_cast<int64_t>(chunk.Size()) != static_cast<int64_t>(start) + 4 + static_cast<int64_t>(text.size())) {
    chunk.Resize(start);
    return false;
  }
  // An empty text still appends a zero length but reports false.
  return !text.empty();
}

// LinkEndChild gives the new nodes to the tree, so they are freed with the document.
TiXmlElement* AddTextElement(TiXmlElement* parent, const char* name, const char* text) {
  auto* e = new TiXmlElement(name);
  e->LinkEndChild(new TiXmlText(text));
  parent->LinkEndChild(e);
  return e;
}

// The text of the first child of parent named name, when that child is an element holding a
// text; null otherwise.
const char* ChildText(const TiXmlElement* parent, const char* name) {
  // GetText gives null when the element's first child is not text, for example an empty
  // <PluginVendor/>.
  const TiXmlNode* node = parent->FirstChild(name);
  const TiXmlElement* e = node ? node->ToElement() : nullptr;
  return e ? e->GetText() : nullptr;
}

// Holds one value per host parameter in index order, the layout PrintPresetXML expects in
// content.values.
std::vector<double> CurrentValues(const Morvane2* plugin) {
  std::vector<double> values(static_cast<std::size_t>(plugin->NParams()));
  for (int i = 0; i < plugin->NParams(); ++i) values[static_cast<std::size_t>(i)] = plugin->GetParam(i)->Value();
  return values;
}

} // namespace

void XMLTrace(const char*, int, const char*, ...) {}

// Uses fixed notation with six decimals and no locale, so 0.5 gives "0.500000" and -12 gives
// "-12.000000". The largest double needs about 317 characters in this form, so the 400-byte buffer
// holds it.
std::string FormatXMLValue(double value) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

bool ParseXMLValue(const char* text, double* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  const locale_t c = CLocale();
  // Leading blanks and trailing text are accepted as strtod accepts them, so "1.5dB" reads 1.5.
  // Only a text in which no number starts is refused. In the C locale "0,5" reads 0.
  const double v = c ? strtod_l(text, &end, c) : std::strtod(text, &end);
  if (end == text) return false;
  *value = v;
  return true;
}

std::string PluginVersionText(const Morvane2* plugin) {
  // Major sits in the upper 16 bits, and minor and patch take one byte each: 0x00010203 gives
  // "v1.2.3".
  const int v = plugin->GetPluginVersion();
  char buf[48];
  std::snprintf(buf, sizeof buf, "v%d.%d.%d", (v >> 16) & 0xFFFF, (v >> 8) & 0xFF, v & 0xFF);
  return buf;
}

// Param elements name parameters by display name, which the reader maps back through
// FindParamIndexByName. With content.values each Param takes the entry at the parameter's index;
// otherwise the live value is written.
std::string PrintPresetXML(const Morvane2* plugin, const PresetXMLContent& content) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  auto* root = new TiXmlElement("PresetXMLTree");
  root->SetAttribute("version", "1");
  doc.LinkEndChild(root);
  AddTextElement(root, "PluginVendor", plugin->GetMfrName());
  AddTextElement(root, "PluginName", content.pluginName ? content.pluginName : plugin->GetPluginName());
  const std::string version = content.versionText ? std::string(content.versionText) : PluginVersionText(plugin);
  AddTextElement(root, "PluginVersion", version.c_str());
  if (content.data) AddTextElement(root, "Data", content.data);
  auto* preset = new TiXmlElement("Preset");
  preset->SetAttribute("name", content.presetName ? content.presetName : "");
  root->LinkEndChild(preset);
  auto* parameter = new TiXmlElement("Parameter");
  preset->LinkEndChild(parameter);

  for (int i = 0; i < plugin->NParams(); ++i) {
    // With onlyKeys, parameters that are not listed get no Param element at all.
    if (content.onlyKeys && !IsListedParam(content.onlyKeys, i, false)) continue;
    const iplug::IParam* param = plugin->GetParam(i);
    const double value = content.values ? content.values[i] : param->Value();
    XMLTrace(__func__, __LINE__, "%d %s %f", i, param->GetName(), param->Value());
    auto* p = new TiXmlElement("Param");
    p->SetAttribute("name", param->GetName());
    p->SetAttribute("val", FormatXMLValue(value).c_str());
    parameter->LinkEndChild(p);
  }

  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  return printer.Str();
}

bool ReadPresetDocument(const Morvane2* plugin, std::string_view text, bool legacyEncoding,
                        bool exactPluginName, bool readData, PresetDocument* out) {
  // An empty text or one over kMaxPresetXMLBytes (1 MiB) is refused before parsing. The element
  // count check then bounds TinyXML's recursion.
  if (text.empty() || text.size() > static_cast<std::size_t>(kMaxPresetXMLBytes)) return false;
  if (!ElementCountWithinLimit(text)) return false;
  const std::string owned(text);   // TinyXML reads up to a terminating zero

  TiXmlDocument doc;
  // Chunks pass false here, so TinyXML detects the encoding. Files pass true after
  // NormaliseFileText.
  doc.Parse(owned.c_str(), nullptr, legacyEncoding ? TIXML_ENCODING_LEGACY : TIXML_ENCODING_UNKNOWN);
  if (doc.Error()) return false;

  const TiXmlElement* root = doc.FirstChildElement("PresetXMLTree");
  if (!root) return false;

  const char* vendor = ChildText(root, "PluginVendor");
  if (!vendor || std::strcmp(vendor, plugin->GetMfrName()) != 0) return false;

  const char* name = ChildText(root, "PluginName");
  if (!name) return false;
  // Chunk readers demand the exact plug-in name. File readers also take any name
  // IsAcceptedPluginName allows.
  if (exactPluginName ? std::strcmp(name, plugin->GetPluginName()) != 0 : !plugin->IsAcceptedPluginName(plugin, name))
    return false;

  const TiXmlNode* versionNode = root->FirstChild("PluginVersion");
  // Only the presence of PluginVersion as an element is checked; its text is never compared.
  if (!versionNode || !versionNode->ToElement()) return false;

  // Results collect here and are moved into *out only on success, so a refused text leaves *out as
  // it was.
  PresetDocument doc_;
  if (readData) {
    if (const TiXmlElement* data = root->FirstChildElement("Data")) {
      doc_.hasData = true;
      // An empty <Data/> still sets hasData, with empty data.
      doc_.data = data->GetText() ? data->GetText() : "";
    }
  }

  const TiXmlNode* presetNode = root->FirstChild("Preset");
  const TiXmlElement* preset = presetNode ? presetNode->ToElement() : nullptr;
  if (!preset) return false;
  const TiXmlAttribute* first = preset->FirstAttribute();
  // <Preset id="x" name="y"> is refused even though it has a name attribute, because name must
  // come first.
  if (!first || std::strcmp(first->Name(), "name") != 0) return false;
  doc_.presetName = first->Value();

  const TiXmlNode* parameterNode = preset->FirstChild("Parameter");
  const TiXmlElement* parameter = parameterNode ? parameterNode->ToElement() : nullptr;
  // A comment or text before the first Param, or an empty Parameter, rejects the document.
  if (!parameter || !parameter->FirstChild() || !parameter->FirstChild()->ToElement()) return false;

  // Text and comments between Params are skipped, but any element other than Param rejects the
  // whole document.
  for (const TiXmlElement* e = parameter->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (std::strcmp(e->Value(), "Param") != 0) return false;
    const char* paramName = e->Attribute("name");
    if (!paramName || paramName[0] == '\0') continue;
    double value = 0.0;
    // A missing, unreadable or NaN val becomes 0.0 instead of rejecting the document; infinities
    // pass through.
    if (!ParseXMLValue(e->Attribute("val"), &value) || std::isnan(value)) value = 0.0;
    const int index = IXMLPreset::FindParamIndexByName(plugin, paramName);
    // Unknown names are skipped. A name that appears twice yields two entries in order, so the
    // later value wins when the entries are applied.
    if (index < 0) continue;
    XMLTrace(__func__, __LINE__, "%d %s %f", index, paramName, plugin->GetParam(index)->Value());
    doc_.values.emplace_back(index, value);
  }

  *out = std::move(doc_);
  return true;
}

bool IXMLParameters::SerializeParams2XMLString(const Morvane2* plugin, iplug::IByteChunk& chunk) {
  const std::vector<double> values = CurrentValues(plugin);
  return SerializePresetParams2XMLString(plugin, values.data(), chunk, plugin->GetPresetName(0));
}

bool IXMLParameters::SerializePresetParams2XMLString(const Morvane2* plugin, const double* values,
                                                     iplug::IByteChunk& chunk, const char* presetName) {
  PresetXMLContent content;
  content.pluginName = plugin->GetPluginName();
  content.presetName = presetName ? presetName : "";
  content.values = values;
  return AppendText(chunk, PrintPresetXML(plugin, content));
}

namespace {

// Reads the text length and the text at pos and makes every check of the state reader.
// Returns the position after the text, or 0 when the text is refused.
int ReadXMLString(const Morvane2* plugin, const iplug::IByteChunk& chunk, int pos, PresetDocument* doc) {
  uint8_t b[4];
  if (chunk.GetBytes(b, 4, pos) < 0) return 0;
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  const int64_t textPos = static_cast<int64_t>(pos) + 4;
  // A zero or negative length is refused, as is one the chunk cannot hold from textPos. The 64-bit
  // textPos keeps pos + 4 from overflowing.
  if (n <= 0 || !chunk.Fits(textPos, n)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(chunk.GetData()) + textPos, static_cast<std::size_t>(n));
  // Chunk texts use the detected encoding, require the exact plug-in name and skip Data.
  if (!ReadPresetDocument(plugin, text, false, true, false, doc)) return 0;
  // When pos is not negative and n is at least 1, the result is at least pos + 5, so 0 marks only
  // a refusal. For example, pos 8 and n 200 give 212.
  return static_cast<int>(textPos + n);
}

} // namespace

int IXMLParameters::CheckXMLString(const Morvane2* plugin, const iplug::IByteChunk& chunk, int pos) {
  PresetDocument doc;
  return ReadXMLString(plugin, chunk, pos, &doc);
}

int IXMLParameters::UnSerializeXMLString2Params(Morvane2* plugin, const iplug::IByteChunk& chunk, int pos,
                                                bool restrictToKeys, const PresetParamKey* keys) {
  PresetDocument doc;
  const int end = ReadXMLString(plugin, chunk, pos, &doc);
  if (end == 0) return 0;

  // Accepted: now name the slot, set the values and tell everyone.
  if (iplug::PresetSlot* slot = plugin->GetPreset(0))
    slot->SetName(Utf8Cut(ToValidUtf8(doc.presetName), kMaxPresetNameBytes).c_str());
  for (const auto& [index, value] : doc.values) {
    // Parameters not listed in keys keep their current values.
    if (restrictToKeys && !IsListedParam(keys, index)) continue;
    plugin->GetParam(index)->Set(value);
  }
  // Called once after every value is set, so what it notifies sees the complete new state.
  plugin->OnParamReset(iplug::kPresetRecall);
  return end;
}
