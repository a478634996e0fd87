// The Waiting dialog of an edited remote file.
#include "client/filetransfer/waitprocessdialog_wx.h"

#include <wx/stattext.h>

#include "client/filetransfer/ftdialogtext_wx.h"
#include "qsh32/core/ssheloop.h"

namespace {
constexpr unsigned kStrWaitingCaption = 35200;
}  // namespace

// Lives on the heap apart from the dialog because the event loop may still call back with this
// pointer after the dialog has been destroyed.
struct CWaitProcessDialog::Watch {
  bool ended = false;     // the child has ended (or cannot be waited for)
  bool watched = false;   // the event loop holds this record
  bool orphaned = false;  // the dialog is gone: the watch frees the record

  // The loop's hold on the record ends here. If the dialog went first, nobody else can free the
  // record, so it deletes itself.
  static void OnChildEnded(void* context) {
    auto* watch = static_cast<Watch*>(context);
    watch->watched = false;
    watch->ended = true;
    if (watch->orphaned) delete watch;
  }
};

CWaitProcessDialog::CWaitProcessDialog(wxWindow* owner, const std::string& text, long pid)
    : CFtDialog(nullptr, kStrWaitingCaption, 220, 82),
      owner_(owner),
      text_(text),
      watch_(new Watch) {
  label_ = AddStatic(kIdText, 0, 7, 7, 206, 50);
  AddButton(kDlgResultCancel, kStrCancel, 85, 62, 50, 14, true);
  if (pid > 0 &&
      ssh_event_loop_register_handle(static_cast<pid_t>(pid), Watch::OnChildEnded, watch_))
    watch_->watched = true;
  else
    watch_->ended = true;
  timer_.Bind(wxEVT_TIMER, &CWaitProcessDialog::OnTimer, this);
}

CWaitProcessDialog::~CWaitProcessDialog() {
  timer_.Stop();
  // While the loop still holds the pointer, deleting the record would leave the callback with
  // freed memory, so ownership passes to the callback instead.
  if (watch_->watched)
    watch_->orphaned = true;
  else
    delete watch_;
}

void CWaitProcessDialog::OnOpen() {
  wxWindow* over = owner_ ? wxGetTopLevelParent(owner_.get()) : nullptr;
  if (over && over->IsShown()) {
    wxRect area = over->GetScreenRect();
    wxSize size = GetSize();
    // Centres over the owner: with area.x 100, width 800 and a dialog 300 wide, x becomes 100 +
    // 500 / 2 = 350.
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  } else {
    CentreOnScreen();
  }
  label_->SetLabelText(WxTextFromBytes(text_));
  timer_.Start(kCheckMs);
}

void CWaitProcessDialog::OnTimer(wxTimerEvent&) {
  if (!watch_->ended) return;
  // Stopped first so that no further tick can end the dialog twice.
  timer_.Stop();
  EndWith(kDlgResultOk);
}
