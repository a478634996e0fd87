// The tunnels page: layout, the list shown from the model, and the
// buttons.
#include "client/settingsdlg/pagetcpfwd_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "client/res/resstrings.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "client/tunnels/tcpforward_wx.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrAdd = 35374,     // "&Add..."
  kStrEdit = 35375,    // "&Edit..."
  kStrRemove = 35376,  // "&Remove"
  kStrEMail = 35609,
  kStrCommonTunnels = 35509,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The list's columns: title, width in pixels.  The last one only for local
// tunnels.
const std::pair<unsigned int, int> kColumns[] = {{3149, 70},  {33237, 70}, {33238, 80},
                                                 {33239, 60}, {33324, 60}, {3098, 100}};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageTCPFwd, CSettingsPage);

// Goes through the template constructor, which builds a model, so model_ is set however the page
// is made.
CPageTCPFwd::CPageTCPFwd() : CPageTCPFwd(kRemoteTemplate) {}

CPageTCPFwd::CPageTCPFwd(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kRemoteTemplate, store, owner, index) {
  SetLocal(false);
}

CPageTCPFwd::CPageTCPFwd(int template_id) : CSettingsPage(template_id) { SetLocal(false); }

CPageTCPFwd::~CPageTCPFwd() = default;

// Builds a new model each time, so rows, selection and a runner given through SetDialogRunner are
// lost. Call it before LoadSettings, and call SetDialogRunner only after it.
void CPageTCPFwd::SetLocal(bool local) {
  TcpForwardRunner runner = [](int mode, TcpForwardValues* values) {
    return RunTcpForwardDialog(nullptr, mode, values);
  };
  model_ = std::make_unique<TunnelPageModel>(local);
  model_->SetDialogRunner(std::move(runner));
  // The page owns its messages.
  model_->SetMessageSink([this](const TunnelPageMessage& message) {
    // The owner is put back afterwards, so a message shown from within another window's scope
    // leaves that window as the owner.
    wxWindow* previous = SetMessageBoxOwner(this);
    ShowTunnelPageMessage(message);
    SetMessageBoxOwner(previous);
  });
}

void CPageTCPFwd::SetDialogRunner(TcpForwardRunner runner) {
  model_->SetDialogRunner(std::move(runner));
}

void CPageTCPFwd::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, kIdExplanation, wxEmptyString), 0, wxEXPAND | wxALL, FromDIP(4));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  list_ = new CListCtrlBase(this, kIdList, wxLC_REPORT | wxLC_NO_SORT_HEADER | wxBORDER_THEME);
  list_->SetMinSize(wxSize(FromDIP(300), FromDIP(200)));
  row->Add(list_, 1, wxEXPAND | wxALL, FromDIP(4));
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  const std::pair<int, unsigned int> commands[] = {
      {kIdAdd, kStrAdd}, {kIdEdit, kStrEdit}, {kIdRemove, kStrRemove}};
  for (const auto& [id, text] : commands)
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND | wxBOTTOM, FromDIP(4));
  // The common tunnels group and its button exist but are never shown.
  auto* common = new wxStaticBox(this, kIdCommonTunnels, Res(kStrCommonTunnels));
  common->Hide();
  auto* email = new wxButton(this, kIdEMail, Res(kStrEMail));
  email->Hide();
  row->Add(buttons, 0, wxALL, FromDIP(4));
  top->Add(row, 1, wxEXPAND);
  SetSizer(top);

  // Button events are command events and travel up from the buttons to the page, so one handler
  // here serves them. The list events are bound on the list itself.
  Bind(wxEVT_BUTTON, &CPageTCPFwd::OnButton, this);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageTCPFwd::OnListSelection, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageTCPFwd::OnListSelection, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageTCPFwd::OnListActivated, this);
}

// The old columns go first, so loading the page again does not double them. The application column
// is the sixth entry of kColumns and is left off for remote tunnels.
void CPageTCPFwd::BuildColumns() {
  list_->DeleteAllColumns();
  int count = IsLocal() ? 6 : 5;
  for (int c = 0; c < count; ++c)
    list_->InsertColumn(c, Res(kColumns[c].first), wxLIST_FORMAT_LEFT, kColumns[c].second);
  FitColumns();
}

void CPageTCPFwd::FitColumns() {
  // The widths of the table are the least: a title or text that needs more
  // gets it.
  std::vector<int> least;
  for (const auto& column : kColumns) least.push_back(column.second);
  ListFitColumns(list_, least);
}

// Rebuilds the list from the model, so list row n is model row n; TakeSelection relies on the same
// numbering. While showing_ is set, OnListSelection leaves the buttons alone, because inserting
// and selecting rows here raises selection events for a half-filled list. Callers therefore run
// UpdateButtons themselves afterwards.
void CPageTCPFwd::ShowRows() {
  showing_ = true;
  list_->DeleteAllItems();
  for (const TunnelPageRow& r : model_->rows()) {
    // The order of the texts must match kColumns; the application goes last because only local
    // tunnels have that column.
    std::vector<std::string> texts = {r.name, r.listen_port, r.host, r.port, r.type};
    if (IsLocal()) texts.push_back(r.application);
    ListInsertRow(list_, -1, 0, texts);
  }
  // ListInsertRow selected each new row; the model says which are.
  for (long row = 0; row < list_->GetItemCount(); ++row) {
    bool selected = model_->selection().count(static_cast<int>(row)) > 0;
    list_->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
  // Focus goes to a selected row as well, and that row is scrolled into view, so the row a command
  // worked on is not left out of sight in a long list.
  if (!model_->selection().empty()) {
    long first = *model_->selection().begin();
    list_->SetItemState(first, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    list_->EnsureVisible(first);
  }
  FitColumns();
  showing_ = false;
}

// Passes the state of every row, unselected ones included, so a selection the model still holds
// from an earlier command is cleared.
void CPageTCPFwd::TakeSelection() {
  for (long row = 0; row < list_->GetItemCount(); ++row)
    model_->Select(static_cast<int>(row), list_->GetItemState(row, wxLIST_STATE_SELECTED) != 0);
}

void CPageTCPFwd::LoadSettings() {
  SetLoaded();
  // Without controls there is no list to fill, so the model is not loaded either.
  if (!list_) return;
  // Columns come before rows, since ShowRows fills cells by column and fits the widths at its end.
  BuildColumns();
  model_->Load(*Store());
  ShowRows();
  if (auto* text = FindWindow(kIdExplanation)) {
    text->SetLabel(Res(model_->ExplanationId()));
    // Wrap breaks the label that is set at that moment, so it has to follow SetLabel. The text may
    // then take more lines, which is why Layout runs at the end.
    static_cast<wxStaticText*>(text)->Wrap(FromDIP(400));
  }
  list_->SetFullRowSelect();
  UpdateButtons();
  Layout();
}

void CPageTCPFwd::SaveSettings(CConfig* fallback) {
  if (!IsLoaded()) return;
  CConfig* store = SaveStore(fallback);
  if (store) model_->Save(store);
}

void CPageTCPFwd::UpdateButtons() {
  if (!list_) return;
  bool selected = list_->HasSelection();
  for (int id : {kIdEdit, kIdRemove})
    if (wxWindow* button = FindWindow(id)) button->Enable(selected);
}

void CPageTCPFwd::OnAdd() {
  // The model acts on its own selection, so each command first copies the list's selection into
  // it.
  TakeSelection();
  if (model_->Add()) ShowRows();
  UpdateButtons();
}

void CPageTCPFwd::OnEdit() {
  TakeSelection();
  // A double click arrives here without passing the Edit button, so its disabled state is no guard
  // and the selection is tested again.
  if (!model_->HasSelection()) return;
  if (model_->Edit()) ShowRows();
  UpdateButtons();
}

void CPageTCPFwd::OnRemove() {
  TakeSelection();
  model_->Remove();
  ShowRows();
  UpdateButtons();
}

void CPageTCPFwd::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdAdd: OnAdd(); break;
    case kIdEdit: OnEdit(); break;
    case kIdRemove: OnRemove(); break;
    // Skip lets a button event with another id travel on to the parent windows.
    default: event.Skip();
  }
}

void CPageTCPFwd::OnListSelection(wxListEvent& event) {
  event.Skip();
  if (!showing_) UpdateButtons();
}

void CPageTCPFwd::OnListActivated(wxListEvent& event) {
  (void)event;
  OnEdit();
}

void RegisterTunnelPages() {
  // The same function is registered for both indexes and tells them apart by the index it is
  // called with. The constructor leaves the page remote, so SetLocal has to run before the page is
  // handed over.
  for (int index : {kPageTcpFwdLocal, kPageTcpFwdRemote})
    RegisterSettingsPage(index, [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
      auto* page = new CPageTCPFwd(store, owner, index);
      page->SetLocal(index == kPageTcpFwdLocal);
      return page;
    });
}
