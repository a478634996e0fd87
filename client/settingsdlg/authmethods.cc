/*
 * Converts between stored digit texts, list rows and menu commands through one fixed table, which
 * each lookup scans from the top. A row carries nothing but its display name, so turning rows back
 * into digits relies on the string resources giving the same texts as when the rows were made.
 */
#include "client/settingsdlg/authmethods.h"

#include <algorithm>

#include "client/res/resstrings.h"

const std::vector<PubKeyMethod>& PubKeyMethods() {
  static const std::vector<PubKeyMethod> methods = {
      {0, 3087, 3044},   // Agent Keys
      {1, 3092, 3040},   // User Keys
      {2, 3091, 3045},   // Agent Certificates
      {3, 3088, 3041},   // User Certificates
      {4, 3089, 3042},   // PKCS #11 Keys
      {5, 3090, 3043},   // PKCS #11 Certificates
      {6, 3093, 34179},  // System-Provided Certificates
  };
  return methods;
}

std::string PubKeyMethodDisplayName(int digit) {
  for (const PubKeyMethod& m : PubKeyMethods())
    if (m.digit == digit) return LoadResString(m.display_id);
  return std::string();
}

const PubKeyMethod* PubKeyMethodByCommand(int command) {
  for (const PubKeyMethod& m : PubKeyMethods())
    if (static_cast<int>(m.add_command) == command) return &m;
  return nullptr;
}

std::vector<std::string> PubKeyMethodRows(const std::string& digits) {
  std::vector<std::string> rows;
  for (char c : digits) {
    // With distinct, non-empty names, "0x1y" gives three rows: the name of 0, one empty row for
    // "x", the name of 1; "y" finds the empty row already listed.
    std::string shown = c >= '0' && c <= '9' ? PubKeyMethodDisplayName(c - '0') : std::string();
    if (std::find(rows.begin(), rows.end(), shown) == rows.end()) rows.push_back(shown);
  }
  return rows;
}

std::string PubKeyMethodsText(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows)
    for (const PubKeyMethod& m : PubKeyMethods())
      if (!row.empty() && row == LoadResString(m.display_id)) {
        text += static_cast<char>('0' + m.digit);
        // A row adds one digit at most, the first source with that name.
        break;
      }
  return text;
}
