// The Settings dialog's 31 page slots.  Each page class registers a
// factory for its slot; a slot nobody filled shows an empty page under
// the slot's real title.
#pragma once

#include <functional>

#include "client/settingsdlg/settingspage_wx.h"

class CConfig;
class wxWindow;

// Makes the page of one slot on (store, owner, index).
using SettingsPageFactory =
    std::function<CSettingsPage*(CConfig* store, wxWindow* owner, int index)>;

// Fills slot `index` (0..30); an empty factory clears it.
void RegisterSettingsPage(int index, SettingsPageFactory factory);
bool IsSettingsPageRegistered(int index);
// Fills slot `index` with pages of class Page made on (store, owner, index).
template <class Page>
void RegisterSettingsPageClass(int index) {
  RegisterSettingsPage(index, [](CConfig* store, wxWindow* owner, int slot) -> CSettingsPage* {
    return new Page(store, owner, slot);
  });
}
// The page of a slot: the registered page, else a CPageEmpty.
CSettingsPage* MakeSettingsPage(int index, CConfig* store, wxWindow* owner);

// The placeholder page: no caption, no settings.
class CPageEmpty : public CSettingsPage {
 public:
  static const int kTemplate = 152;
  CPageEmpty();
  CPageEmpty(CConfig* store, wxWindow* owner, int index);

 protected:
  void CreateControls() override;

  wxDECLARE_DYNAMIC_CLASS(CPageEmpty);
};

// Registers every page class this program has, the Settings command and
// the message-answer hooks; tarnwick calls it once at start-up.
void InstallSettingsDialog();
// The parts of it, one per group of pages (each defined beside its pages).
void RegisterBuiltInSettingsPages();
void RegisterProfilePages();        // 0 root, 1 connection, 4 firewall, 7 X11
void RegisterCipherListPage();      // 2
void RegisterAuthenticationPage();  // 3
void RegisterKeyboardPages();       // 5, 6
void RegisterTunnelPages();         // 8, 9
void RegisterFileTransferPages();   // 10, 11, 17, 18, 19, 20
void RegisterGlobalPages();         // 12 root, 21 appearance, 22 security
void RegisterTerminalPage();        // 13
void RegisterColorPage();           // 14
void RegisterFontPage();            // 15
void RegisterPrintingPage();        // 16
void RegisterKeyPages();            // 23 host keys, 24 user keys
void RegisterEkPages();             // 28 token status, 29 configuration, 30 agent keys
void RegisterCertificatePages();    // 25 PKI, 26 certificates, 27 LDAP servers
// The older user certificates page: creatable by name only.
void RegisterUserCertificatesPage();
// The Profiles dialog as the Edit Profiles command's dialog.
void InstallProfilesDialog();
// The Settings command's dialog factory (beside CDlgSettings).
void InstallSettingsCommand();
// FindMessageAnswer / RememberMessageAnswer as the message dialog's hooks
// (beside the messages page).
void InstallMessageAnswers();
