#pragma once
// File dialogs behind an interface, so that tests script them. The window back end runs an
// X11 dialog; the recording back end answers "cancelled" unless a test installs its own.
// Nothing here waits: a dialog is started, then stepped from the editor's idle tick until the
// user has answered, because the UI thread belongs to the host.
#include <string>

namespace iplug::igraphics {

enum class EFileAction { Open, Save };
enum class EFileDialogState { Running, Chosen, Cancelled };

class IFileDialog {
public:
  virtual ~IFileDialog() = default;
  // Starts the dialog and returns at once. startFolder and extension (without the dot, may be
  // empty) set the start folder and the files shown. False when no dialog could open (another
  // one is open, no display).
  virtual bool Start(EFileAction action, const std::string& startFolder, const std::string& extension) {
    mAnswer.clear();
    mAnswered = Run(action, startFolder, extension, mAnswer);
    return true;
  }
  // One step of the open dialog, never waiting: Running until the user answers; then Chosen
  // with the path in pathOut, or Cancelled (pathOut empty).
  virtual EFileDialogState Poll(std::string& pathOut) {
    pathOut = mAnswered ? mAnswer : std::string();
    return mAnswered ? EFileDialogState::Chosen : EFileDialogState::Cancelled;
  }
  // Closes a dialog still open, unanswered.
  virtual void Close() {}

protected:
  // A dialog that answers at once (a scripted one) implements only this: Start takes its
  // answer and the first Poll gives it. pathOut receives the chosen file; false when cancelled.
  virtual bool Run(EFileAction action, const std::string& startFolder, const std::string& extension,
                   std::string& pathOut) {
    return false;
  }

private:
  std::string mAnswer;
  bool mAnswered = false;
};

} // namespace iplug::igraphics
