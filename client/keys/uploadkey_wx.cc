// The Upload Public Key dialog and the Authorization File editor: layout,
// the program's message boxes and transfer jobs, and the wiring to the
// upload chain.
#include "client/keys/uploadkey_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/filetransfer/transferjob.h"
#include "client/keys/keyui_wx.h"
#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "wxcommon/messagebox.h"

namespace {

// Control ids of template 198 and 200.
constexpr int kIdPublicKeyName = 1250;
constexpr int kIdFolder = 1150;
constexpr int kIdAuthFile = 1151;
constexpr int kIdView = 1152;
constexpr int kIdUpload = 1075;

// The dialogs' own texts.
constexpr unsigned int kStrUploadCaption = 36800;
constexpr unsigned int kStrPublicKeyLabel = 36801;
constexpr unsigned int kStrFolderLabel = 36802;
constexpr unsigned int kStrAuthFileLabel = 36803;
constexpr unsigned int kStrViewLabel = 36804;
constexpr unsigned int kStrUploadButton = 36805;
constexpr unsigned int kStrEditCaption = 36806;
constexpr unsigned int kStrEditIntro = 36807;
constexpr unsigned int kStrEditHint = 36808;

// In device-independent pixels: both the wrap width of the editor's labels and the starting width
// of its text box, so the two line up.
constexpr int kWrapWidth = 460;

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }
std::string Utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The boxes of the run belong to the dialog.
class OwnedKeyUi : public KeyUi {
 public:
  explicit OwnedKeyUi(wxWindow* owner) : owner_(owner) {}
  int Box(const KeyBox& box) override {
    // The scope must live until Box returns, since it is what ties the message box to the dialog
    // for the length of this one call.
    MessageBoxOwnerScope scope(owner_);
    return screen_.Box(box);
  }

 private:
  wxWindow* owner_;
  KeyUiOnScreen screen_;
};

}  // namespace

// Window-less transfer jobs; each deletes itself once it has ended.
class CDlgUploadKey::JobTransfers : public KeyUploadTransfers {
 public:
  bool Upload(SshFileClient client, const std::string& local_path, const std::string& remote_path,
              Done done) override {
    return Run(true, client, local_path, remote_path, std::move(done));
  }
  bool Download(SshFileClient client, const std::string& remote_path,
                const std::string& local_path, Done done) override {
    return Run(false, client, remote_path, local_path, std::move(done));
  }

 private:
  // Runs when a started job ends. The context is the heap copy of the callback made in Run, and it
  // is freed here, so this may run only once for each job.
  static void CBDone(int success, void* context) {
    Done* done = static_cast<Done*>(context);
    // The callback is moved to the stack and its heap copy freed before the call, so nothing here
    // touches the context after the chain's code has run. An empty std::function would throw if
    // called, hence the test.
    Done call = std::move(*done);
    delete done;
    if (call) call(success != 0);
  }
  // Source and target follow the direction of the copy: local then remote for an upload, remote
  // then local for a download. Being static, it keeps no tie to the dialog, so a job can outlast
  // it.
  static bool Run(bool upload, SshFileClient client, const std::string& source,
                  const std::string& target, Done done) {
    auto* job = new CFileTransfer(nullptr);
    auto* context = new Done(std::move(done));
    int started = upload ? job->UploadFile(client, source, target, CBDone, context)
                         : job->DownloadFile(client, source, target, CBDone, context);
    // Zero means the job has started, and job and context then look after themselves. With any
    // other value CBDone will not run, so both are freed here and the caller learns of the failure
    // only from the false result.
    if (started != 0) {
      delete context;
      delete job;  // never started
      return false;
    }
    return true;
  }
};

CDlgUploadKey::CDlgUploadKey(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Res(kStrUploadCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "kvUploadKey") {
  // The dialog owns these defaults for its whole life. The raw pointers below are what the code
  // uses, and the setters can point them at objects owned by the caller.
  own_session_ = std::make_unique<SshSftpSessionHost>();
  own_ui_ = std::make_unique<OwnedKeyUi>(this);
  own_transfers_ = std::make_unique<JobTransfers>();
  session_ = own_session_.get();
  ui_ = own_ui_.get();
  transfers_ = own_transfers_.get();

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, FromDIP(8), FromDIP(8));
  grid->AddGrowableCol(1);
  // Adds one label and one text box, which together fill a row of the two-column grid. The box is
  // returned through out.
  auto field = [&](int id, unsigned int label, wxTextCtrl** out) {
    grid->Add(new wxStaticText(this, wxID_ANY, Res(label)), 0, wxALIGN_CENTER_VERTICAL);
    *out = new wxTextCtrl(this, id, wxString(), wxDefaultPosition, FromDIP(wxSize(260, -1)));
    grid->Add(*out, 1, wxEXPAND);
  };
  field(kIdPublicKeyName, kStrPublicKeyLabel, &name_);
  field(kIdFolder, kStrFolderLabel, &folder_);
  field(kIdAuthFile, kStrAuthFileLabel, &auth_file_);
  top->Add(grid, 0, wxEXPAND | wxALL, FromDIP(12));
  view_ = new wxCheckBox(this, kIdView, Res(kStrViewLabel));
  top->Add(view_, 0, wxLEFT | wxRIGHT, FromDIP(12));

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  upload_ = new wxButton(this, kIdUpload, Res(kStrUploadButton));
  row->Add(upload_, 0, wxALL, FromDIP(4));
  row->Add(new wxButton(this, wxID_CANCEL, Res(kStrDlgCancel)), 0, wxALL, FromDIP(4));
  top->Add(row, 0, wxALIGN_RIGHT | wxALL, FromDIP(8));
  upload_->SetDefault();
  SetSizerAndFit(top);
  CentreOnParent();

  // The fields a run starts with for this server (the key comes later).
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  // The empty path leaves the key name to SetKeyPath. Without a connection the version is empty
  // too, which gives ".ssh2" and "authorization".
  KeyUploadFields fields =
      DefaultKeyUploadFields(std::string(), connection ? connection->GetRemoteVersion() : "");
  folder_->ChangeValue(wxString::FromUTF8(fields.folder));
  auth_file_->ChangeValue(wxString::FromUTF8(fields.auth_file));
  view_->SetValue(fields.view);

  // Must come before UpdateControls, which reads the chain's step. From here on TransferMode is 1
  // until the run ends or the chain is destroyed.
  chain_ = std::make_unique<KeyUploadChain>(session_, transfers_, GetSettings(), AsView());

  Bind(wxEVT_BUTTON, &CDlgUploadKey::OnUpload, this, kIdUpload);
  Bind(wxEVT_BUTTON, &CDlgUploadKey::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgUploadKey::OnClose, this);
  Bind(wxEVT_TEXT, &CDlgUploadKey::OnNameChanged, this, kIdPublicKeyName);
  UpdateControls();
}

CDlgUploadKey::~CDlgUploadKey() {
  // The chain goes first: it detaches from the session and restores the
  // setting.
  chain_.reset();
}

void CDlgUploadKey::SetKeyPath(const std::string& private_path) {
  key_path_ = private_path;
  // Only the name part is used, so the empty server version does not matter and the folder and
  // file fields keep their values.
  name_->SetValue(wxString::FromUTF8(DefaultKeyUploadFields(private_path, "").pubkey_name));
  UpdateControls();
}

void CDlgUploadKey::SetSessionHost(SftpSessionHost* host) {
  if (chain_->step() != KeyUploadChain::Step::kIdle) return;
  // The old chain must go before the new one is built. With TransferMode at 2, a new chain built
  // first would save the 1 set by the old one, and would put back 1 instead of 2 at its end.
  chain_.reset();
  session_ = host;
  chain_ = std::make_unique<KeyUploadChain>(session_, transfers_, GetSettings(), AsView());
}

// No new chain is needed, unlike in the other two setters: the chain gets its boxes through Ui(),
// which reads this pointer at each call.
void CDlgUploadKey::SetKeyUi(KeyUi* ui) { ui_ = ui; }

void CDlgUploadKey::SetTransfers(KeyUploadTransfers* transfers) {
  if (chain_->step() != KeyUploadChain::Step::kIdle) return;
  // Destroyed first for the same reason as in SetSessionHost: the saved TransferMode.
  chain_.reset();
  transfers_ = transfers;
  chain_ = std::make_unique<KeyUploadChain>(session_, transfers_, GetSettings(), AsView());
}

KeyUi& CDlgUploadKey::Ui() { return *ui_; }

bool CDlgUploadKey::EditAuthorization(std::string* text) {
  CDlgEditAuthorization editor(this, *text);
  // On Cancel the caller's text stays as it was.
  if (editor.ShowModal() != wxID_OK) return false;
  *text = editor.GetText();
  return true;
}

bool CDlgUploadKey::IsWindowsServer() {
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  // Without a connection the answer is false, so a failed mode change is then reported.
  return connection != nullptr && connection->IsWindowsServer();
}

void CDlgUploadKey::ChainEnded() {
  // Set before the dialog ends, because this can run inside Start or Cancel, and OnUpload checks
  // the flag once Start returns. EndModal is valid only while the dialog is shown modally.
  ended_ = true;
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CDlgUploadKey::UpdateControls() {
  // Once the chain has left kIdle the fields are locked, as the run works on the copy taken in
  // OnUpload. The Cancel button is left alone, so it works during a run.
  bool idle = chain_->step() == KeyUploadChain::Step::kIdle;
  name_->Enable(idle);
  folder_->Enable(idle);
  auth_file_->Enable(idle);
  view_->Enable(idle);
  upload_->Enable(idle && IsUploadKeyNameAllowed(Utf8(name_->GetValue())));
}

void CDlgUploadKey::OnNameChanged(wxCommandEvent&) { UpdateControls(); }

void CDlgUploadKey::OnUpload(wxCommandEvent&) {
  if (!upload_->IsEnabled()) return;
  KeyUploadFields fields;
  fields.key_path = key_path_;
  fields.pubkey_name = Utf8(name_->GetValue());
  fields.folder = Utf8(folder_->GetValue());
  fields.auth_file = Utf8(auth_file_->GetValue());
  fields.view = view_->GetValue();
  // When Start refuses, the step is unchanged and the fields stay editable.
  if (!chain_->Start(fields)) return;
  if (!ended_) UpdateControls();
}

void CDlgUploadKey::OnCancel(wxCommandEvent&) {
  if (ended_) {
    if (IsModal()) EndModal(wxID_CANCEL);
    return;
  }
  // This does not close the dialog itself. The chain calls ChainEnded when the run is over, at
  // once if nothing was started, and later if a checked step has to notice the request.
  chain_->Cancel();
}

void CDlgUploadKey::OnClose(wxCloseEvent& event) {
  // The close box does not end the dialog.
  if (event.CanVeto()) {
    event.Veto();
    return;
  }
  event.Skip();
}

// --- The Authorization File editor -----------------------------------------------

CDlgEditAuthorization::CDlgEditAuthorization(wxWindow* parent, const std::string& text)
    : wxDialog(parent, wxID_ANY, Res(kStrEditCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "kvEditAuthorization") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  for (unsigned int id : {kStrEditIntro, kStrEditHint}) {
    auto* label = new wxStaticText(this, wxID_ANY, Res(id));
    // Wrapped before SetSizerAndFit, so that the fitted size counts the extra lines.
    label->Wrap(FromDIP(kWrapWidth));
    top->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
  }
  // Long key lines scroll sideways instead of wrapping, so one line on screen is one line of the
  // file.
  edit_ = new wxTextCtrl(this, kIdAuthFile, wxString(), wxDefaultPosition,
                         FromDIP(wxSize(kWrapWidth, 200)),
                         wxTE_MULTILINE | wxTE_DONTWRAP | wxVSCROLL | wxHSCROLL);
  top->Add(edit_, 1, wxEXPAND | wxALL, FromDIP(10));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, Res(kStrDlgOk));
  row->Add(ok, 0, wxALL, FromDIP(4));
  row->Add(new wxButton(this, wxID_CANCEL, Res(kStrDlgCancel)), 0, wxALL, FromDIP(4));
  top->Add(row, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, FromDIP(6));
  SetSizerAndFit(top);
  CentreOnParent();
  // "a", LF, "b" is shown as "a", CR LF, "b", and GetText turns it back.
  edit_->ChangeValue(wxString::FromUTF8(AuthorizationTextForEditor(text)));
  edit_->SetFocus();
}

std::string CDlgEditAuthorization::GetText() const {
  // Reads the live control, so the editor object must still exist, as it does in EditAuthorization
  // after ShowModal returns.
  return AuthorizationTextFromEditor(Utf8(edit_->GetValue()));
}
