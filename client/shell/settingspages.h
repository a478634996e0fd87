// The Settings dialog's page table: the 31 pages with their help ids, title
// string ids and places in the tree, and the page the dialog opens on.
// Windows below the dialog (the status bar, the file-transfer window's
// favourites commands, the provider and agent menus) choose that page by
// its title before they run the Settings command.
#pragma once

#include <string>

struct SettingsPageRow {
  int index;
  int help_id;   // 0: no help topic
  int title_id;  // string id of the page's title
  int parent;    // index of the parent page, -1 at the root
};

// The page indexes, in table order.
enum SettingsPageIndex : int {
  kPageRootHost = 0,
  kPageConnection = 1,
  kPageCipherList = 2,
  kPageAuthentication = 3,
  kPageFirewall = 4,
  kPageKeyboard = 5,
  kPageKeyboardMaps = 6,
  kPageX11 = 7,
  kPageTcpFwdLocal = 8,
  kPageTcpFwdRemote = 9,
  kPageFileTransferProfileTop = 10,
  kPageRemoteFavorites = 11,
  kPageRootGlobal = 12,
  kPageTerminal = 13,
  kPageColor = 14,
  kPageFont = 15,
  kPagePrinting = 16,
  kPageFileTransfer = 17,
  kPageFileTransferAdvanced = 18,
  kPageLocalFavorites = 19,
  kPageTransferMode = 20,
  kPageAppearance = 21,
  kPageSecurity = 22,
  kPageHostKeys = 23,
  kPageKeys = 24,
  kPagePki = 25,
  kPageCertificates = 26,
  kPageLdapServers = 27,
  kPageEkStatus = 28,
  kPageEkConfiguration = 29,
  kPageAgentKeys = 30,
  kSettingsPageCount = 31,
};

// The 31 rows in index order.
extern const SettingsPageRow SettingsPageTable[kSettingsPageCount];

// The row of a page index, or null.
const SettingsPageRow* FindSettingsPageRow(int index);

// The page shown last; the next Settings dialog opens on it.  Starts at 0
// and lives as long as the process.
extern int CurrentSettingsPage;

// Makes the page whose title has this string id the one the dialog opens
// on; an id no page has leaves it unchanged.
void SelectSettingsPage(int title_id);

// The title of the page with this index, after two blanks when `indent`;
// "<Empty>" for an index no row has.
std::string GetPageTitle(int index, bool indent);
