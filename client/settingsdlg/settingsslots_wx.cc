/*
 * Holds one table of page factories, filled by the registration functions and read when a page is
 * built. Registration has to run before a page is asked for, because a slot still empty at that
 * moment yields the placeholder page instead. InstallSettingsDialog is the entry point that fills
 * the slots and hooks up the dialogs around them.
 */
#include "client/settingsdlg/settingsslots_wx.h"

#include <wx/stattext.h>

#include <array>

#include "client/shell/settingspages.h"

namespace {

// The table is built on the first call, so a registration made during static initialisation also
// finds it ready.
std::array<SettingsPageFactory, kSettingsPageCount>& Slots() {
  static std::array<SettingsPageFactory, kSettingsPageCount> slots;
  return slots;
}

}  // namespace

void RegisterSettingsPage(int index, SettingsPageFactory factory) {
  // An index outside the table is dropped silently, and a second registration for a slot replaces
  // the first.
  if (index >= 0 && index < kSettingsPageCount) Slots()[index] = std::move(factory);
}

bool IsSettingsPageRegistered(int index) {
  return index >= 0 && index < kSettingsPageCount && Slots()[index] != nullptr;
}

CSettingsPage* MakeSettingsPage(int index, CConfig* store, wxWindow* owner) {
  // A factory that returns null also falls through to the placeholder, so callers get a page
  // either way.
  if (IsSettingsPageRegistered(index))
    if (CSettingsPage* page = Slots()[index](store, owner, index)) return page;
  return new CPageEmpty(store, owner, index);
}

wxIMPLEMENT_DYNAMIC_CLASS(CPageEmpty, CSettingsPage);

CPageEmpty::CPageEmpty() : CSettingsPage(kTemplate) {}
CPageEmpty::CPageEmpty(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageEmpty::CreateControls() {
  auto* text = new wxStaticText(this, wxID_ANY, "Empty");
  text->Hide();
}

void RegisterBuiltInSettingsPages() {
  RegisterProfilePages();
  RegisterCipherListPage();
  RegisterAuthenticationPage();
  RegisterKeyboardPages();
  RegisterTunnelPages();
  RegisterFileTransferPages();
  RegisterGlobalPages();
  RegisterTerminalPage();
  RegisterColorPage();
  RegisterFontPage();
  RegisterPrintingPage();
  RegisterKeyPages();
  RegisterEkPages();
  RegisterCertificatePages();
  RegisterUserCertificatesPage();
}

void InstallSettingsDialog() {
  RegisterBuiltInSettingsPages();
  InstallSettingsCommand();
  InstallMessageAnswers();
  InstallProfilesDialog();
}
