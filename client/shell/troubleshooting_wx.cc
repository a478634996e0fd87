// The Troubleshooting dialog window.
#include "client/shell/troubleshooting_wx.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <cstdio>

#include "client/shell/debuglog.h"
#include "client/shell/troubleshooting.h"
#include "wxcommon/hyperlink_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned { kStrClipboardFailed = 33130 };

constexpr char kExplanation[] =
    "The program has gathered the following data during its operation. If you have "
    "encountered a malfunction or a bug in the program, please explain the problem and "
    "include the data below in your report to our technical support.";

}  // namespace

// While the dialog exists it is the owner of message boxes; the owner before it is kept in
// previous_box_owner_. The report is stored as bytes too, since the copy button converts it afresh
// instead of reading the text control.
CDlgTroubleshooting::CDlgTroubleshooting(wxWindow* parent, const std::string& report,
                                         const std::string& caption)
    : wxDialog(parent, wxID_ANY, "Troubleshooting", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      report_(report),
      previous_box_owner_(SetMessageBoxOwner(this)) {
  if (!caption.empty()) SetTitle(WxTextFromBytes(caption));
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* explanation = new wxStaticText(this, wxID_ANY, kExplanation);
  // Wrapped before the sizer measures it, so that the dialog's height allows for the extra lines.
  explanation->Wrap(FromDIP(560));
  top->Add(explanation, 0, wxALL, 8);
  // The only row with proportion 1: it takes the extra height when the dialog is enlarged.
  top->Add(new wxTextCtrl(this, kIdTroubleshootingReport, WxTextFromBytes(report),
                          wxDefaultPosition, FromDIP(wxSize(560, 320)),
                          wxTE_MULTILINE | wxTE_READONLY),
           1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  auto* link_row = new wxBoxSizer(wxHORIZONTAL);
  link_row->Add(new wxStaticText(this, wxID_ANY, "Report to Kelvarin technical support at:"), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  link_row->Add(new CHyperLink(this, kIdTroubleshootingLink, kSupportWebAddress,
                               kSupportWebAddress),
                0, wxALIGN_CENTER_VERTICAL);
  top->Add(link_row, 0, wxALL, 8);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kIdTroubleshootingCopy, "&Copy to Clipboard"), 0, wxRIGHT, 6);
  // With wxID_CANCEL the standard dialog handling closes the window, for this button and for
  // Escape, so no handler is bound.
  buttons->Add(new wxButton(this, wxID_CANCEL, "Close"));
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(top);
  // Centring needs the final size, so it follows SetSizerAndFit.
  CentreOnParent();
  Bind(wxEVT_BUTTON, &CDlgTroubleshooting::OnCopy, this, kIdTroubleshootingCopy);
}

// Puts the former owner back, so that no message box is given a destroyed dialog as its owner.
// Nested dialogs must therefore be destroyed in the reverse order of their creation.
CDlgTroubleshooting::~CDlgTroubleshooting() { SetMessageBoxOwner(previous_box_owner_); }

bool CDlgTroubleshooting::CopyReportToClipboard() {
  // Opens the clipboard and closes it again on every way out of the function. If it cannot be
  // opened, the result is false with no message.
  wxClipboardLocker locker;
  if (!locker) return false;
  // The clipboard takes over the new data object, so it must not be deleted here.
  if (!wxTheClipboard->SetData(new wxTextDataObject(WxTextFromBytes(report_)))) {
    ShowMessageBoxById(kStrClipboardFailed, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    return false;
  }
  // Asks for the text to stay on the clipboard after the program ends.
  wxTheClipboard->Flush();
  return true;
}

void CDlgTroubleshooting::OnCopy(wxCommandEvent&) { CopyReportToClipboard(); }

void ShowTroubleshootingReport(bool fatal, const std::string& cause) {
  TroubleshootingReport report = GatherTroubleshootingReport(fatal, cause);
  // Lives on the stack: ShowModal returns when the user closes it, and the destructor then
  // restores the message box owner.
  CDlgTroubleshooting dialog(nullptr, report.text, report.caption);
  dialog.ShowModal();
}

void InstallFatalTroubleshootingReport() {
  SetFatalReportHandler([](const std::string& cause) {
    // Windows may be used only on the main thread and with an application object. Otherwise the
    // same report goes to stderr, without its caption.
    if (wxTheApp && wxThread::IsMain()) {
      ShowTroubleshootingReport(true, cause);
      return;
    }
    std::string text = GatherTroubleshootingReport(true, cause).text;
    std::fputs(text.c_str(), stderr);
  });
}
