// The ordered list editor in which the user arranges authentication
// methods, public-key methods or ciphers: one full-width column without a
// header, rows never renamed in place, and a button row whose New button
// opens a menu of the methods that can be added.  The owner handles the
// menu's commands (their wx ids come from CommandToWxId) and adds the
// chosen method with AddMethod.
#pragma once

#include <wx/panel.h>

#include <string>
#include <vector>

class wxBitmapButton;
class wxListCtrl;
class wxListEvent;
class wxMenu;

class CMethodListBox : public wxPanel {
 public:
  // The standard buttons.
  enum { kButtonNew = 1, kButtonDelete = 2, kButtonUp = 4, kButtonDown = 8 };
  // Which menu New opens.
  enum { kMenuAuthMethods = 0, kMenuCiphers = 1, kMenuPubkeyMethods = 2 };

  CMethodListBox(wxWindow* parent, wxWindowID id);

  // Shows the buttons of the mask (kButton* bits).
  void SetStandardButtons(unsigned mask);
  // Appends name as the last row unless a row has this text already; the
  // list is marked modified when it appends.
  void AddMethod(const std::string& name);
  std::vector<std::string> GetRows() const;
  void SetRows(const std::vector<std::string>& rows);

  void EnableCheckBoxes();
  void SetCanRemove(bool flag) { can_remove_ = flag; }
  void SetNewShowsMenu(bool flag) { new_shows_menu_ = flag; }
  void SetCheck(int row, bool state);
  bool GetCheck(int row) const;
  wxListCtrl* GetListCtrl() const { return list_; }
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // The menu New opens; the caller owns it.  Public for the owner's tests.
  wxMenu* CreateAddMenu() const;

  int menu_kind = kMenuAuthMethods;

  // The button handlers (also reachable from tests).
  void CreateNewItem();
  void RemoveSelected();
  void MoveSelected(int delta);

 private:
  void OnActivated(wxListEvent& event);
  void OnBeginEdit(wxListEvent& event);
  void OnSize(wxSizeEvent& event);
  int Selected() const;
  void InsertRow(int row, const std::string& text, bool checked);

  wxListCtrl* list_ = nullptr;
  wxBitmapButton* buttons_[4] = {};
  bool check_boxes_ = false;
  bool saved_check_ = false;
  bool can_remove_ = true;
  bool new_shows_menu_ = true;
  bool modified_ = false;
};
