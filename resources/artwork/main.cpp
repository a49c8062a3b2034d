// morvane2-artwork: draws every bitmap of the editor into a folder, then writes the assembly
// source that embeds those PNG files and the given extra files (the fonts) into the module, and
// the C++ source of their table.
//   morvane2-artwork <png-folder> <source-to-write> <assembly-to-write> [<embedded-name>=<file> ...]
#include "resources/artwork/bitmaps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane2::artwork;

namespace {

struct Entry {
  std::string name;
  fs::path path;
  std::uintmax_t size = 0;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "morvane2-artwork: %s\n", message.c_str());
  return 1;
}

// The path lands inside an assembler string: keep it to plain characters.
bool Quotable(const std::string& s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '"' || c == '\\' || c == '\n' || c == '\r'; });
}

std::string Symbol(size_t i) { return "morvane2_resource_" + std::to_string(i); }

// A file of its own, not asm() in the C++ source: an assembler that sees each asm() statement on
// its own (clang's) cannot take the length of what .incbin placed.
std::string Assembly(const std::vector<Entry>& entries) {
  std::string s =
      "/* Written by morvane2-artwork at build time: the files, placed in read-only data as they\n"
      "   are on disk. */\n"
      "\t.section .rodata.morvane2_resources,\"a\",@progbits\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string sym = Symbol(i);
    s += "\t.balign 16\n\t.globl " + sym + "\n\t.hidden " + sym + "\n" + sym + ":\n";
    s += "\t.incbin \"" + entries[i].path.string() + "\"\n";
    // A file that changed after this source was written fails the build instead of
    // shipping a wrong length.
    s += sym + "_end:\n\t.if " + sym + "_end - " + sym + " - " + std::to_string(entries[i].size) + "\n" +
         "\t.error \"" + entries[i].name + " changed size\"\n\t.endif\n";
  }
  // No executable stack on this file's account.
  s += "\t.section .note.GNU-stack,\"\",@progbits\n";
  return s;
}

std::string Source(const std::vector<Entry>& entries) {
  std::string s =
      "// Written by morvane2-artwork at build time. The files are in the assembly source beside.\n"
      "#include \"resources/embedded.h\"\n\n"
      "extern \"C\" {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    s += "__attribute__((visibility(\"hidden\"))) extern const unsigned char " + Symbol(i) + "[];\n";
  s += "}\n\nnamespace morvane2::resources::detail {\n\n"
       "// Sorted by name.\n"
       "constexpr Resource kEmbedded[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    s += "    {\"" + entries[i].name + "\", {" + Symbol(i) + ", " + std::to_string(entries[i].size) + "u}},\n";
  s += "};\n\nstd::span<const Resource> Embedded() { return kEmbedded; }\n\n"
       "} // namespace morvane2::resources::detail\n";
  return s;
}

// Written beside and renamed, so an interrupted run never leaves half a source behind.
bool WriteWhole(const fs::path& path, const std::string& text, std::string& error) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      error = "cannot write " + temp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) error = "cannot write " + path.string() + ": " + ec.message();
  return !ec;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return Fail("usage: morvane2-artwork <png-folder> <source-to-write> <assembly-to-write> [<name>=<file> ...]");
  const fs::path folder = fs::absolute(argv[1]);
  const fs::path sourcePath = argv[2];
  const fs::path assemblyPath = argv[3];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail("cannot create " + folder.string() + ": " + ec.message());

  std::vector<Entry> entries;
  LoadFonts();
  for (const BitmapSpec& spec : Bitmaps()) {
    const fs::path path = folder / std::string(spec.name);
    if (!Render(spec)->WritePng(path.string())) return Fail("cannot write " + path.string());
    entries.push_back({std::string(spec.name), path});
  }
  UnloadFonts();

  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("expected <name>=<file>: " + arg);
    entries.push_back({arg.substr(0, eq), fs::absolute(arg.substr(eq + 1))});
  }

  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::set<std::string> names;
  for (Entry& e : entries) {
    if (!names.insert(e.name).second) return Fail("two files named " + e.name);
    if (!Quotable(e.name) || !Quotable(e.path.string()))
      return Fail("unsupported character in " + e.path.string());
    e.size = fs::file_size(e.path, ec);
    if (ec) return Fail("cannot read " + e.path.string() + ": " + ec.message());
  }

  std::string error;
  if (!WriteWhole(assemblyPath, Assembly(entries), error) || !WriteWhole(sourcePath, Source(entries), error))
    return Fail(error);
  return 0;
}
