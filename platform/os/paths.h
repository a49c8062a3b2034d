#pragma once
// File-system services of the Linux platform: the per-user data root, folder creation and
// path joining. Paths are UTF-8 throughout; the UTF-16 helpers exist for the few places that
// hand text to interfaces speaking UTF-16.
#include <string>
#include <string_view>

namespace iplug {

// The per-user data root: $XDG_DATA_HOME when it is an absolute path, otherwise
// $HOME/.local/share when $HOME is an absolute path. Empty when neither gives one.
// Never ends with '/' (unless it is the root folder itself).
std::string GetUserDataRoot();

// Joins two path parts with exactly one '/' between them. An empty part gives the other.
std::string JoinPath(std::string_view base, std::string_view name);

// Creates the folder and every missing parent (mode 0755 before the umask). Something that
// already exists at a path is left untouched, a file included. True when a folder exists at
// the path afterwards.
bool CreateFolderWithParents(const std::string& path);

// True when the path names a folder (symbolic links followed) whose files this process can
// reach: it may enter it. Listing it, reading and writing its files are each checked where
// they happen, so a folder the user may only read still serves for reading.
bool IsUsableFolder(const std::string& path);

// True when the path names a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// Strict conversions: malformed input (bad or overlong UTF-8 sequences, encoded surrogates,
// code points above U+10FFFF, unpaired UTF-16 surrogates) gives an empty string.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace iplug
