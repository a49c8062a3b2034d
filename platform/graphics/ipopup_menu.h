#pragma once
// A popup menu record: items with texts, flags and submenus. The editor draws it in its own
// window (IPopupMenuControl) and reports the menu in which an item was chosen.
#include <memory>
#include <string>
#include <vector>

namespace iplug::igraphics {

class IPopupMenu {
public:
  class Item {
  public:
    enum Flags { kNoFlags = 0, kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

    Item(const char* text, int flags = kNoFlags, int tag = -1) : mText(text ? text : ""), mFlags(flags), mTag(tag) {}
    Item(const char* text, IPopupMenu* submenu) : mText(text ? text : ""), mSubmenu(submenu) {}

    const std::string& GetText() const { return mText; }
    void SetText(const char* text) { mText = text ? text : ""; }
    int GetFlags() const { return mFlags; }
    bool GetEnabled() const { return (mFlags & kDisabled) == 0; }
    bool GetChecked() const { return (mFlags & kChecked) != 0; }
    bool GetIsTitle() const { return (mFlags & kTitle) != 0; }
    bool GetIsSeparator() const { return (mFlags & kSeparator) != 0; }
    void SetEnabled(bool on) { SetFlag(kDisabled, !on); }
    void SetChecked(bool on) { SetFlag(kChecked, on); }
    void SetTitle(bool on) { SetFlag(kTitle, on); }
    int GetTag() const { return mTag; }
    void SetTag(int tag) { mTag = tag; }
    IPopupMenu* GetSubmenu() const { return mSubmenu.get(); }
    void SetSubmenu(IPopupMenu* submenu) { mSubmenu.reset(submenu); }
    // Separators, titles and disabled items cannot be chosen.
    bool GetChoosable() const { return GetEnabled() && !GetIsSeparator() && !GetIsTitle(); }

  private:
    void SetFlag(int flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }
    std::string mText;
    int mFlags = kNoFlags;
    int mTag = -1;
    std::unique_ptr<IPopupMenu> mSubmenu; // owned
  };

  explicit IPopupMenu(const char* rootTitle = "") : mRootTitle(rootTitle ? rootTitle : "") {}
  IPopupMenu(const IPopupMenu&) = delete;
  IPopupMenu& operator=(const IPopupMenu&) = delete;

  int NItems() const { return static_cast<int>(mItems.size()); }
  Item* GetItem(int idx) { return idx >= 0 && idx < NItems() ? mItems[static_cast<size_t>(idx)].get() : nullptr; }
  const Item* GetItem(int idx) const { return idx >= 0 && idx < NItems() ? mItems[static_cast<size_t>(idx)].get() : nullptr; }
  const char* GetItemText(int idx) const { return GetItem(idx) ? GetItem(idx)->GetText().c_str() : ""; }

  // Adds an item (index -1 appends); the menu owns it. Returns the item.
  Item* AddItem(Item* item, int index = -1) {
    std::unique_ptr<Item> owned(item);
    if (index < 0 || index >= NItems()) {
      mItems.push_back(std::move(owned));
      return mItems.back().get();
    }
    mItems.insert(mItems.begin() + index, std::move(owned));
    return mItems[static_cast<size_t>(index)].get();
  }
  Item* AddItem(const char* text, int index = -1, int itemFlags = Item::kNoFlags) {
    return AddItem(new Item(text, itemFlags), index);
  }
  // Adds a submenu under the text; the menu owns the submenu.
  Item* AddItem(const char* text, IPopupMenu* submenu, int index = -1) { return AddItem(new Item(text, submenu), index); }
  Item* AddSeparator(int index = -1) { return AddItem(new Item("", Item::kSeparator), index); }

  void CheckItem(int idx, bool on) {
    if (Item* item = GetItem(idx)) item->SetChecked(on);
  }
  void CheckItemAlone(int idx) {
    for (int i = 0; i < NItems(); ++i) CheckItem(i, i == idx);
  }
  void Clear() {
    mItems.clear();
    mChosenItemIdx = -1;
  }

  // The item chosen in this menu by the last opening, or -1.
  int GetChosenItemIdx() const { return mChosenItemIdx; }
  void SetChosenItemIdx(int idx) { mChosenItemIdx = idx; }
  const Item* GetChosenItem() const { return GetItem(mChosenItemIdx); }

  const std::string& GetRootTitle() const { return mRootTitle; }
  int GetTag() const { return mTag; }
  void SetTag(int tag) { mTag = tag; }

private:
  std::string mRootTitle;
  std::vector<std::unique_ptr<Item>> mItems;
  int mChosenItemIdx = -1;
  int mTag = -1;
};

} // namespace iplug::igraphics
