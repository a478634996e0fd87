// The Printing page's lists, field checks and members, apart from its
// window.
#include "client/settingsdlg/printingpage.h"

#include <errno.h>
#include <stdlib.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"

namespace {

struct ScriptRow {
  int charset;
  unsigned int name_id;
};
// Ascending by character set; the names are strings 20008 to 20025.
const ScriptRow kScripts[] = {
    {0, 20008},   {2, 20009},   {77, 20010},  {128, 20011}, {129, 20012}, {130, 20013},
    {134, 20014}, {136, 20015}, {161, 20016}, {162, 20017}, {163, 20018}, {177, 20019},
    {178, 20020}, {186, 20021}, {204, 20022}, {222, 20023}, {238, 20024}, {255, 20025},
};

bool BeginsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so it never counts as a match.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The table is scanned from the top, and a character set without a row gives an empty name.
std::string ScriptName(int charset) {
  for (const ScriptRow& row : kScripts)
    if (row.charset == charset) return LoadResString(row.name_id);
  return std::string();
}

const std::vector<int>& NamedCharSets() {
  static const std::vector<int> charsets = [] {
    std::vector<int> all;
    for (const ScriptRow& row : kScripts) all.push_back(row.charset);
    return all;
  }();
  return charsets;
}

std::vector<ScriptEntry> BuildScriptList(const std::vector<int>& face_charsets, int wanted,
                                         int* selection) {
  std::vector<ScriptEntry> list;
  *selection = -1;
  // An entry counts as listed when its name begins with the prefix, so equality is not needed.
  auto listed = [&list](const std::string& prefix) {
    for (const ScriptEntry& e : list)
      if (BeginsWith(e.name, prefix)) return true;
    return false;
  };
  const std::string oem = ScriptName(kOemCharSet);
  for (int charset : face_charsets) {
    std::string name = ScriptName(charset);
    // This ends the whole list, not just the one script: for {0, 255, 204} the OEM entry was added
    // in the first pass, so 255 stops the loop and 204 is left out.
    if (!list.empty() && listed(name)) break;  // an empty name matches any entry
    list.push_back({name, charset});
    // The first entry becomes the default selection, and a later match with the wanted set moves
    // it. With {0, 204} and 204 wanted, it goes from 0 to 2, because the OEM entry takes index 1.
    if (charset == wanted || *selection < 0) *selection = static_cast<int>(list.size()) - 1;
    // True only in the first pass, as some entry begins with the OEM name from then on.
    if (!listed(oem)) {
      list.push_back({oem, kOemCharSet});
      if (wanted == kOemCharSet) *selection = static_cast<int>(list.size()) - 1;
    }
  }
  return list;
}

const std::vector<std::string>& ScalableFontSizes() {
  static const std::vector<std::string> sizes = {"7",  "8",  "9",  "10", "11",
                                                 "12", "14", "16", "18", "20"};
  return sizes;
}

int DecimalOrZero(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise turn a
  // good number into 0.
  errno = 0;
  long number = strtol(start, &end, 10);
  // A long can be wider than an int, hence the range test before the cast. Text after the digits
  // is ignored: "12pt" gives 12, "abc" gives 0.
  if (end == start || errno == ERANGE || number < -2147483647L || number > 2147483647L) return 0;
  return static_cast<int>(number);
}

void PrintingPageSettings::Load(const CConfig& store) {
  // Keeps at most 255 bytes of the name.
  face = store.GetCString(setting::kPrinterFontName).substr(0, 255);
  size = std::to_string(store.GetInt(setting::kPrinterFontSize));
  charset = store.GetInt(setting::kPrinterCharSet);
  top = store.GetInt(setting::kPrinterTop);
  bottom = store.GetInt(setting::kPrinterBottom);
  left = store.GetInt(setting::kPrinterLeft);
  right = store.GetInt(setting::kPrinterRight);
  title = store.GetBool(setting::kPrinterTitle);
  date = store.GetBool(setting::kPrinterDate);
  page_number = store.GetBool(setting::kPrinterPageNum);
  // Forgets the script of an earlier confirmation, which Save would otherwise prefer to the
  // current selection.
  chosen_script = -1;
}

void PrintingPageSettings::Save(CConfig* store, int selected_script) const {
  store->SetString(setting::kPrinterFontName, face.c_str());
  // The size is kept as typed text until here, so a field that does not start with a number is
  // stored as 0.
  store->SetInt(setting::kPrinterFontSize, DecimalOrZero(size));
  store->SetInt(setting::kPrinterTop, top);
  store->SetInt(setting::kPrinterBottom, bottom);
  store->SetInt(setting::kPrinterLeft, left);
  store->SetInt(setting::kPrinterRight, right);
  store->SetBool(setting::kPrinterTitle, title);
  store->SetBool(setting::kPrinterDate, date);
  store->SetBool(setting::kPrinterPageNum, page_number);
  int script = chosen_script >= 0 ? chosen_script : selected_script;
  store->SetInt(setting::kPrinterCharSet, script >= 0 ? script : 0);
}
