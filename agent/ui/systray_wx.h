// The agent's icon in the notification area: the locked or unlocked icon
// with its tip, the menu on a right click and Open on a double click.
// While an agent dialog is open modally a click on the icon only raises
// that dialog: no menu opens and no command runs.
//
// Lifetime: made with the hidden frame at start-up, removed at exit
// (RemoveIcon, or the destructor).  GUI thread only.
#pragma once

#include <wx/taskbar.h>

#include <functional>

class wxMenu;

class CSystemTray : public wxTaskBarIcon {
 public:
  // What the icon asks of the program.
  struct Hooks {
    std::function<bool()> is_locked;
    std::function<int()> modal_depth;
    std::function<void()> bring_modal_to_front;
    // Runs a menu command (32771 Open ... 32805 Exit, 57664 About).
    std::function<void(int command)> run_command;
  };

  explicit CSystemTray(Hooks hooks);
  ~CSystemTray() override;

  // Shows the locked (icon 141) or unlocked (icon 128) state with its tip;
  // false when the icon could not be set.
  bool ShowState(bool locked);
  bool locked() const { return locked_; }
  // The tip of a state: the title, " : ", then "Locked" or "Unlocked".
  static wxString TipText(bool locked);
  // Menu 130 with its items enabled for the state now; the caller owns it.
  wxMenu* BuildMenu() const;

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void OnLeftDown(wxTaskBarIconEvent& event);
  void OnLeftDoubleClick(wxTaskBarIconEvent& event);
  void OnMenu(wxCommandEvent& event);
  // True when a modal agent dialog is open: it was raised instead.
  bool RaiseModalInstead();

  Hooks hooks_;
  bool locked_ = true;
};
