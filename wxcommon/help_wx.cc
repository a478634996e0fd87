// Help shown through wx: the book in an HTML help viewer and pages in the
// desktop's browser.
#include "wxcommon/help_wx.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cerrno>

#include "wxcommon/hyperlink_wx.h"

namespace {

constexpr int kViewerStyle = wxHF_DEFAULT_STYLE;

// A new help window comes up whole on the screen: no larger than the
// screen's work area, centred over its owner or else on the screen (the
// window manager alone may put it partly off the screen).
void PlaceOnScreen(wxTopLevelWindow* window) {
  int at = wxDisplay::GetFromWindow(window->GetParent() ? window->GetParent() : window);
  wxRect area = wxDisplay(at == wxNOT_FOUND ? 0u : static_cast<unsigned>(at)).GetClientArea();
  wxSize size = window->GetSize();
  size.DecTo(area.GetSize());
  window->SetSize(size);
  window->Centre();  // keeps the window's corners on the screen
}

// The viewer, placing its window before it is first shown.
class HelpViewer : public wxHtmlHelpController {
 public:
  explicit HelpViewer(int style, wxWindow* parent = nullptr)
      : wxHtmlHelpController(style, parent) {}

 protected:
  wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override {
    wxHtmlHelpFrame* frame = wxHtmlHelpController::CreateHelpFrame(data);
    PlaceOnScreen(frame);
    return frame;
  }
  wxHtmlHelpDialog* CreateHelpDialog(wxHtmlHelpData* data) override {
    wxHtmlHelpDialog* dialog = wxHtmlHelpController::CreateHelpDialog(data);
    PlaceOnScreen(dialog);
    return dialog;
  }
};

// The viewer picks how to show a page by the type the file system gives
// its name.  The desktop's type database may list ".htm" and ".html" as
// XHTML too, and then the viewer shows a page's source as plain text: the
// file system's own table (HTML and the common image types) decides.
void UseOwnFileTypes() { wxSystemOptions::SetOption("filesys.no-mimetypesmanager", 1); }

// A modal dialog that is open now: help asked for from it must be modal
// too, or it could not be used before the dialog closes.
wxWindow* OpenModalDialog() {
  for (wxWindow* top : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(top);
    if (dialog && dialog->IsModal() && !dialog->IsBeingDeleted()) return dialog;
  }
  return nullptr;
}

bool AddBook(wxHtmlHelpController* controller, const std::string& book_file) {
  wxLogNull quiet;  // a bad book is reported by our caller, not by a log box
  return controller->AddBook(wxFileName(wxString::FromUTF8(book_file)), false);
}

bool Display(wxHtmlHelpController* controller, const std::string& page) {
  return page.empty() ? controller->DisplayContents()
                      : controller->Display(wxString::FromUTF8(page));
}

}  // namespace

WxHelpBackend::WxHelpBackend(std::string documentation_dir)
    : documentation_dir_(std::move(documentation_dir)) {}

WxHelpBackend::~WxHelpBackend() { Shutdown(); }

std::string WxHelpBackend::DocumentationDirectory() {
  if (!documentation_dir_.empty()) return documentation_dir_;
  wxFileName program(wxStandardPaths::Get().GetExecutablePath());
  return program.GetPath().ToStdString(wxConvUTF8) + "/Documentation";
}

bool WxHelpBackend::LoadBook(const std::string& book_file) {
  if (controller_ && loaded_book_ == book_file) return true;
  Shutdown();
  if (!wxFileName::FileExists(wxString::FromUTF8(book_file))) return false;
  UseOwnFileTypes();
  controller_ = new HelpViewer(kViewerStyle);
  controller_->SetShouldPreventAppExit(false);
  if (!AddBook(controller_, book_file)) {
    Shutdown();
    return false;
  }
  loaded_book_ = book_file;
  return true;
}

int WxHelpBackend::ShowBookPage(const std::string& book_file, const std::string& page) {
  if (!LoadBook(book_file)) return ENOENT;
  if (wxWindow* modal = OpenModalDialog()) {
    HelpViewer help(kViewerStyle | wxHF_DIALOG | wxHF_MODAL, modal);
    if (!AddBook(&help, book_file)) return EIO;
    return Display(&help, page) ? 0 : EINVAL;
  }
  return Display(controller_, page) ? 0 : EINVAL;
}

bool WxHelpBackend::OpenInBrowser(const std::string& address) {
  return CHyperLink::OpenLink(address) > 32;
}

void WxHelpBackend::Shutdown() {
  if (controller_) {
    controller_->Quit();
    delete controller_;
    controller_ = nullptr;
  }
  loaded_book_.clear();
}

HelpBackend& DefaultHelpBackend() {
  // Never destroyed: the viewer must go before the application object does,
  // which ShutdownHelp sees to.
  static WxHelpBackend* backend = new WxHelpBackend();
  return *backend;
}

void ShutdownHelp() { static_cast<WxHelpBackend&>(DefaultHelpBackend()).Shutdown(); }
