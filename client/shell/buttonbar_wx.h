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

// The user images of the bars' own buttons (kUserImageProfileFolder,
// kUserImageProfile, kUserImageQuickConnect), 16 x 15 pixels, our own art.
wxBitmap BarUserImage(int index);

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

  // The tool id of button `index`: the wx id of its command for a command
  // button, an id of the bar's own for profile and profile menu buttons
  // (several of them share command 193 or -1); wxID_NONE for a separator
  // or an index out of range.
  int ToolIdAt(int index) const;
  // The index of the button whose tool has the id; -1 for none.
  int ButtonIndexOfTool(int tool_id) const;

  // What a profile menu button opens: the frame makes the popup each time
  // (the caller owns it).
  using PopupMaker = std::function<wxMenu*(const BarButton& button)>;
  void SetPopupMaker(PopupMaker maker) { popup_maker_ = std::move(maker); }
  // How a popup is shown at a point of the bar (tests record it instead of
  // tracking the menu).
  using MenuShower = std::function<void(wxWindow* owner, wxMenu* menu, const wxPoint& client)>;
  void SetMenuShower(MenuShower shower) { menu_shower_ = std::move(shower); }
  // What a right-click on the bar does (the frame shows its bars' menu).
  using ContextHandler = std::function<void(CButtonBar* bar, const wxPoint& client)>;
  void SetContextHandler(ContextHandler handler) { context_handler_ = std::move(handler); }
  // What a click on a profile button does with its profile path: the
  // application's OpenProfile unless set.
  using ProfileOpener = std::function<void(const std::string& path)>;
  void SetProfileOpener(ProfileOpener opener) { profile_opener_ = std::move(opener); }
  void ShowMenu(wxMenu* menu, const wxPoint& client);

  // A click on the tool, as the bar's own click sends it.
  void OnLeftClick(int tool_id, bool toggle_down);
  // The tools' states come from the frame's command rules on every update,
  // not only on idle updates.
  void UpdateWindowUI(long flags = wxUPDATE_UI_NONE) override;

  // The pointer over tool `tool_id` (-1: none): its prompt in the frame's
  // status bar, as the frame's menu items show theirs.
  void OnMouseEnter(int tool_id);

 protected:
  // Makes the tools from buttons_ again and lays the bar out.
  void Rebuild();

  std::vector<BarButton> buttons_;
  int selected_ = -1;
  PopupMaker popup_maker_;

 private:
  void OnToolClick(wxCommandEvent& event);
  void OnOwnToolUpdate(wxUpdateUIEvent& event);
  void OnToolRightClick(wxAuiToolBarEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnLeave(wxMouseEvent& event);

  MenuShower menu_shower_;
  ContextHandler context_handler_;
  ProfileOpener profile_opener_;
  int hover_tool_ = -1;
};

// The profiles bar: Quick Connect and the Profiles menu button by default.
class CProfilesBar : public CButtonBar {
 public:
  explicit CProfilesBar(wxWindow* parent, wxWindowID id = wxID_ANY);
  bool ResetToolbar() override;
};
