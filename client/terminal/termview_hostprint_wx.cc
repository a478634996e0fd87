// Printing for the host: the bytes the host sends to the terminal's
// printer are collected in a private temporary file; when the host is done
// the user is asked, and the data goes unchanged to a printer as a raw job
// or into a file of the user's choice.  Blocks of text that the engine
// prints itself (print screen, print line) go through the text printer.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/hostprint.h"
#include "client/terminal/printdialogs_wx.h"
#include "client/terminal/termhostprint.h"
#include "client/terminal/termview_wx.h"
#include "client/terminal/textprinter.h"
#include "platform/fdio.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/messagebox.h"

#define SSH_DEBUG_MODULE "winView"

namespace {

constexpr unsigned kIdsAppTitle = 128;
constexpr unsigned kIdsCannotOpenPrinter = 20035;
constexpr unsigned kIdsCannotWritePrinter = 20036;
constexpr unsigned kIdsCannotOpenFile = 34221;
constexpr unsigned kIdsPrintQuestion = 60040;
constexpr unsigned kIdsPrintQuestionCaption = 60041;

// "The remote host is sending data to the local printer. Do you want to
// print it?"
bool UserWantsHostPrint() {
  return ShowMessageBoxById(kIdsPrintQuestion, kIdsPrintQuestionCaption, MB_YESNO, MB_ICONQUESTION,
                            1) == IDYES;
}

void ShowPrintFailure(const std::string& text) {
  ShowMessageBox(text, LoadResString(kIdsAppTitle).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
}

// Hands the collected file to the print command of the Printing settings.
void SendToPrinter(int fd, const std::string& printer) {
  std::string command;
  if (CConfigStorage* global = GetGlobalSettings())
    command = global->GetCString(setting::kRawPrintCommand);
  std::vector<std::string> argv;
  std::string errors;
  RawPrintResult result = RawPrintResult::kNotStarted;
  if (BuildRawPrintArgv(command, printer, kRawPrintJobTitle, &argv))
    result = SendRawPrintJob(argv, fd, &errors);
  int err = errno;
  if (!errors.empty()) SSH_DEBUG(2, ("print command: %s", errors.c_str()));
  if (result == RawPrintResult::kNotStarted) {
    SSH_DEBUG(2, ("OpenPrinter fails: last error %d", err));
    ShowPrintFailure(FormatResString(kIdsCannotOpenPrinter, {printer}));
  } else if (result == RawPrintResult::kWriteFailed) {
    SSH_DEBUG(2, ("WritePrinter fails: Last error %d", err));
    ShowPrintFailure(FormatResString(kIdsCannotWritePrinter, {printer}));
  }
}

}  // namespace

void CSshTermEmulView::OnPrinterOnChange(const std::string& value) {
  if (value != "True") {
    PrintRemotePrinterFile();
    return;
  }
  host_print_.Start(GetUserDirectory(kUserDirTempBase));
}

void CSshTermEmulView::OnPrinterByte(int byte, int code) {
  if (code == 1) {
    PrintRemotePrinterFile();
    return;
  }
  // A failed write ends collecting: what the file holds is printed.
  if (!host_print_.Write(byte, code)) PrintRemotePrinterFile();
}

void CSshTermEmulView::PrintRemotePrinterFile() {
  if (!host_print_.IsCollecting()) return;
  // The file is taken from the view first: a second end of printing
  // arriving while the boxes below are open finds nothing to print.
  std::string file_name;
  platform::UniqueFd file = host_print_.Take(&file_name);
  off_t size = lseek(file.get(), 0, SEEK_END);
  lseek(file.get(), 0, SEEK_SET);

  std::string printer = GetDefaultPrinterName();
  if (UserWantsHostPrint()) {
    HostPrintChoice choice = RunHostPrintDialog(frame_ ? frame_->GetFrameWindow() : nullptr, ListPrinters(), printer);
    if (choice.ok && choice.to_file) {
      std::string output;
      if (RunPrintToFileDialog(nullptr, &output)) {
        int err = CopyToFileReplacing(file.get(), output);
        if (err != 0) {
          std::string reason = strerror(err);
          if (reason.size() > 256) reason.resize(256);
          ShowPrintFailure(FormatResString(kIdsCannotOpenFile, {reason}));
        }
      }
    } else if (choice.ok && !choice.printer.empty() && size > 0) {
      // Nothing collected: no job (the print system refuses empty input).
      SendToPrinter(file.get(), choice.printer);
    }
  }
  file.Reset();
  unlink(file_name.c_str());
}

void CSshTermEmulView::OnPrintBlock(const char* text, size_t len) {
  if (!text_printer_) return;
  // While the printer's own dialog runs it takes no new text: the user is
  // not asked about a block that could not be printed.
  if (text_printer_->IsDialogOpen()) {
    SSH_DEBUG(2, ("print block of %zu bytes dropped: the print dialog is open", len));
    return;
  }
  if (!UserWantsHostPrint()) return;
  ConfigureTextPrinter();
  if (frame_) text_printer_->SetTitle(std::string(frame_->GetFrameWindow()->GetLabel().utf8_str()));
  if (len > 0 && text[len - 1] == 0x0C) len--;
  if (!host_print_.LetBlockThrough(std::string(text, len))) return;
  text_printer_->SetUtf8Text(text, len);
  if (text_printer_->PrintDialog(false, CTextPrinter::kNoSelection, nullptr) !=
      CTextPrinter::kCancelled)
    text_printer_->Print();
}
