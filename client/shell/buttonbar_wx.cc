#include "client/shell/buttonbar_wx.h"

#include <wx/menu.h>

CButtonBar::CButtonBar(wxWindow* parent, wxWindowID id) : wxAuiToolBar(parent, id) {}

CButtonBar::~CButtonBar() = default;

void CButtonBar::SetButtons(std::vector<BarButton> buttons) { buttons_ = std::move(buttons); }

bool CButtonBar::ResetToolbar() { return true; }

void CButtonBar::InsertButtonAt(int index, const BarButton& button) {
  (void)index, (void)button;
}

void CButtonBar::RemoveButtonAt(int index) { (void)index; }

int CButtonBar::ButtonIndexAt(const wxPoint& client) const {
  (void)client;
  return static_cast<int>(buttons_.size());
}

CProfilesBar::CProfilesBar(wxWindow* parent, wxWindowID id) : CButtonBar(parent, id) {}

bool CProfilesBar::ResetToolbar() { return true; }
