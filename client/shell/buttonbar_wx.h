// The frames' button bars (the main toolbar of each frame kind and the
// profiles bar) as toolbar panes of the frame's pane manager.  A bar keeps
// its buttons as BarButton records and builds its tools from them, so the
// buttons a user placed (profile buttons among them) can be stored and
// restored; a drop inserts a button, a click on a profile button opens its
// profile, a profile menu button opens its popup.
#pragma once

#include <wx/aui/auibar.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/barbuttons.h"

class wxMenu;

class CButtonBar : public wxAuiToolBar {
 public:
  CButtonBar(wxWindow* parent, wxWindowID id = wxID_ANY);
  ~CButtonBar() override;

  // The buttons in bar order.
  const std::vector<BarButton>& buttons() const { return buttons_; }
  // Replaces every button and rebuilds the tools.
  void SetButtons(std::vector<BarButton> buttons);
  // The default buttons of this bar; returns true.
  virtual bool ResetToolbar();
  // Inserts a button before `index` (at the end when out of range) as a
  // drop does: the drop rule turns a dropped profile command into a
  // profile button.
  void InsertButtonAt(int index, const BarButton& button);
  void RemoveButtonAt(int index);
  // The button under a point of the bar's client area (the index a drop
  // there inserts before); the number of buttons past the last one.
  int ButtonIndexAt(const wxPoint& client) const;
  // The button the customisation dialog works on (-1: none).
  int selected_button() const { return selected_; }
  void set_selected_button(int index) { selected_ = index; }

  // What a profile menu button opens: the frame makes the popup each time
  // (the caller owns it).
  using PopupMaker = std::function<wxMenu*(const BarButton& button)>;
  void SetPopupMaker(PopupMaker maker) { popup_maker_ = std::move(maker); }

 protected:
  std::vector<BarButton> buttons_;
  int selected_ = -1;
  PopupMaker popup_maker_;
};

// The profiles bar: Quick Connect and the Profiles menu button by default.
class CProfilesBar : public CButtonBar {
 public:
  explicit CProfilesBar(wxWindow* parent, wxWindowID id = wxID_ANY);
  bool ResetToolbar() override;
};
