// The toolkit's stock labels of the message-box buttons.
#include <wx/defs.h>
#include <wx/stockitem.h>

#include "wxcommon/msgbox_compat.h"
#include "wxcommon/texts.h"

std::string StockButtonLabel(int answer) {
  struct Stock {
    int answer;
    int wx_id;
    long flags;
    const char* own;  // where the toolkit has no label for the button
  };
  static const Stock kStock[] = {
      {IDOK, wxID_OK, wxSTOCK_NOFLAGS, "OK"},
      {IDCANCEL, wxID_CANCEL, wxSTOCK_NOFLAGS, "Cancel"},
      {IDABORT, wxID_ABORT, wxSTOCK_WITH_MNEMONIC, "&Abort"},
      {IDRETRY, wxID_RETRY, wxSTOCK_WITH_MNEMONIC, "&Retry"},
      {IDIGNORE, wxID_IGNORE, wxSTOCK_WITH_MNEMONIC, "&Ignore"},
      {IDYES, wxID_YES, wxSTOCK_WITH_MNEMONIC, "&Yes"},
      {IDNO, wxID_NO, wxSTOCK_WITH_MNEMONIC, "&No"},
      {IDHELP, wxID_HELP, wxSTOCK_NOFLAGS, "Help"},
  };
  for (const Stock& stock : kStock) {
    if (stock.answer != answer) continue;
    // (Asking for a label the toolkit does not have is an assertion.)
    if (!wxIsStockID(stock.wx_id)) return stock.own;
    return std::string(wxGetStockLabel(stock.wx_id, stock.flags).utf8_str());
  }
  return std::string();
}
