// The popup of a frame's status-bar pane as a user opens it: a right click
// at the pane's middle; the items are read with their update handlers run,
// and one command may be chosen from it.
#pragma once

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <string>
#include <vector>

#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"

namespace kvtest {

struct PopupItem {
  int command;
  bool enabled;
};

// Right-clicks pane `pane` of the bar and gives the popup's items in order;
// `choose` (a command, or 0) is chosen when it is enabled.
inline std::vector<PopupItem> RightClickPane(wxStatusBar* status_bar, int pane, int choose = 0) {
  auto* bar = dynamic_cast<CIconStatusBar*>(status_bar);
  std::vector<PopupItem> items;
  if (!bar) {
    ADD_FAILURE() << "no icon status bar";
    return items;
  }
  bar->SetMenuShower([&](wxWindow* owner, wxMenu* menu, const wxPoint&) {
    menu->UpdateUI(owner->GetEventHandler());
    for (wxMenuItem* item : menu->GetMenuItems()) {
      if (item->IsSeparator()) continue;
      int command = CommandFromWxId(item->GetId());
      items.push_back({command, item->IsEnabled()});
      if (command == choose && item->IsEnabled()) {
        wxCommandEvent chosen(wxEVT_MENU, item->GetId());
        chosen.SetEventObject(menu);
        owner->GetEventHandler()->ProcessEvent(chosen);
      }
    }
  });
  wxRect rect;
  EXPECT_TRUE(bar->GetFieldRect(pane, rect));
  wxPoint centre = bar->ClientToScreen(rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2));
  EXPECT_TRUE(bar->RightClickAt(centre));
  bar->SetMenuShower(nullptr);
  return items;
}

// The items as "command on|off " texts in order.
inline std::string PopupStates(const std::vector<PopupItem>& items) {
  std::string text;
  for (const PopupItem& item : items)
    text += std::to_string(item.command) + (item.enabled ? " on " : " off ");
  return text;
}

}  // namespace kvtest
