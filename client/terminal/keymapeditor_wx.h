// The keymap editor: the list of one key-binding file's bindings with New,
// Open, Save and Save As, the dialog that edits one binding, and the field
// that captures a shortcut key.  The file format and the action catalogue
// are in keybindings.h; these windows only lay them out.
//
// The caller (the keyboard page of the Settings dialog) runs the editor
// modally on a file name and takes the name back, whichever button ended
// it:
//
//   CDlgKeymapEditor editor(parent);
//   editor.SetFileName(current);   // "" for a new, untitled file
//   editor.ShowModal();            // wxID_OK (Exit) or wxID_CANCEL
//   if (!editor.GetFileName().empty()) current = editor.GetFileName();
//
// A relative file name is taken in the user base directory, as the terminal
// view takes the key-binding file setting.  While the editor runs it owns
// the program's message boxes.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "client/terminal/keybindings.h"

class wxButton;
class wxChoice;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

// Control ids of the two dialogs (OK and Cancel are wx's).
enum KeymapEditorControl {
  kIdKeymapList = 1010,
  kIdKeymapAdd = 3050,
  kIdKeymapEdit = 3051,
  kIdKeymapRemove = 3052,
  kIdKeymapNew = 3053,
  kIdKeymapOpen = 3054,
  kIdKeymapSave = 3055,
  kIdKeymapSaveAs = 3056,
  kIdEntryShortcut = 3057,
  kIdEntryFunction = 3058,
  kIdEntryArgumentLabel = 3059,
  kIdEntryUnitsLabel = 3060,
  kIdEntryArgumentEdit = 3061,
  kIdEntryArgumentList = 3063,
  kIdEntryUnits = 3065,
};

// The shortcut-key field: records the next key press together with the
// held Shift, Control and Alt keys and shows it as "Ctrl+Shift+F6".  Keys
// reach it before the dialog: Escape (without modifiers) is always
// recorded and never cancels the dialog; Tab (without modifiers) is
// recorded when the field is empty and still moves the focus; F1 is a key
// like any other.  Modifier keys alone record nothing.
class CKeyCaptureEdit : public wxTextCtrl {
 public:
  CKeyCaptureEdit(wxWindow* parent, wxWindowID id);

  bool HasKey() const { return has_key_; }
  const KeyBinding& GetKey() const { return key_; }
  // Shows a key without recording it (the row being edited).
  void ShowKeyText(const std::string& text);

 private:
  void OnCharHook(wxKeyEvent& event);
  void Record(int vk, uint8_t modifier_flags);

  KeyBinding key_{KEYBINDING_VIRTKEY, 0, 0};
  bool has_key_ = false;
};

// One binding: the captured shortcut key, the function and its argument.
// The caller sets the fields before ShowModal (all empty to add a binding)
// and reads them after wxID_OK.  OK stays disabled until a key is captured
// and a function chosen.
class CDlgKeymapEntry : public wxDialog {
 public:
  explicit CDlgKeymapEntry(wxWindow* parent);

  int ShowModal() override;

  std::string key_text;     // shown in the shortcut field on opening
  std::string action_text;  // the action, built anew by OK
  KeyBinding captured_key{KEYBINDING_VIRTKEY, 0, 0};
  bool has_key = false;  // captured_key holds a key

  CKeyCaptureEdit* shortcut() const { return shortcut_; }
  wxChoice* function_list() const { return function_; }
  wxStaticText* argument_label() const { return argument_label_; }
  wxTextCtrl* argument_edit() const { return argument_edit_; }
  wxChoice* argument_list() const { return argument_list_; }
  wxChoice* units_list() const { return units_; }
  wxButton* ok_button() const { return ok_; }

 private:
  void UpdateArgumentControls(bool opening);
  void UpdateOkButton();
  void OnShortcutChanged(wxCommandEvent& event);
  void OnFunctionChanged(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);
  void OnHelpKey(wxKeyEvent& event);

  CKeyCaptureEdit* shortcut_ = nullptr;
  wxChoice* function_ = nullptr;
  wxStaticText* argument_label_ = nullptr;
  wxTextCtrl* argument_edit_ = nullptr;
  wxChoice* argument_list_ = nullptr;
  wxStaticText* units_label_ = nullptr;
  wxChoice* units_ = nullptr;
  wxButton* ok_ = nullptr;
  std::string first_argument_, second_argument_;
};

// Chooses a key-binding file: an open dialog (the file must exist) or a
// save dialog (asks before overwriting), starting in `folder`.  Returns the
// chosen path, or "" when cancelled.
using KeymapFileChooser =
    std::function<std::string(wxWindow* parent, bool save, const std::string& folder)>;

// The list of one key-binding file's bindings.
class CDlgKeymapEditor : public wxDialog {
 public:
  explicit CDlgKeymapEditor(wxWindow* parent);
  ~CDlgKeymapEditor() override;

  void SetFileName(const std::string& name) { file_name_ = name; }
  const std::string& GetFileName() const { return file_name_; }
  // Loads the file when a name is set, then runs the dialog: wxID_OK for
  // Exit, wxID_CANCEL for Escape or the close box.
  int ShowModal() override;

  // The file dialogs of Open and Save As (none: the toolkit's); returns the
  // previous chooser.
  static KeymapFileChooser SetFileChooser(KeymapFileChooser chooser);

  bool IsModified() const { return modified_; }
  wxListCtrl* list() const { return list_; }

  // The commands of the buttons.
  void OnNew();
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  void OnAdd();
  void OnEdit();
  void OnRemove();

 private:
  void LoadKeyBindings();
  // Writes the list to the file; false (after telling the user) when the
  // file could not be written, and the list stays marked as changed.
  bool SaveKeyBindings();
  // Asks about unsaved changes: 1 to go on, 0 to stop.
  int QuerySaveChanges();
  void Leave(int result);
  void ClearRows();
  void AppendRow(const KeyBinding& binding, const std::string& action);
  void SetTitleFor(const std::string& name);
  void UpdateButtons();
  std::string FullPath() const;
  std::string ChooseFile(bool save);

  void OnButton(wxCommandEvent& event);
  void OnListSelection(wxListEvent& event);
  void OnListActivated(wxListEvent& event);
  void OnClose(wxCloseEvent& event);

  std::string file_name_;
  bool modified_ = false;
  wxListCtrl* list_ = nullptr;
  wxButton* edit_ = nullptr;
  wxButton* remove_ = nullptr;
};
