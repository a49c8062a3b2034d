#pragma once
// File dialogs behind an interface, so that tests script them. The window back end runs an
// X11 dialog; the recording back end answers "cancelled" unless a test installs its own.
#include <string>

namespace iplug::igraphics {

enum class EFileAction { Open, Save };

class IFileDialog {
public:
  virtual ~IFileDialog() = default;
  // Runs the dialog to its end. startFolder and extension (without the dot, may be empty)
  // set the start folder and the files shown; pathOut receives the chosen file. False (and
  // pathOut empty) when the user cancelled or no dialog could open.
  virtual bool Run(EFileAction action, const std::string& startFolder, const std::string& extension,
                   std::string& pathOut) = 0;
};

} // namespace iplug::igraphics
