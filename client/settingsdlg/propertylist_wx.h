// A two-column list of named properties under collapsible categories, whose
// selected row is edited in place: a text, a text with a "..." button, a
// read-only binary block (with or without "..."), or a choice.  The caller
// names every item by an id of its own; operations on an unknown id do
// nothing.  The list tells its parent about edits with three events, the
// item id in GetInt():
//   EVT_PROPERTY_CHANGE  at every change in the editor (the item is then
//                        modified and its edit in progress);
//   EVT_PROPERTY_COMMIT  when the edit is committed (the editor was left);
//   EVT_PROPERTY_BUTTON  when the item's "..." button was pressed.
// Esc in the editor puts back the value the row had when editing began and
// clears the modified flag; Tab and Shift+Tab move to the next or previous
// row, and past the last (first) row on to the next (previous) control;
// Enter in the editor goes back to the list (committing the edit), Enter
// in the list presses the dialog's default button.  Left and Right belong
// to the editor (a choice ignores them).  F1, in the list or its editor,
// asks its parent for help with a wxEVT_HELP from the list whose position
// is on the selected row.  A row is as high as the font's height and
// external leading plus 5 pixels.
#pragma once

#include <wx/propgrid/propgrid.h>

#include <map>
#include <vector>

wxDECLARE_EVENT(EVT_PROPERTY_COMMIT, wxCommandEvent);
wxDECLARE_EVENT(EVT_PROPERTY_CHANGE, wxCommandEvent);
wxDECLARE_EVENT(EVT_PROPERTY_BUTTON, wxCommandEvent);

// Flags of an item (GetItemFlags).
enum : int {
  kPropertyDisabled = 1,
  kPropertyModified = 2,
  kPropertyCategory = 4,
  kPropertyChild = 8,      // belongs to a category
  kPropertyShown = 16,     // has a row (its category is expanded)
  kPropertyExpanded = 32,  // categories
  kPropertyEditing = 64,   // changed in the editor, not yet committed
  kPropertyHasButton = 128,
};

class CPropertyList : public wxPropertyGrid {
 public:
  CPropertyList(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
  ~CPropertyList() override;

  // A category at the top level, expanded.
  void AddCategory(int id, const wxString& name);
  // Items of each kind, under the category `category` (0: at the top
  // level).  Each returns the row the item has, or would have with its
  // category expanded; -1 when the id is taken or the category unknown.
  int AddTextItem(int id, const wxString& name, int category = 0);
  int AddTextButtonItem(int id, const wxString& name, int category = 0);
  int AddBinaryItem(int id, const wxString& name, int category = 0);
  int AddBinaryButtonItem(int id, const wxString& name, int category = 0);
  // choices: the entries separated by "\n".
  int AddChoiceItem(int id, const wxString& name, const wxString& choices, int category = 0);

  // Values; each getter returns the item's modified flag.
  void SetItemText(int id, const wxString& text);
  bool GetItemText(int id, wxString* text) const;
  void SetItemBinary(int id, const void* bytes, size_t length);
  bool GetItemBinary(int id, std::vector<unsigned char>* bytes) const;
  // The index of a choice item's entry.
  void SetItemValue(int id, int value);
  bool GetItemValue(int id, int* value) const;

  // Expands the item's category when needed and selects its row.
  void SelectItem(int id);
  // The id of the selected row, 0 for none.
  int GetSelectedItem() const { return IdOf(GetSelection()); }
  // Removes the item, and a category's items with it.
  void RemoveItem(int id);
  void EnableItem(int id, bool enabled);
  // Sets the modified flag, or clears it with the edit-in-progress flag.
  void SetItemModified(int id, bool modified);
  // The id of the row at the point (client coordinates), 0 for none.
  int ItemFromPoint(int x, int y) const;
  // The flags above, -1 for an unknown id.
  int GetItemFlags(int id) const;
  void ResetContent();
  // The width of the name column, in pixels.
  void SetNameWidth(int width);

  // Expands or collapses a category as a click on its box does.
  void ExpandCategory(int id, bool expand);
  // What the item's "..." button does: EVT_PROPERTY_BUTTON.
  void PressButton(int id);

  bool SetFont(const wxFont& font) override;

 private:
  enum class Kind { kCategory, kText, kTextButton, kBinary, kBinaryButton, kChoice };
  struct Value {
    int index = 0;
    wxString text;
    std::vector<unsigned char> bytes;
  };
  struct Item {
    Kind kind = Kind::kText;
    int category = 0;
    bool modified = false;
    bool editing = false;
    Value value;
    Value saved;  // the value when editing began; Esc puts it back
    wxPGProperty* property = nullptr;
  };

  int AddItem(int id, const wxString& name, int category, Kind kind, const wxString& choices);
  Item* Find(int id);
  const Item* Find(int id) const;
  int IdOf(const wxPGProperty* property) const;
  int RowOf(int id) const;
  void ShowValue(Item* item);
  void Notify(const wxEventType& type, int id);
  void OnEditorText(wxCommandEvent& event);
  void OnChanged(wxPropertyGridEvent& event);
  void OnCollapsed(wxPropertyGridEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void CancelEdit(int id);
  void MoveEdit(bool forward);
  bool PressDefaultButton();
  void AskRowHelp();
  void ApplyRowHeight();

  std::map<int, Item> items_;
  bool filling_ = false;  // values written by us, not typed
};
