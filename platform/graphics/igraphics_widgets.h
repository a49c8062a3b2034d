#pragma once
// The editor's own widgets, drawn over the controls and held outside the control list: the
// popup menu (submenus, check marks, separators, keyboard), the text entry (for the value
// prompt), the message box and the tooltip.
#include "platform/graphics/icontrol.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace iplug::igraphics {

class IPopupMenuControl : public IControl {
public:
  static constexpr float kItemHeight = 18.f;
  static constexpr float kSeparatorHeight = 7.f;
  static constexpr float kPadding = 6.f;

  explicit IPopupMenuControl(const IText& text = IText(14.f, COLOR_BLACK), const IRECT& bounds = IRECT());

  // Opens the menu for the caller, anchored at the bounds.
  void Open(IControl& caller, IPopupMenu& menu, const IRECT& anchor, int valIdx);
  bool IsOpen() const { return !mColumns.empty(); }
  // Closes with the chosen item of the deepest open column (-1: dismissed) and reports.
  void Close(bool choose);

  // Mouse and keys while open (the context routes every event here first).
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  // A held button moves the highlight as hovering does.
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override { OnMouseOver(x, y, mod); }
  bool OnKeyDown(float x, float y, const IKeyPress& key) override;
  void Draw(IGraphics& g) override;

  // Geometry of the open columns (one per open submenu level), for tests and drawing.
  struct Column {
    IPopupMenu* menu = nullptr;
    IRECT rect;
    int highlighted = -1;
    std::vector<IRECT> itemRects;
  };
  const std::vector<Column>& Columns() const { return mColumns; }

private:
  void OpenColumn(IPopupMenu* menu, float x, float y);
  void Highlight(size_t column, int item);
  int ItemAt(const Column& c, float x, float y) const;
  void MoveHighlight(int step);

  IControl* mCaller = nullptr;
  IPopupMenu* mMenu = nullptr;
  int mValIdx = 0;
  std::vector<Column> mColumns;
};

// A one-line text field on stb_textedit: typing (any Unicode character, as UTF-8), cursor keys,
// Home/End, Backspace/Delete and selection with Shift, all by whole characters; Enter commits,
// Escape cancels, a click outside commits. A text longer than the field scrolls so that the
// cursor stays in view. The text is held to a number of UTF-8 bytes: a character that would
// pass it is refused, and the field says so.
class ITextEntryControl : public IControl {
public:
  static constexpr size_t kDefaultMaxBytes = 255;

  ITextEntryControl();
  ~ITextEntryControl() override;

  void Open(IControl& caller, const IText& text, const IRECT& bounds, const char* str, int valIdx,
            size_t maxBytes = kDefaultMaxBytes);
  bool IsOpen() const { return mCaller != nullptr; }
  void Commit();
  void Cancel();

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  bool OnKeyDown(float x, float y, const IKeyPress& key) override;
  void Draw(IGraphics& g) override;

  const std::string& GetEditText() const { return mEditText; }
  // The cursor's position in characters.
  int GetCursor() const;
  // The text last committed was no value: the field stays open, marked, until it is edited.
  bool IsRefused() const { return mRefused; }
  // A character was refused because the text would pass its limit (or the text handed in is
  // already past it): the field is marked and a note under it says so, until the text changes.
  bool IsTooLong() const { return mTooLong; }
  // Where the field draws: the field, and the note while there is one.
  IRECT GetDrawnRECT() const;

  // Width of the character at the index (layout points), for the editing engine.
  float CharWidth(int index) const;

private:
  void TextChanged();
  void MeasureChars();
  float TextWidth() const;
  float CharX(int index) const;
  IRECT TextRect() const;
  float TextLeft() const;
  void KeepCursorVisible();
  IText NoteStyle() const;
  IRECT NoteRect() const;

  struct State;
  State* mState = nullptr;
  IControl* mCaller = nullptr;
  int mValIdx = 0;
  std::string mEditText;
  float mScrollX = 0.f; // how far a text longer than the field is scrolled to the left
  double mMeasuredScale = 0.0; // the drawing scale the characters' widths are for
  float mNoteWidth = 160.f;    // the "too long" note's text, measured with the characters
  bool mRefused = false;
  bool mTooLong = false;
};

// A message with a title drawn in the middle of the editor; a click or a key closes it. With an
// answer function it asks a question instead: a Yes and a No button (Enter or "y" is Yes;
// Escape, "n" or a click outside the box is No), and the answer goes to the function.
class IMessageBoxControl : public IControl {
public:
  IMessageBoxControl();
  void Open(const std::string& text, const std::string& title, std::function<void(bool yes)> answer = nullptr);
  // Closes the box; a question still open is answered No.
  void Close() { Answer(false); }
  bool IsOpen() const { return mOpen; }
  bool IsQuestion() const { return static_cast<bool>(mAnswer); }
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  bool OnKeyDown(float x, float y, const IKeyPress& key) override;
  void Draw(IGraphics& g) override;
  const std::string& GetMessage() const { return mMessage; }
  const std::string& GetTitle() const { return mTitle; }
  // The buttons of a question (empty rectangles otherwise).
  const IRECT& YesRect() const { return mYesRect; }
  const IRECT& NoRect() const { return mNoRect; }

private:
  void Answer(bool yes);

  static constexpr float kTextInset = 16.f; // between the box's edges and its text
  static constexpr float kMaxWidth = 520.f;  // wider lines are hard to read
  static constexpr float kMargin = 8.f;      // at least between the box and the editor's edges

  std::string mMessage, mTitle;
  std::vector<std::string> mLines;
  std::function<void(bool)> mAnswer;
  IRECT mYesRect, mNoRect;
  bool mOpen = false;
};

// The tooltip box near the pointer.
class ITooltipControl : public IControl {
public:
  ITooltipControl();
  void Show(const std::string& text, float x, float y);
  void HideTip();
  bool IsShown() const { return !mStr.empty(); }
  void Draw(IGraphics& g) override;

private:
  std::string mStr;
};

} // namespace iplug::igraphics
