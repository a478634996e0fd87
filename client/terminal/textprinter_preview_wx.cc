// The text printer's print preview: a frame of its own on the terminal
// frame's place while that frame is hidden.  Closing it brings the
// terminal frame back; its Print button closes it and sends Print to the
// terminal window, which prints as usual.
#include <wx/cmndata.h>
#include <wx/frame.h>
#include <wx/print.h>

#include <functional>

#include "client/res/commandids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/textprinter.h"
#include "client/terminal/textprinter_internal.h"
#include "client/terminal/textprinter_wx.h"

namespace {

// The preview of a terminal's text, drawn by the text printer's printout.
class CTerminalPrintPreview : public wxPrintPreview {
 public:
  CTerminalPrintPreview(CTextPrinter* printer, wxWindow* terminal, wxPrintDialogData* data)
      : wxPrintPreview(new CTextPrintout(printer), new CTextPrintout(printer), data),
        terminal_(terminal) {}

  // The toolbar's Print: the preview closes (deleting this object) and the
  // terminal window gets the Print command once it is back.
  bool Print(bool) override {
    wxWindow* terminal = terminal_;
    wxFrame* frame = GetFrame();
    wxQueueEvent(terminal, new wxCommandEvent(wxEVT_MENU, CommandToWxId(kCmdFilePrint)));
    if (frame) frame->Close(true);
    return true;
  }

 private:
  wxWindow* terminal_;
};

// The preview frame.  Closed by the user, it shows the hidden terminal
// frame again and makes it active; closed because that frame or its view
// goes, it leaves the frame alone.
class CPreviewFrame : public wxPreviewFrame {
 public:
  CPreviewFrame(wxPrintPreview* preview, wxWindow* terminal, const wxString& title,
                std::function<void()> closed)
      : wxPreviewFrame(preview, nullptr, title, terminal->GetPosition(), terminal->GetSize(),
                       wxDEFAULT_FRAME_STYLE),
        terminal_(terminal),
        closed_(std::move(closed)) {
    Bind(wxEVT_CLOSE_WINDOW, &CPreviewFrame::OnClose, this);
  }

  // Closes at once, without bringing the terminal frame back.
  void CloseForGoingTerminal() {
    restore_ = false;
    Close(true);
  }

 private:
  void OnClose(wxCloseEvent& event) {
    if (closed_) closed_();
    closed_ = nullptr;
    if (restore_) {
      terminal_->Show();
      terminal_->Raise();
      terminal_->SetFocus();
    }
    event.Skip();  // the preview frame's own close deletes the preview
  }

  wxWindow* terminal_;
  std::function<void()> closed_;
  bool restore_ = true;
};

}  // namespace

bool CTextPrinter::PrintPreview(wxWindow* owner, int, const std::string& title) {
  if (!owner || !AttachDefaultPrinter()) return false;
  if (impl_->preview_frame) {
    impl_->preview_frame->Iconize(false);
    impl_->preview_frame->Raise();
    impl_->preview_frame->SetFocus();
    return true;
  }
  wxPrintDialogData data(GetAppPrintData());
  auto* preview = new CTerminalPrintPreview(this, owner, &data);
  if (!preview->IsOk()) {
    delete preview;
    return false;
  }
  const wxRect place = owner->GetRect();
  auto* frame = new CPreviewFrame(preview, owner, wxString::FromUTF8(title), [this] {
    impl_->preview_frame = nullptr;
    impl_->preview_owner = nullptr;
  });
  frame->InitializeWithModality(wxPreviewFrame_NonModal);
  impl_->preview_frame = frame;
  impl_->preview_owner = owner;
  owner->Hide();
  frame->SetSize(place);
  frame->Show();
  frame->Raise();
  return true;
}

void CTextPrinter::ClosePreview() {
  if (impl_->preview_frame)
    static_cast<CPreviewFrame*>(impl_->preview_frame)->CloseForGoingTerminal();
}

bool CTextPrinter::IsPreviewOpen() const { return impl_->preview_frame != nullptr; }
