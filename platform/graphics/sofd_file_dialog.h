#pragma once
// The X11 file dialog (libsofd) behind the file-dialog interface, stepped from the idle tick.
// libsofd keeps its state in globals: one dialog per process at a time; a second request while
// one is open is refused.
#include "platform/graphics/ifile_dialog.h"

#include <cstdint>
#include <memory>

namespace iplug::igraphics {

// A dialog that opens as a transient of the X window `parent` (0: none).
std::unique_ptr<IFileDialog> MakeX11FileDialog(uintptr_t parent);

} // namespace iplug::igraphics
