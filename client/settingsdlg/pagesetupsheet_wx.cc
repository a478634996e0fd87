// The Page Setup sheet.
#include "client/settingsdlg/pagesetupsheet_wx.h"

#include <wx/bookctrl.h>
#include <wx/button.h>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settingsdlg/pageprinting_wx.h"
#include "wxcommon/messagebox.h"

CPageSetupSheet::CPageSetupSheet(wxWindow* parent) {
  Create(parent, wxID_ANY, wxString::FromUTF8(LoadResString(kStrPageSetupCaption)));
  CreateButtons(wxOK | wxCANCEL);
  page_ = new CPagePrinting;
  page_->CreatePage(GetBookCtrl());
  GetBookCtrl()->AddPage(page_, wxString::FromUTF8(LoadResString(kStrPagePrintingTitle)), true);
  LayoutDialog();
  Bind(wxEVT_BUTTON, &CPageSetupSheet::OnOk, this, wxID_OK);
}

void CPageSetupSheet::OnOk(wxCommandEvent&) {
  // The page is left (its controls taken in, refused while a margin is
  // wrong) and then confirmed.
  if (!page_->UpdateData(true)) return;
  page_->OnConfirm();
  EndModal(wxID_OK);
}

bool RunPageSetupSheet(wxWindow* parent) {
  PrintingPageSettings confirmed;
  bool ok = false;
  {
    CPageSetupSheet sheet(parent);
    wxWindow* previous_owner = SetMessageBoxOwner(&sheet);
    ok = sheet.ShowModal() == wxID_OK;
    SetMessageBoxOwner(previous_owner);
    if (ok) confirmed = sheet.GetPage()->GetMembers();
  }
  // Saved after the sheet's window is gone, from the members it kept.
  if (ok && GetGlobalSettings()) confirmed.Save(GetGlobalSettings(), -1);
  return ok;
}
