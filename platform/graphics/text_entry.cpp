// The text entry field, on stb_textedit: one line of single-byte characters.
#include "platform/graphics/igraphics.h"
#include "platform/graphics/igraphics_widgets.h"

#include <string>

namespace {

struct EntryString {
  std::string* text;
  const iplug::igraphics::ITextEntryControl* owner;
};

// Key codes above every character code.
enum : int {
  kKeyBase = 0x10000,
  kKeyLeft = kKeyBase + 1,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyHome,
  kKeyEnd,
  kKeyDelete,
  kKeyBackspace,
  kKeyUndo,
  kKeyRedo,
  kKeyTextStart,
  kKeyTextEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyShift = 0x100000,
};

} // namespace

#define STB_TEXTEDIT_CHARTYPE char
#define STB_TEXTEDIT_STRING EntryString
#define STB_TEXTEDIT_UNDOSTATECOUNT 32
#define STB_TEXTEDIT_UNDOCHARCOUNT 256
#define STB_TEXTEDIT_STRINGLEN(s) (static_cast<int>((s)->text->size()))
#define STB_TEXTEDIT_GETCHAR(s, i) ((*(s)->text)[static_cast<size_t>(i)])
#define STB_TEXTEDIT_NEWLINE '\n'
#define STB_TEXTEDIT_GETWIDTH(s, n, i) ((s)->owner->CharWidth((n) + (i)))
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) < kKeyBase ? (k) : -1)
#define STB_TEXTEDIT_LAYOUTROW(r, s, n) LayoutRow((r), (s), (n))
#define STB_TEXTEDIT_DELETECHARS(s, i, n) ((s)->text->erase(static_cast<size_t>(i), static_cast<size_t>(n)))
#define STB_TEXTEDIT_INSERTCHARS(s, i, c, n) InsertChars((s), (i), (c), (n))
#define STB_TEXTEDIT_K_SHIFT kKeyShift
#define STB_TEXTEDIT_K_LEFT kKeyLeft
#define STB_TEXTEDIT_K_RIGHT kKeyRight
#define STB_TEXTEDIT_K_UP kKeyUp
#define STB_TEXTEDIT_K_DOWN kKeyDown
#define STB_TEXTEDIT_K_PGUP kKeyPageUp
#define STB_TEXTEDIT_K_PGDOWN kKeyPageDown
#define STB_TEXTEDIT_K_LINESTART kKeyHome
#define STB_TEXTEDIT_K_LINEEND kKeyEnd
#define STB_TEXTEDIT_K_TEXTSTART kKeyTextStart
#define STB_TEXTEDIT_K_TEXTEND kKeyTextEnd
#define STB_TEXTEDIT_K_DELETE kKeyDelete
#define STB_TEXTEDIT_K_BACKSPACE kKeyBackspace
#define STB_TEXTEDIT_K_UNDO kKeyUndo
#define STB_TEXTEDIT_K_REDO kKeyRedo

#include <stb/stb_textedit.h>

namespace {

void LayoutRow(StbTexteditRow* row, EntryString* s, int start) {
  float w = 0.f;
  const int n = static_cast<int>(s->text->size());
  for (int i = start; i < n; ++i) w += s->owner->CharWidth(i);
  row->x0 = 0.f;
  row->x1 = w;
  row->baseline_y_delta = 1.f;
  row->ymin = 0.f;
  row->ymax = 1.f;
  row->num_chars = n - start;
}

int InsertChars(EntryString* s, int at, const char* chars, int n) {
  constexpr size_t kMaxLength = 64; // a value, never a document
  // The engine passes a position inside the text; saying so also tells the compiler that the
  // insert never reaches outside the string.
  const size_t length = s->text->size();
  if (at < 0 || n < 0 || static_cast<size_t>(at) > length || length + static_cast<size_t>(n) > kMaxLength) return 0;
  s->text->insert(static_cast<size_t>(at), chars, static_cast<size_t>(n));
  return 1;
}

} // namespace

#define STB_TEXTEDIT_IMPLEMENTATION
#include <stb/stb_textedit.h>

namespace iplug::igraphics {

namespace {
// Frame and text of a field whose text was refused.
constexpr IColor kRefusedColor{255, 210, 30, 30};
} // namespace

struct ITextEntryControl::State {
  STB_TexteditState edit;
};

ITextEntryControl::ITextEntryControl() : IControl(IRECT()), mState(new State) {
  stb_textedit_initialize_state(&mState->edit, 1);
}

ITextEntryControl::~ITextEntryControl() { delete mState; }

float ITextEntryControl::CharWidth(int index) const {
  if (index < 0 || index >= static_cast<int>(mEditText.size()) || !GetUI()) return 0.f;
  const char c[2] = {mEditText[static_cast<size_t>(index)], 0};
  IRECT r;
  return GetUI()->MeasureText(mText, c, r);
}

int ITextEntryControl::GetCursor() const { return mState->edit.cursor; }

void ITextEntryControl::Open(IControl& caller, const IText& text, const IRECT& bounds, const char* str, int valIdx) {
  mCaller = &caller;
  mValIdx = valIdx;
  mText = text;
  mText.mAlign = EAlign::Center;
  mEditText = str ? str : "";
  mRECT = bounds;
  mTargetRECT = bounds;
  stb_textedit_initialize_state(&mState->edit, 1);
  // Everything selected: typing replaces the value.
  mState->edit.select_start = 0;
  mState->edit.select_end = static_cast<int>(mEditText.size());
  mState->edit.cursor = static_cast<int>(mEditText.size());
  mRefused = false;
  SetDirty(false);
}

void ITextEntryControl::Commit() {
  if (!mCaller) return;
  // Text that is no value is not dropped silently: the field stays, marked, with the text
  // selected so that typing replaces it; Escape still cancels.
  if (!mCaller->AcceptsTextEntry(mEditText.c_str(), mValIdx)) {
    mRefused = true;
    mState->edit.select_start = 0;
    mState->edit.select_end = static_cast<int>(mEditText.size());
    mState->edit.cursor = static_cast<int>(mEditText.size());
    SetDirty(false);
    return;
  }
  IControl* caller = mCaller;
  mCaller = nullptr;
  SetDirty(false);
  const std::string text = mEditText;
  caller->OnTextEntryCompletion(text.c_str(), mValIdx);
}

void ITextEntryControl::Cancel() {
  if (!mCaller) return;
  IControl* caller = mCaller;
  mCaller = nullptr;
  SetDirty(false);
  caller->OnTextEntryCompletion(nullptr, mValIdx);
}

namespace {
// x of the text's start inside the field (the text is centred).
float TextLeft(const IGraphics* g, const IText& text, const IRECT& r, const std::string& s) {
  IRECT m = r;
  if (g) g->MeasureText(text, s.c_str(), m);
  return m.L;
}
} // namespace

void ITextEntryControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (!mRECT.Contains(x, y)) {
    Commit(); // a click elsewhere takes the value as typed
    return;
  }
  EntryString s{&mEditText, this};
  stb_textedit_click(&s, &mState->edit, x - TextLeft(GetUI(), mText, mRECT, mEditText), 0.5f);
  SetDirty(false);
}

void ITextEntryControl::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  EntryString s{&mEditText, this};
  stb_textedit_drag(&s, &mState->edit, x - TextLeft(GetUI(), mText, mRECT, mEditText), 0.5f);
  SetDirty(false);
}

bool ITextEntryControl::OnKeyDown(float x, float y, const IKeyPress& key) {
  if (!mCaller) return false;
  int k = 0;
  switch (key.VK) {
    case kVK_RETURN: Commit(); return true;
    case kVK_ESCAPE: Cancel(); return true;
    case kVK_LEFT: k = kKeyLeft; break;
    case kVK_RIGHT: k = kKeyRight; break;
    case kVK_HOME: k = kKeyHome; break;
    case kVK_END: k = kKeyEnd; break;
    case kVK_DELETE: k = kKeyDelete; break;
    case kVK_BACK: k = kKeyBackspace; break;
    case kVK_UP:
    case kVK_DOWN:
    case kVK_TAB: return true;
    default: {
      const unsigned char c = static_cast<unsigned char>(key.utf8[0]);
      if (key.C && (c == 'z' || c == 'Z')) k = key.S ? kKeyRedo : kKeyUndo;
      else if (key.C && (c == 'a' || c == 'A')) {
        mState->edit.select_start = 0;
        mState->edit.select_end = static_cast<int>(mEditText.size());
        SetDirty(false);
        return true;
      } else if (c >= 32 && c < 127 && !key.C) k = c; // printable ASCII
      else return true;
    }
  }
  if (key.S && k >= kKeyBase && k != kKeyDelete && k != kKeyBackspace) k |= kKeyShift;
  EntryString s{&mEditText, this};
  const std::string before = mEditText;
  stb_textedit_key(&s, &mState->edit, k);
  if (mEditText != before) mRefused = false;
  SetDirty(false);
  return true;
}

void ITextEntryControl::Draw(IGraphics& g) {
  g.FillRect(mText.mTextEntryBGColor, mRECT);
  IText t = mText;
  t.mFGColor = mRefused ? kRefusedColor : mText.mTextEntryFGColor;
  if (mRefused) g.DrawRect(kRefusedColor, mRECT, nullptr, 2.f);
  const float left = TextLeft(&g, t, mRECT, mEditText);
  const int a = std::min(mState->edit.select_start, mState->edit.select_end);
  const int b = std::max(mState->edit.select_start, mState->edit.select_end);
  auto xAt = [&](int i) {
    float x = left;
    for (int j = 0; j < i && j < static_cast<int>(mEditText.size()); ++j) x += CharWidth(j);
    return x;
  };
  const float top = mRECT.MH() - 0.5f * t.mSize, bottom = mRECT.MH() + 0.5f * t.mSize;
  if (b > a) g.FillRect(IColor(255, 170, 200, 240), IRECT(xAt(a), top, xAt(b), bottom));
  g.DrawText(t, mEditText.c_str(), mRECT);
  const float cx = xAt(mState->edit.cursor);
  g.DrawLine(t.mFGColor, cx, top, cx, bottom);
}

} // namespace iplug::igraphics
