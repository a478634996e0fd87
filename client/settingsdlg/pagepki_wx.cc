// The PKI page: its texts.
#include "client/settingsdlg/pagepki_wx.h"

#include <wx/sizer.h>

#include "client/settingsdlg/keypages_wx.h"

namespace {

// The six paragraphs, in order.
constexpr unsigned int kStrFirstText = 37450;
// The string ids must stay consecutive, because CreateControls counts up from the first: i runs
// from 0 to 5 and gives 37450 to 37455.
constexpr unsigned int kTextCount = 6;

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPagePKI, CSettingsPage);

CPagePKI::CPagePKI() : CSettingsPage(kTemplate) {}
CPagePKI::CPagePKI(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPagePKI::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  for (unsigned int i = 0; i < kTextCount; ++i) AddKeyPageText(column, this, kStrFirstText + i);
  // The outer sizer only adds the margin around the column of paragraphs.
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(8));
  SetSizer(outer);
}

bool CPagePKI::OnInitDialog() {
  SetLoaded();
  return CSettingsPage::OnInitDialog();
}
