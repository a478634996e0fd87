/*
 * Shows the conversion prompt and connects RunKeyConversionOffer to the settings and the user's
 * key functions. OfferKeyConversion opens one user object, wraps each operation in a callback,
 * runs the offer and frees the object at the end. The dialog only turns a button or a close into
 * an answer code; what follows from it is decided in RunKeyConversionOffer.
 */
#include "client/shell/convertkeys_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "client/session/sshuserkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/sshuser.h"
#include "wxcommon/messagedlg_wx.h"
#include "wxcommon/msgbox_compat.h"

namespace {

const char* const kTexts[] = {
    "This version of Kelvarin SSH Client stores private keys in PKCS#8-based format.",
    "The old key format, used in the versions earlier than 5.4, is based on MD5 hash "
    "function, which is not FIPS-approved and can not be used in the FIPS mode of operation.",
    "Converting the keys asks for all the passphrases that protect them. If you have "
    "forgotten a passphrase, you can pass that key over with Skip in the Enter Passphrase "
    "dialog box.",
    "You can also use velkeygen2 command-line tool to convert keys.",
};
const char kQuestion[] =
    "Some of your keys are not converted yet to the new format. Do you want to proceed with "
    "converting?";

// In density-independent pixels; FromDIP turns it into the window's own units before each Wrap.
constexpr int kWrapWidth = 420;

}  // namespace

CDlgConvertKeys::CDlgConvertKeys(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Convert private keys to PKCS#8 format", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "kvConvertKeys") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  for (const char* text : kTexts) {
    auto* label = new wxStaticText(this, wxID_ANY, text);
    label->Wrap(FromDIP(kWrapWidth));
    top->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  }
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 10);
  auto* question = new wxStaticText(this, wxID_ANY, kQuestion);
  question->Wrap(FromDIP(kWrapWidth));
  top->Add(question, 0, wxLEFT | wxRIGHT, 10);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* yes = new wxButton(this, kIdYes, "&Yes");
  row->Add(yes, 0, wxALL, 4);
  row->Add(new wxButton(this, kIdLater, "No, &Later"), 0, wxALL, 4);
  row->Add(new wxButton(this, kIdNever, "No, &Don't ask again"), 0, wxALL, 4);
  top->Add(row, 0, wxALIGN_CENTER | wxALL, 6);
  yes->SetDefault();
  yes->SetFocus();
  SetSizerAndFit(top);
  CentreOnScreen();

  // The button ids differ from the answers, so each button is mapped here to the code
  // RunKeyConversionOffer switches on.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(IDOK); }, kIdYes);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(kConvertKeysLater); }, kIdLater);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(IDCANCEL); }, kIdNever);
  // Closing the prompt is "No, Don't ask again".
  RouteEscapeAndCloseTo(this, [this] { Answer(IDCANCEL); });
}

int CDlgConvertKeys::ShowModal() { return wxDialog::ShowModal(); }

void CDlgConvertKeys::Answer(int answer) {
  // EndModal is valid only while ShowModal runs; outside it the call does nothing.
  if (IsModal()) EndModal(answer);
}

KeyConversionOutcome OfferKeyConversion(std::function<int()> ask) {
  SshUser user = ssh_user_initialize(nullptr, true);
  KeyConversionOps ops;
  ops.fips_mode = [] {
    // With no settings, FIPS mode counts as off.
    CConfigStorage* settings = GetSettings();
    return settings && settings->GetBool(setting::kFIPSMode);
  };
  ops.nothing_to_convert = [] { return ssh_user_keys_need_pkcs8(); };
  ops.ask = ask ? std::move(ask) : [] {
    // The dialog lives on the stack only until its answer is returned.
    CDlgConvertKeys dialog(nullptr);
    return dialog.ShowModal();
  };
  // The lambda holds a copy of the handle. With no user it returns false, so a Yes ends as
  // kIncomplete and nothing is marked.
  ops.convert = [user] { return user && ssh_user_keys_convert_pkcs8(user, nullptr); };
  ops.mark_converted = [] { ssh_user_keys_mark_converted(); };
  KeyConversionOutcome outcome = RunKeyConversionOffer(ops);
  // Freed only after the offer has run, since convert still uses it.
  if (user) ssh_user_free(user, false);
  return outcome;
}
