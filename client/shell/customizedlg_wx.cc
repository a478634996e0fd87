/*
 * Lets the user put commands on a frame's bars and take them off again. The left list shows the
 * buttons of the chosen category, the right one those of the chosen bar; Add, Remove and a drop
 * change the bar itself at once, and the right list is then read again from it. Which bar button
 * is selected is kept in the bar, not in the dialog. The bars are held by weak references, so one
 * that is destroyed turns into null. Drop targets sit on the bars from the end of the constructor
 * until the dialog closes.
 */
#include "client/shell/customizedlg_wx.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataobj.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/res/resstrings.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/mainframe_wx.h"
#include "wxcommon/wxtext_wx.h"

const char kCustomizeDialogName[] = "CustomizeToolbars";

namespace {

wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

// The format of a dragged button: only our own bars take it.
const wxDataFormat& ButtonFormat() {
  // Made on the first call and shared by the drag source and the drop targets, so that both name
  // the same format.
  static const wxDataFormat format("application/x-tarnwick-bar-button");
  return format;
}

wxString ButtonText(const BarButton& b) {
  if (b.kind == BarButtonKind::kSeparator) return Text(35457);
  // A button with no label is listed by its command number, so command 1205 reads "#1205" rather
  // than a blank row.
  return WxTextFromBytes(b.label.empty() ? "#" + std::to_string(b.command) : b.label);
}

// A bar of the frame while the dialog is open: a dropped button goes in
// before the button under the pointer.
class CBarDropTarget : public wxDropTarget {
 public:
  CBarDropTarget(CButtonBar* bar, CDlgCustomize* dialog)
      : wxDropTarget(new wxCustomDataObject(ButtonFormat())), bar_(bar), dialog_(dialog) {}

  wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult) override { return wxDragCopy; }

  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override {
    // GetData copies the dropped bytes into the data object and must succeed before they are read.
    if (!bar_ || !GetData()) return wxDragNone;
    auto* data = static_cast<wxCustomDataObject*>(GetDataObject());
    std::string bytes(static_cast<const char*>(data->GetData()), data->GetSize());
    BarButton button;
    if (!DecodeDraggedButton(bytes, &button) || button.kind == BarButtonKind::kSeparator)
      return wxDragNone;
    bar_->InsertButtonAt(bar_->ButtonIndexAt(wxPoint(x, y)), button);
    if (dialog_) dialog_->ShowBar(bar_);
    // A move is reported as a copy, because the command stays in the dialog's list.
    return def == wxDragMove ? wxDragCopy : def;
  }

 private:
  wxWeakRef<CButtonBar> bar_;
  wxWeakRef<CDlgCustomize> dialog_;
};

}  // namespace

CDlgCustomize::CDlgCustomize(CMainFrame* frame, std::vector<CustomizeCategory> categories)
    : wxDialog(frame, wxID_ANY, Text(35450), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kCustomizeDialogName),
      categories_(std::move(categories)) {
  // The bars under their captions: "Toolbar" and "Profiles".
  std::vector<wxString> bar_names;
  // bars_ and bar_names grow together, so an index in the bar choice is also an index in bars_. A
  // bar the frame does not have is left out of both.
  if (CButtonBar* bar = frame->GetMainToolBar()) {
    bars_.emplace_back(bar);
    bar_names.push_back(Text(61254));
  }
  if (CButtonBar* bar = frame->GetProfilesBar()) {
    bars_.emplace_back(bar);
    bar_names.push_back(Text(61247));
  }

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, Text(35458)), 0, wxALL, 8);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(new wxStaticText(this, wxID_ANY, Text(35451)));
  category_choice_ = new wxChoice(this, wxID_ANY);
  for (const CustomizeCategory& c : categories_) category_choice_->Append(WxTextFromBytes(c.name));
  left->Add(category_choice_, 0, wxEXPAND | wxBOTTOM, 6);
  left->Add(new wxStaticText(this, wxID_ANY, Text(35452)));
  commands_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(220, 260),
                             wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  commands_->InsertColumn(0, wxString(), wxLIST_FORMAT_LEFT, 200);
  left->Add(commands_, 1, wxEXPAND);
  columns->Add(left, 1, wxEXPAND | wxALL, 8);

  auto* middle = new wxBoxSizer(wxVERTICAL);
  middle->AddSpacer(40);
  add_ = new wxButton(this, wxID_ANY, Text(35455));
  remove_ = new wxButton(this, wxID_ANY, Text(35456));
  middle->Add(add_, 0, wxEXPAND | wxBOTTOM, 6);
  middle->Add(remove_, 0, wxEXPAND);
  columns->Add(middle, 0, wxTOP | wxBOTTOM, 8);

  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(new wxStaticText(this, wxID_ANY, Text(35453)));
  bar_choice_ = new wxChoice(this, wxID_ANY);
  for (const wxString& name : bar_names) bar_choice_->Append(name);
  right->Add(bar_choice_, 0, wxEXPAND | wxBOTTOM, 6);
  right->Add(new wxStaticText(this, wxID_ANY, Text(35454)));
  bar_buttons_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(220, 260));
  right->Add(bar_buttons_, 1, wxEXPAND);
  columns->Add(right, 1, wxEXPAND | wxALL, 8);

  top->Add(columns, 1, wxEXPAND);
  auto* close = new wxButton(this, wxID_CLOSE);
  top->Add(close, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(top);
  // Escape presses the Close button, and so goes through the same close event.
  SetEscapeId(wxID_CLOSE);

  category_choice_->Bind(wxEVT_CHOICE,
                         [this](wxCommandEvent& e) { SelectCategory(e.GetSelection()); });
  commands_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
  commands_->Bind(wxEVT_LIST_BEGIN_DRAG, &CDlgCustomize::OnBeginDrag, this);
  bar_choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { SelectBar(e.GetSelection()); });
  bar_buttons_->Bind(wxEVT_LISTBOX,
                     [this](wxCommandEvent& e) { SelectBarButton(e.GetSelection()); });
  // The bar may change behind the dialog's back (Reset Toolbars, renamed
  // profiles): the list follows on the next update.
  bar_buttons_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) {
    // Update events come often; the check keeps the list from being refilled when nothing has
    // changed.
    if (!ListShowsBar()) RefreshBarButtons();
  });
  add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddSelectedCommand(); });
  remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelectedButton(); });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  // wxDialog's own close handling only hides a modeless dialog, so this one destroys it, after
  // taking the drop targets off.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    InstallDropTargets(false);
    Destroy();
  });

  // These calls need the controls built above. With no category, -1 leaves the command list empty;
  // with no bar, SelectBar returns at once and both buttons stay disabled.
  SelectCategory(categories_.empty() ? -1 : 0);
  SelectBar(bars_.empty() ? -1 : 0);
  InstallDropTargets(true);
  PlaceBesideBars(frame);
}

void CDlgCustomize::PlaceBesideBars(CMainFrame* frame) {
  // Beside the frame when the screen has room, else below its bars: the
  // bars stay in sight to drag onto.
  wxRect screen = wxDisplay(wxDisplay::GetFromWindow(frame) == wxNOT_FOUND
                                ? 0u
                                : static_cast<unsigned>(wxDisplay::GetFromWindow(frame)))
                      .GetClientArea();
  wxRect owner = frame->GetScreenRect();
  wxSize size = GetSize();
  // The frame's right side is tried first. On a screen 1920 wide, a frame from x 300 to 1500 and a
  // dialog 500 wide give 1508 + 500, past the right edge at 1919, so the dialog goes to x 320,
  // below the lowest bar.
  wxPoint at(owner.GetRight() + 8, owner.y);
  if (at.x + size.x > screen.GetRight()) {
    int bars_bottom = owner.y;
    for (const auto& bar : bars_)
      if (bar) bars_bottom = std::max(bars_bottom, bar->GetScreenRect().GetBottom());
    at = wxPoint(std::max(screen.x, std::min(owner.x + 20, screen.GetRight() - size.x)),
                 bars_bottom + 24);
  }
  // The upper edge is applied last, so a dialog taller than the screen keeps its top in sight.
  at.y = std::max(screen.y, std::min(at.y, screen.GetBottom() - size.y));
  Move(at);
}

// Covers a dialog destroyed without a close event, as along with its frame; after a close it just
// clears the targets again.
CDlgCustomize::~CDlgCustomize() { InstallDropTargets(false); }

CDlgCustomize* CDlgCustomize::OfFrame(wxWindow* frame) {
  // The frame is the dialog's parent, so the search by name starts there. The result is null when
  // no such dialog is open.
  return dynamic_cast<CDlgCustomize*>(wxWindow::FindWindowByName(kCustomizeDialogName, frame));
}

// SetDropTarget owns the target it gets and deletes the earlier one, so passing null removes ours.
void CDlgCustomize::InstallDropTargets(bool install) {
  for (const auto& bar : bars_)
    if (bar) bar->SetDropTarget(install ? new CBarDropTarget(bar, this) : nullptr);
}

void CDlgCustomize::SelectCategory(int index) {
  // Only too large an index is refused: -1 goes through and empties the list.
  if (index >= static_cast<int>(categories_.size())) return;
  category_ = index;
  if (category_choice_->GetSelection() != index) category_choice_->SetSelection(index);
  commands_->DeleteAllItems();
  if (index >= 0) {
    const auto& buttons = categories_[index].buttons;
    for (size_t i = 0; i < buttons.size(); ++i)
      commands_->InsertItem(static_cast<long>(i), ButtonText(buttons[i]));
  }
  // A long name is shown whole (the list scrolls sideways).
  commands_->SetColumnWidth(0, wxLIST_AUTOSIZE);
  // The automatic width fits the entries alone, so 200 is kept as the least: a width of 120
  // becomes 200, while 340 stays.
  commands_->SetColumnWidth(0, std::max(commands_->GetColumnWidth(0), 200));
  UpdateButtons();
}

void CDlgCustomize::SelectCommand(int index) {
  if (index < 0 || index >= commands_->GetItemCount()) return;
  commands_->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  UpdateButtons();
}

void CDlgCustomize::SelectBar(int index) {
  if (index < 0 || index >= static_cast<int>(bars_.size())) return;
  if (bar_choice_->GetSelection() != index) bar_choice_->SetSelection(index);
  RefreshBarButtons();
}

void CDlgCustomize::ShowBar(CButtonBar* bar) {
  for (size_t i = 0; i < bars_.size(); ++i)
    if (bars_[i].get() == bar) SelectBar(static_cast<int>(i));
}

CButtonBar* CDlgCustomize::SelectedBar() const {
  int index = bar_choice_->GetSelection();
  // No choice, or a bar that has been destroyed, gives null, so callers must test the result.
  if (index < 0 || index >= static_cast<int>(bars_.size())) return nullptr;
  return bars_[index].get();
}

void CDlgCustomize::SelectBarButton(int index) {
  CButtonBar* bar = SelectedBar();
  if (!bar) return;
  if (index < 0 || index >= static_cast<int>(bar->buttons().size())) index = -1;
  // Add and Remove read the selection from the bar. An index out of range has become -1 by now,
  // which stands for no selection.
  bar->set_selected_button(index);
  if (index < 0) {
    bar_buttons_->SetSelection(wxNOT_FOUND);
  } else if (bar_buttons_->GetSelection() != index) {
    bar_buttons_->SetSelection(index);
  }
  UpdateButtons();
}

// Compares the number of rows and their texts, not the selection. For a destroyed bar only an
// empty list matches.
bool CDlgCustomize::ListShowsBar() const {
  CButtonBar* bar = SelectedBar();
  if (!bar) return bar_buttons_->IsEmpty();
  const auto& buttons = bar->buttons();
  if (bar_buttons_->GetCount() != buttons.size()) return false;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (bar_buttons_->GetString(static_cast<unsigned>(i)) != ButtonText(buttons[i])) return false;
  return true;
}

void CDlgCustomize::RefreshBarButtons() {
  bar_buttons_->Clear();
  CButtonBar* bar = SelectedBar();
  if (bar) {
    for (const BarButton& b : bar->buttons()) bar_buttons_->Append(ButtonText(b));
    // Refilling the list loses its selection, so it is set again from the bar, if the index still
    // fits the buttons.
    int selected = bar->selected_button();
    if (selected >= 0 && selected < static_cast<int>(bar->buttons().size()))
      bar_buttons_->SetSelection(selected);
  }
  UpdateButtons();
}

bool CDlgCustomize::AddSelectedCommand() {
  CButtonBar* bar = SelectedBar();
  long item = commands_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (!bar || category_ < 0 || item < 0 ||
      item >= static_cast<long>(categories_[category_].buttons.size()))
    return false;
  int count = static_cast<int>(bar->buttons().size());
  int index = AddInsertIndex(bar->selected_button(), count);
  bar->InsertButtonAt(index, categories_[category_].buttons[item]);
  // The new button becomes the selected one, so the next Add is placed relative to it.
  bar->set_selected_button(index);
  RefreshBarButtons();
  return true;
}

bool CDlgCustomize::RemoveSelectedButton() {
  CButtonBar* bar = SelectedBar();
  if (!bar) return false;
  int selected = bar->selected_button();
  int count = static_cast<int>(bar->buttons().size());
  if (selected < 0 || selected >= count) return false;
  bar->RemoveButtonAt(selected);
  // The count is read again after the removal. Counting from 0, removing button 1 of three keeps 1
  // selected, now the button that followed; removing button 2 selects 1; removing a sole button
  // gives 0 - 1 = -1, no selection.
  count = static_cast<int>(bar->buttons().size());
  bar->set_selected_button(selected < count ? selected : count - 1);
  RefreshBarButtons();
  return true;
}

void CDlgCustomize::UpdateButtons() {
  CButtonBar* bar = SelectedBar();
  add_->Enable(bar && commands_->GetSelectedItemCount() > 0);
  remove_->Enable(bar && bar->selected_button() >= 0 &&
                  bar->selected_button() < static_cast<int>(bar->buttons().size()));
}

void CDlgCustomize::OnBeginDrag(wxListEvent& event) {
  long item = event.GetIndex();
  if (category_ < 0 || item < 0 || item >= static_cast<long>(categories_[category_].buttons.size()))
    return;
  std::string bytes = EncodeDraggedButton(categories_[category_].buttons[item]);
  wxCustomDataObject data(ButtonFormat());
  data.SetData(bytes.size(), bytes.data());
  wxDropSource source(data, this);
  // DoDragDrop returns when the drag is over, so data and source can live on the stack. The result
  // is not needed, as CBarDropTarget carries out the drop on a bar.
  source.DoDragDrop(wxDrag_CopyOnly);
}
