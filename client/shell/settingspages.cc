/*
 * Keeps the tree of settings pages as one flat table, in which a row names its parent by page
 * index. Lookups go through the table row by row, either by index or by title string id. Selecting
 * a page only stores its index in the shared CurrentSettingsPage, and titles are loaded from the
 * string resources when asked for.
 */
#include "client/shell/settingspages.h"

#include "client/res/resstrings.h"

// Columns are index, help id, title id and parent. A parent's row stands before those of its
// children, so one pass from the top can build the tree; the two rows with parent -1 are its
// roots.
const SettingsPageRow SettingsPageTable[kSettingsPageCount] = {
    {kPageRootHost, 168, 3027, -1},
    {kPageConnection, 149, 33108, kPageRootHost},
    {kPageCipherList, 192, 34002, kPageConnection},
    {kPageAuthentication, 3071, 3094, kPageConnection},
    {kPageFirewall, 163, 33114, kPageConnection},
    {kPageKeyboard, 162, 33115, kPageRootHost},
    {kPageKeyboardMaps, 296, 3109, kPageKeyboard},
    {kPageX11, 154, 33111, kPageRootHost},
    {kPageTcpFwdLocal, 156, 33112, kPageX11},
    {kPageTcpFwdRemote, 155, 33113, kPageX11},
    {kPageFileTransferProfileTop, 302, 3159, kPageRootHost},
    {kPageRemoteFavorites, 301, 3158, kPageFileTransferProfileTop},
    {kPageRootGlobal, 161, 3026, -1},
    {kPageTerminal, 247, 20026, kPageRootGlobal},
    {kPageColor, 160, 33110, kPageTerminal},
    {kPageFont, 151, 33109, kPageTerminal},
    {kPagePrinting, 202, 33322, kPageTerminal},
    {kPageFileTransfer, 178, 33118, kPageRootGlobal},
    {kPageFileTransferAdvanced, 259, 61333, kPageFileTransfer},
    {kPageLocalFavorites, 3160, 34192, kPageFileTransfer},
    {kPageTransferMode, 255, 61332, kPageFileTransfer},
    {kPageAppearance, 165, 33116, kPageRootGlobal},
    {kPageSecurity, 190, 33120, kPageRootGlobal},
    {kPageHostKeys, 166, 33117, kPageRootGlobal},
    {kPageKeys, 183, 33119, kPageRootGlobal},
    {kPagePki, 275, 61363, kPageRootGlobal},
    {kPageCertificates, 273, 61360, kPagePki},
    {kPageLdapServers, 282, 61365, kPagePki},
    {kPageEkStatus, 271, 61339, kPageRootGlobal},
    {kPageEkConfiguration, 268, 61336, kPageEkStatus},
    {kPageAgentKeys, 3070, 3157, kPageRootGlobal},
};

int CurrentSettingsPage = 0;

// Compares the stored index instead of using it as a subscript, so -1 or 31 gives null and not a
// read outside the table.
const SettingsPageRow* FindSettingsPageRow(int index) {
  for (const SettingsPageRow& row : SettingsPageTable)
    if (row.index == index) return &row;
  return nullptr;
}

void SelectSettingsPage(int title_id) {
  for (const SettingsPageRow& row : SettingsPageTable)
    if (row.title_id == title_id) {
      // Title id 33118, for example, sets this to 17, the file transfer page. Title ids are unique
      // in the table, so the first match is the only one.
      CurrentSettingsPage = row.index;
      return;
    }
}

std::string GetPageTitle(int index, bool indent) {
  const SettingsPageRow* row = FindSettingsPageRow(index);
  std::string title = row ? LoadResString(row->title_id) : "<Empty>";
  return indent ? "  " + title : title;
}
