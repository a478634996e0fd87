// What the Printing settings page and its font controls do apart from their
// windows: the script names by character-set number, the script list a
// face offers, the sizes of a scalable face, and the page's members with
// their load from and save into a settings store.
#pragma once

#include <string>
#include <vector>

class CConfig;

// String ids of the page's own texts (strings_term_pagesetup.txt).
enum : unsigned int {
  kStrPageSetupCaption = 61229,  // the Page Setup sheet
  kStrPagePrintingTitle = 33322,
  kStrPrinterFontGroup = 35342,
  kStrPrinterFontHelp = 35343,
  kStrFontNameLabel = 35344,
  kStrFontSizeLabel = 35345,
  kStrScriptLabel = 35346,
  kStrMarginsGroup = 35347,
  kStrMarginTopLabel = 35348,
  kStrMarginBottomLabel = 35349,
  kStrMarginLeftLabel = 35350,
  kStrMarginRightLabel = 35351,
  kStrHeaderFooterGroup = 35352,
  kStrTitleCheck = 35353,
  kStrDateCheck = 35354,
  kStrPageNumberCheck = 35355,
};

// The character set of the OEM/DOS script, offered by every face.
const int kOemCharSet = 255;

// The name of a script ("Western", "OEM/DOS" ...), empty for a character
// set the table does not name.
std::string ScriptName(int charset);
// Every named character set, in ascending order.
const std::vector<int>& NamedCharSets();

// One entry of a script list: its name and character set.
struct ScriptEntry {
  std::string name;
  int charset;
};
// The script list of a face whose character sets are `face_charsets` (in
// the order the face reports them): the face's first script, then
// "OEM/DOS", then its further scripts up to the first whose name begins an
// entry already listed.  *selection: the entry of `wanted`, else the first
// entry; -1 for an empty list.
std::vector<ScriptEntry> BuildScriptList(const std::vector<int>& face_charsets, int wanted,
                                         int* selection);

// The size list of a scalable face: "7" to "12", "14" ... "20".
const std::vector<std::string>& ScalableFontSizes();

// A text read as a decimal number; 0 when it is none.
int DecimalOrZero(const std::string& text);

// The members of the Printing page: what the page shows and what it saves.
struct PrintingPageSettings {
  static const int kMarginMin = 0, kMarginMax = 100;

  std::string face;  // the face field's text
  std::string size;  // the size field's text
  int top = 10, bottom = 10, left = 10, right = 10;
  bool title = true, date = true, page_number = true;
  int charset = 0;         // CharSet as loaded (the wanted script)
  int chosen_script = -1;  // taken when the page is confirmed; -1 until then

  // Reads the Printing settings of `store`.
  void Load(const CConfig& store);
  // Writes every setting into `store`; the script is the one taken on
  // confirmation, else `selected_script` (0 when none is selected: -1).
  void Save(CConfig* store, int selected_script) const;
};
