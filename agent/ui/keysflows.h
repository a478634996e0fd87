// The Keys page's commands without their window: import, export, delete,
// generate and properties of the stored key pairs, each with its unlock,
// its questions, its message boxes and its event-log lines.  The page
// (agent/ui/keyspage_wx.h) hands it the application object and a
// KeysPageHost for what needs a window: the file dialogs, the key
// passphrase prompt, the wizard, the properties dialog, the list.  Tests
// script the host and drive the flows on a real key store.
//
//   CKeysFlows flows(app, host);
//   flows.Import();   // file dialog, key files, passphrase, store, list
//
// Every flow runs on the GUI thread and lets the event loop run inside its
// dialogs; it keeps no pointer to a stored key across a dialog, so a key
// deleted meanwhile (a client, the expiry) is found missing, not used.
// Passphrases are wiped when a flow is done with them.
#pragma once

#include <string>

class CAgentApp;
class CAgentKey;
class CAgentPrivateKey;

// Ids of the Keys page's own texts (the list's headers are 32775 and
// 32774, as the message texts, ids of the string table).
enum : unsigned int {
  kStrKeysFileFilter = 41210,   // the file dialogs' filter
  kStrKeysGenerate = 41211,     // "&Generate New Keypair..."
  kStrKeysProperties = 41212,   // "Key &Properties"
  kStrKeysImport = 41213,       // "&Import Keypair..."
  kStrKeysExport = 41214,       // "&Export Keypair..."
  kStrKeysDelete = 41215,       // "&Delete Keypair"
  kStrKeysColumnName = 32775,   // "Filename"
  kStrKeysColumnComment = 32774,  // "Comment"
};

// The selected row of the key list: the key's index (the row's item data)
// and the name the row shows.
struct KeysListRow {
  int index = -1;
  std::string name;
};

// What the flows ask of the page and its dialogs.  The dialogs run on the
// agent's modal-dialog stack (AgentCommands::RunModalDialog).
class KeysPageHost {
 public:
  virtual ~KeysPageHost() = default;

  // The open-file dialog of Import (the file must exist): true with the
  // chosen path, false when it was not answered with OK.
  virtual bool ChooseImportFile(std::string* path) = 0;
  // The save-file dialog of Export (asks before overwriting).
  virtual bool ChooseExportFile(std::string* path) = 0;
  // The passphrase prompt of a key file being imported, titled with the
  // key's name and showing its comment.  false on Cancel.
  virtual bool AskKeyPassphrase(const std::string& name, const std::string& comment,
                                std::string* passphrase) = 0;
  // The key generation wizard; true when it ended with Finish.
  virtual bool RunKeyGenWizard() = 0;
  // The properties dialog of the stored key with `index`, which saves a
  // change itself and raises the innermost open modal dialog at its end.
  virtual void RunKeyProperties(int index) = 0;
  // The selected row; false when none is selected.
  virtual bool SelectedRow(KeysListRow* row) = 0;
  // Rebuilds the key list from the store.
  virtual void RefreshKeyList() = 0;
  // Raises the innermost open modal agent dialog.
  virtual void BringModalToFront() = 0;
};

// The private key file of a pair whose public key file is `public_path`,
// for Import and Export alike: the path without ".pub" (any case) when the
// file's name ends so and is longer than that, else the path with ".prv"
// added.  So a pair that Export wrote under any name imports again.
std::string PrivateKeyPathFor(const std::string& public_path);

class CKeysFlows {
 public:
  CKeysFlows(CAgentApp& app, KeysPageHost& host) : app_(app), host_(host) {}

  // Import: unlock (241), file dialog, the public and the private key
  // file, the file's passphrase (empty first, then up to three prompts),
  // re-encryption under the agent passphrase, the store, the list.
  void Import();
  // Export of the selected key: unlock (239), file dialog, the stored
  // private half, the export passphrase, both files.
  void Export();
  // Delete of the selected key: unlock (188), the question, the store.
  void Delete();
  // Generate: unlock (240), the wizard.
  void Generate();
  // Properties of the selected key: unlock (238), the dialog.
  void Properties();

 private:
  bool FindFilePassphrase(const CAgentKey& key, const CAgentPrivateKey& private_key,
                          const std::string& public_path, std::string* passphrase);
  void ExportTo(const KeysListRow& row, const std::string& public_path);

  CAgentApp& app_;
  KeysPageHost& host_;
};
