// The property list on the framework's property grid.
#include "client/settingsdlg/propertylist_wx.h"

#include <wx/button.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/props.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/toplevel.h>

// The three events differ only in type. Notify sends each of them to the list's parent with the
// item id in GetInt().
wxDEFINE_EVENT(EVT_PROPERTY_COMMIT, wxCommandEvent);
wxDEFINE_EVENT(EVT_PROPERTY_CHANGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_PROPERTY_BUTTON, wxCommandEvent);

namespace {

// Stands in the value column for both binary kinds, whatever their bytes are. The bytes themselves
// are kept in the item's value and never reach the grid.
const char kBinaryText[] = "<binary>";

// The grid finds properties by name, so each row gets one made from its id: 42 becomes "p42". Ids
// are unique in items_, which makes these names unique too, even when two rows have the same
// label.
wxString KeyOf(int id) { return wxString::Format("p%d", id); }

// The editor of a binary row with a button: its text cannot be changed,
// its button works.
class CReadOnlyButtonEditor : public wxPGTextCtrlAndButtonEditor {
 public:
  wxString GetName() const override { return "KvReadOnlyTextAndButton"; }
  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    wxPGWindowList windows = wxPGTextCtrlAndButtonEditor::CreateControls(grid, property, pos, size);
    // Only the text control is locked. The button is the secondary window of the pair and stays
    // enabled.
    if (auto* text = wxDynamicCast(windows.GetPrimary(), wxTextCtrl)) text->SetEditable(false);
    return windows;
  }
};

wxPGEditor* ReadOnlyButtonEditor() {
  // The function-local static registers the editor once for the whole program, however many lists
  // are created. The grid library keeps the registered object, so nothing here deletes it.
  static wxPGEditor* editor =
      wxPropertyGrid::DoRegisterEditorClass(new CReadOnlyButtonEditor, "KvReadOnlyTextAndButton");
  return editor;
}

// A text row with a "..." button beside its editor; the button is the
// list's business, not a dialog of the grid's.
class CButtonTextProperty : public wxStringProperty {
 public:
  CButtonTextProperty(const wxString& name, const wxString& key, CPropertyList* list, int id,
                      bool read_only)
      : wxStringProperty(name, key), list_(list), id_(id) {
    SetEditor(read_only ? ReadOnlyButtonEditor() : wxPGEditor_TextCtrlAndButton);
  }
  bool OnEvent(wxPropertyGrid* grid, wxWindow* primary, wxEvent& event) override {
    // The button press goes to the list as an event for its parent. False tells the grid that the
    // value did not change here. Other events, such as typing, take the normal path of a string
    // property.
    if (event.GetEventType() == wxEVT_BUTTON) {
      list_->PressButton(id_);
      return false;
    }
    return wxStringProperty::OnEvent(grid, primary, event);
  }

 private:
  // Not owned. The list is the grid that holds this property.
  CPropertyList* list_;
  int id_;
};

}  // namespace

// The handlers are bound on the list itself and also get events that come up from its editor
// controls. The key hook sees Tab, Enter and Esc before the focused editor does.
CPropertyList::CPropertyList(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size)
    : wxPropertyGrid(parent, id, pos, size, wxPG_DEFAULT_STYLE | wxTAB_TRAVERSAL) {
  SetNameWidth(100);
  ApplyRowHeight();
  Bind(wxEVT_TEXT, &CPropertyList::OnEditorText, this);
  Bind(wxEVT_PG_CHANGED, &CPropertyList::OnChanged, this);
  Bind(wxEVT_PG_ITEM_COLLAPSED, &CPropertyList::OnCollapsed, this);
  Bind(wxEVT_CHAR_HOOK, &CPropertyList::OnCharHook, this);
}

CPropertyList::~CPropertyList() = default;

bool CPropertyList::SetFont(const wxFont& font) {
  bool changed = wxPropertyGrid::SetFont(font);
  // The row height is derived from the font, so it is worked out again after the base class has
  // taken the new font.
  ApplyRowHeight();
  return changed;
}

void CPropertyList::ApplyRowHeight() {
  int width = 0, height = 0, descent = 0, leading = 0;
  wxFont font = GetFont();
  GetTextExtent("jG", &width, &height, &descent, &leading, &font);
  // Overrides the grid's own line height. A font with height 15 and external leading 1 gives rows
  // of 15 + 1 + 5 = 21 pixels. The virtual size depends on this height, so it is recalculated
  // before the redraw.
  m_lineHeight = height + leading + 5;
  RecalculateVirtualSize();
  Refresh();
}

void CPropertyList::AddCategory(int id, const wxString& name) {
  // Id 0 is never stored, because it means "no category" in the Add calls and "no item" in the
  // lookups.
  if (id == 0 || items_.count(id)) return;
  Item& item = items_[id];
  item.kind = Kind::kCategory;
  item.property = Append(new wxPropertyCategory(name, KeyOf(id)));
}

int CPropertyList::AddTextItem(int id, const wxString& name, int category) {
  return AddItem(id, name, category, Kind::kText, "");
}
int CPropertyList::AddTextButtonItem(int id, const wxString& name, int category) {
  return AddItem(id, name, category, Kind::kTextButton, "");
}
int CPropertyList::AddBinaryItem(int id, const wxString& name, int category) {
  return AddItem(id, name, category, Kind::kBinary, "");
}
int CPropertyList::AddBinaryButtonItem(int id, const wxString& name, int category) {
  return AddItem(id, name, category, Kind::kBinaryButton, "");
}
int CPropertyList::AddChoiceItem(int id, const wxString& name, const wxString& choices,
                                 int category) {
  return AddItem(id, name, category, Kind::kChoice, choices);
}

// The one path by which all the item kinds are made. Everything is checked before a property is
// created, so a refused call leaves both the grid and items_ as they were.
int CPropertyList::AddItem(int id, const wxString& name, int category, Kind kind,
                           const wxString& choices) {
  if (id == 0 || items_.count(id)) return -1;
  // This pointer stays valid when the new item is inserted below, since a std::map does not move
  // its elements.
  Item* parent = category ? Find(category) : nullptr;
  if (category && (!parent || parent->kind != Kind::kCategory)) return -1;
  wxPGProperty* property = nullptr;
  switch (kind) {
    case Kind::kText:
    case Kind::kBinary: property = new wxStringProperty(name, KeyOf(id)); break;
    case Kind::kTextButton:
    case Kind::kBinaryButton:
      property = new CButtonTextProperty(name, KeyOf(id), this, id, kind == Kind::kBinaryButton);
      break;
    case Kind::kChoice: {
      // Empty entries between separators are kept so that the indexes match the caller's list:
      // "A\n\nB" gives A = 0, an empty entry = 1 and B = 2.
      wxArrayString entries = wxStringTokenize(choices, "\n", wxTOKEN_RET_EMPTY);
      property = new wxEnumProperty(name, KeyOf(id), entries);
      break;
    }
    case Kind::kCategory: return -1;
  }
  if (kind == Kind::kBinary) property->ChangeFlag(wxPG_PROP_READONLY, true);
  Item& item = items_[id];
  item.kind = kind;
  item.category = category;
  // Append() would put the row into the last category.
  item.property = AppendIn(parent ? parent->property : GetRoot(), property);
  ShowValue(&item);
  return RowOf(id);
}

CPropertyList::Item* CPropertyList::Find(int id) {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

const CPropertyList::Item* CPropertyList::Find(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

// A linear search over the items. A property that belongs to no item, or no property at all, gives
// 0, so callers can pass GetSelection() unchecked.
int CPropertyList::IdOf(const wxPGProperty* property) const {
  for (const auto& [id, item] : items_)
    if (item.property == property) return id;
  return 0;
}

// Counts visible rows from the top, categories included. For a hidden item the category's row is
// taken instead: with the category at row 2 and the item second in it (index 1), the result is 2 +
// 1 + 1 = 4. The recursion goes one level deep, as categories have no category of their own.
int CPropertyList::RowOf(int id) const {
  const Item* item = Find(id);
  if (!item) return -1;
  int row = 0;
  for (wxPropertyGridConstIterator it = GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it, ++row)
    if (*it == item->property) return row;
  // Under a collapsed category: the row it takes once the category opens.
  const Item* parent = Find(item->category);
  if (!parent) return -1;
  return RowOf(item->category) + 1 + static_cast<int>(item->property->GetIndexInParent());
}

void CPropertyList::ShowValue(Item* item) {
  // Writing to the grid can raise the same events as typing. While this flag is set, OnEditorText
  // and OnChanged ignore them, so setting a value from code neither marks the item modified nor
  // notifies the parent.
  filling_ = true;
  switch (item->kind) {
    case Kind::kText:
    case Kind::kTextButton: SetPropertyValue(item->property, item->value.text); break;
    case Kind::kBinary:
    case Kind::kBinaryButton: SetPropertyValue(item->property, wxString(kBinaryText)); break;
    case Kind::kChoice:
      SetPropertyValue(item->property, static_cast<long>(item->value.index));
      break;
    case Kind::kCategory: break;
  }
  // An open editor holds its own copy of the value and has to be refreshed separately.
  if (GetSelection() == item->property) RefreshEditor();
  filling_ = false;
}

void CPropertyList::SetItemText(int id, const wxString& text) {
  Item* item = Find(id);
  if (!item || item->kind == Kind::kCategory) return;
  // Only the value changes; the modified and editing flags stay as they are. SetItemBinary and
  // SetItemValue work the same way.
  item->value.text = text;
  ShowValue(item);
}

bool CPropertyList::GetItemText(int id, wxString* text) const {
  const Item* item = Find(id);
  // False means either an unknown id or an unmodified item. For an unknown id the output is not
  // written, so it keeps what the caller put there.
  if (!item) return false;
  *text = item->value.text;
  return item->modified;
}

void CPropertyList::SetItemBinary(int id, const void* bytes, size_t length) {
  Item* item = Find(id);
  if (!item || item->kind == Kind::kCategory) return;
  const auto* begin = static_cast<const unsigned char*>(bytes);
  // Null bytes store an empty block, whatever the length says.
  item->value.bytes.assign(begin, begin + (bytes ? length : 0));
  ShowValue(item);
}

bool CPropertyList::GetItemBinary(int id, std::vector<unsigned char>* bytes) const {
  const Item* item = Find(id);
  if (!item) return false;
  *bytes = item->value.bytes;
  return item->modified;
}

void CPropertyList::SetItemValue(int id, int value) {
  Item* item = Find(id);
  if (!item || item->kind == Kind::kCategory) return;
  item->value.index = value;
  ShowValue(item);
}

bool CPropertyList::GetItemValue(int id, int* value) const {
  const Item* item = Find(id);
  if (!item) return false;
  *value = item->value.index;
  return item->modified;
}

void CPropertyList::SelectItem(int id) {
  Item* item = Find(id);
  if (!item) return;
  // The category is opened first so that the row is visible when it is selected.
  if (item->category) ExpandCategory(item->category, true);
  // False leaves the focus out of the editor; MoveEdit passes true to start editing.
  SelectProperty(item->property, false);
}

void CPropertyList::RemoveItem(int id) {
  Item* item = Find(id);
  if (!item) return;
  // Fetched first, because the erase below destroys the item that holds the pointer.
  wxPGProperty* property = item->property;
  if (item->kind == Kind::kCategory) {
    // The category's items leave the map here, while their properties are deleted by the grid
    // together with the category property.
    for (auto it = items_.begin(); it != items_.end();)
      it = it->second.category == id ? items_.erase(it) : std::next(it);
  }
  items_.erase(id);
  DeleteProperty(property);
}

void CPropertyList::EnableItem(int id, bool enabled) {
  if (Item* item = Find(id)) EnableProperty(item->property, enabled);
}

void CPropertyList::SetItemModified(int id, bool modified) {
  Item* item = Find(id);
  if (!item) return;
  item->modified = modified;
  // Ending the edit as well makes the next keystroke start a new one, with a fresh value saved for
  // Esc.
  if (!modified) item->editing = false;
}

int CPropertyList::ItemFromPoint(int x, int y) const {
  // HitTest expects coordinates in the whole scrolled area, not in the visible window.
  wxPoint at = CalcUnscrolledPosition(wxPoint(x, y));
  return IdOf(HitTest(at).GetProperty());
}

int CPropertyList::GetItemFlags(int id) const {
  const Item* item = Find(id);
  if (!item) return -1;
  // Example: a modified "..." row in an expanded category, enabled and with no edit in progress,
  // gives 2 + 8 + 16 + 128 = 154.
  int flags = 0;
  if (!item->property->IsEnabled()) flags |= kPropertyDisabled;
  if (item->modified) flags |= kPropertyModified;
  if (item->editing) flags |= kPropertyEditing;
  if (item->kind == Kind::kCategory) {
    flags |= kPropertyCategory;
    if (!item->property->HasFlag(wxPG_PROP_COLLAPSED)) flags |= kPropertyExpanded;
  }
  const Item* parent = Find(item->category);
  if (parent) flags |= kPropertyChild;
  if (!parent || !parent->property->HasFlag(wxPG_PROP_COLLAPSED)) flags |= kPropertyShown;
  if (item->kind == Kind::kTextButton || item->kind == Kind::kBinaryButton)
    flags |= kPropertyHasButton;
  return flags;
}

void CPropertyList::ResetContent() {
  // The map is emptied before the grid, so an event raised during Clear() finds no item and is
  // ignored.
  items_.clear();
  Clear();
}

void CPropertyList::SetNameWidth(int width) { SetSplitterPosition(width); }

void CPropertyList::ExpandCategory(int id, bool expand) {
  Item* item = Find(id);
  if (!item || item->kind != Kind::kCategory || !item->property->IsEnabled()) return;
  if (expand) {
    Expand(item->property);
    return;
  }
  // Read before collapsing, since the grid may drop a selection that becomes hidden. The category
  // row then takes it over.
  wxPGProperty* selected = GetSelection();
  Collapse(item->property);
  if (selected && selected->GetParent() == item->property) SelectProperty(item->property);
}

void CPropertyList::PressButton(int id) {
  if (Find(id)) Notify(EVT_PROPERTY_BUTTON, id);
}

void CPropertyList::Notify(const wxEventType& type, int id) {
  wxCommandEvent event(type, GetId());
  event.SetInt(id);
  event.SetEventObject(this);
  // The parent's handler runs before this returns, so callers store the new value and flags first.
  if (GetParent()) GetParent()->GetEventHandler()->ProcessEvent(event);
}

void CPropertyList::OnEditorText(wxCommandEvent& event) {
  event.Skip();
  auto* editor = wxDynamicCast(event.GetEventObject(), wxTextCtrl);
  // Only typing in the selected row's own editor counts, not text events from other controls or
  // from ShowValue.
  if (filling_ || !editor || editor != GetEditorControl()) return;
  int id = IdOf(GetSelection());
  Item* item = Find(id);
  if (!item || (item->kind != Kind::kText && item->kind != Kind::kTextButton)) return;
  // The toolkit reports a change more than once, and reports our own
  // writes into the editor.
  if (item->value.text == editor->GetValue()) return;
  // The first change of an edit keeps the value it began with, for Esc.
  if (!item->editing) item->saved = item->value;
  // Example: a row holds "ab" and the user types c, then d. The first change saves "ab"; the
  // second finds editing set and leaves it alone, so Esc returns from "abcd" to "ab".
  item->modified = item->editing = true;
  item->value.text = editor->GetValue();
  Notify(EVT_PROPERTY_CHANGE, id);
}

// The grid calls this when it has accepted a new value. Text rows have usually been marked by
// OnEditorText already, while a choice has no typing phase: one pick sends CHANGE and then COMMIT
// from here.
void CPropertyList::OnChanged(wxPropertyGridEvent& event) {
  event.Skip();
  int id = IdOf(event.GetProperty());
  Item* item = Find(id);
  if (!item || filling_) return;
  if (item->kind == Kind::kChoice) {
    if (!item->editing) item->saved = item->value;
    item->value.index = static_cast<int>(event.GetProperty()->GetValue().GetLong());
    if (!item->editing) {
      item->modified = item->editing = true;
      Notify(EVT_PROPERTY_CHANGE, id);
    }
  } else if (item->kind == Kind::kText || item->kind == Kind::kTextButton) {
    item->value.text = event.GetProperty()->GetValueAsString();
  }
  // A change without an edit in progress sends no COMMIT.
  if (!item->editing) return;
  // The committed value becomes the one Esc returns to. The modified flag stays set until the
  // caller clears it.
  item->saved = item->value;
  item->editing = false;
  Notify(EVT_PROPERTY_COMMIT, id);
}

void CPropertyList::OnCollapsed(wxPropertyGridEvent& event) {
  event.Skip();
  wxPGProperty* selected = GetSelection();
  if (selected && selected->GetParent() == event.GetProperty()) SelectProperty(event.GetProperty());
}

void CPropertyList::CancelEdit(int id) {
  Item* item = Find(id);
  if (!item) return;
  item->value = item->saved;
  item->modified = item->editing = false;
  // The old value is shown before the focus leaves the editor, so the editor no longer holds the
  // abandoned text at that point.
  ShowValue(item);
  SetFocus();
}

void CPropertyList::MoveEdit(bool forward) {
  std::vector<wxPGProperty*> rows;
  for (wxPropertyGridIterator it = GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it)
    rows.push_back(*it);
  wxPGProperty* selected = GetSelection();
  // With no row selected, moving forward starts at row 0, while moving backward starts at -2 and
  // leaves the list at once.
  int at = -1;
  for (size_t i = 0; i < rows.size(); i++)
    if (rows[i] == selected) at = static_cast<int>(i);
  for (int i = at + (forward ? 1 : -1); i >= 0 && i < static_cast<int>(rows.size());
       i += forward ? 1 : -1) {
    // Categories and disabled rows are passed over. With rows category, text, disabled, text, Tab
    // from row 1 lands on row 3.
    if (rows[i]->IsCategory() || !rows[i]->IsEnabled()) continue;
    SelectProperty(rows[i], true);
    if (auto* text = wxDynamicCast(GetEditorControl(), wxTextCtrl)) text->SelectAll();
    return;
  }
  // Past the last (or before the first) row: the next control.
  UnfocusEditor();
  Navigate(forward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

// A key that is handled here returns without Skip(), which keeps it from the editor and the
// dialog. A break leads to Skip() and normal handling.
void CPropertyList::OnCharHook(wxKeyEvent& event) {
  int id = IdOf(GetSelection());
  bool in_editor = IsEditorFocused();
  switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
      // With the focus in the list Esc is passed on, so the dialog can act on it.
      if (!in_editor || !id) break;
      CancelEdit(id);
      return;
    case WXK_TAB:
      // The test for id 0 must come before Find(id), which would return null for it.
      if (in_editor || !id || Find(id)->kind == Kind::kCategory) {
        MoveEdit(!event.ShiftDown());
        return;
      }
      // On an editable row: into its editor.
      SelectProperty(GetSelection(), true);
      if (auto* text = wxDynamicCast(GetEditorControl(), wxTextCtrl)) text->SelectAll();
      return;
    case WXK_LEFT:
    case WXK_RIGHT:
      // The editor's own keys: a text moves its caret, a choice keeps its
      // entry, and the list never sees them.
      if (!in_editor || wxDynamicCast(GetEditorControl(), wxTextCtrl)) break;
      return;
    case WXK_F1:
      if (event.HasAnyModifiers()) break;
      AskRowHelp();
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // In the editor: back to the list, which commits the edit; in the
      // list: the dialog's default button.
      if (in_editor) {
        // Committed explicitly before the focus moves, so the parent gets its COMMIT event while
        // the row is still selected.
        CommitChangesFromEditor();
        SetFocus();
        return;
      }
      if (PressDefaultButton()) return;
      break;
  }
  event.Skip();
}

void CPropertyList::AskRowHelp() {
  // The editor's request is the list's, at the selected row.
  wxPoint at = wxDefaultPosition;
  if (wxPGProperty* selected = GetSelection()) {
    wxRect row = GetPropertyRect(selected, selected);
    // The row rectangle is in scrolled-area coordinates, so it is converted to the window and then
    // to the screen. A row at y 42 with height 21 is asked about at 42 + 10 = 52. With no
    // selection the default position is sent.
    at = ClientToScreen(CalcScrolledPosition(wxPoint(row.x + 1, row.y + row.height / 2)));
  }
  wxHelpEvent help(wxEVT_HELP, GetId(), at, wxHelpEvent::Origin_Keyboard);
  help.SetEventObject(this);
  if (GetParent()) GetParent()->GetEventHandler()->ProcessEvent(help);
}

bool CPropertyList::PressDefaultButton() {
  auto* top = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow);
  // The cast also covers a window without a default item, since casting null gives null. False
  // lets OnCharHook pass Enter on.
  auto* button = top ? wxDynamicCast(top->GetDefaultItem(), wxButton) : nullptr;
  if (!button || !button->IsEnabled()) return false;
  // The click is built by hand and handled before this returns, so the dialog's handler may
  // already have run when the caller goes on.
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
  return true;
}
