// The Keys page's commands: import, export, delete, generate and
// properties of the stored key pairs, over the key store and the host's
// dialogs.
#include "agent/ui/keysflows.h"

#include <strings.h>

#include <memory>

#include "agent/core/agentapp.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentui.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshwipe.h"

namespace {

// Ids of texts in the string table. Where an outcome is both logged and shown, it often has two
// texts: kStrImported with the key's name goes to the event log, kStrImportedBox to the message
// box.
enum : unsigned int {
  kStrCannotReencrypt = 161,
  kStrImported = 162,
  kStrImportedBox = 163,
  kStrNotImported = 164,
  kStrImportFailed = 165,
  kStrCannotDelete = 166,
  kStrCannotDeleteBox = 167,
  kStrDeleted = 168,
  kStrCannotReadForExport = 169,
  kStrExported = 170,
  kStrExportFailed = 171,
  kStrExportedBox = 172,
  kStrExportFailedBox = 173,
  kStrExportPassphrase = 186,
  kStrExportEmptyQuestion = 187,
  kStrReasonDelete = 188,
  kStrReasonProperties = 238,
  kStrReasonExport = 239,
  kStrReasonGenerate = 240,
  kStrReasonImport = 241,
  kStrCannotLoadPublic = 32776,
  kStrCannotLoadPrivate = 32777,
  kStrConfirmDelete = 32779,
  kStrNoSuchKey = 32780,
  kStrInvalidPassphrase = 32802,
  kStrInvalidPassphraseGiveUp = 32806,
};

// Prompts for a key file's passphrase before Import gives up.
constexpr int kPassphraseAttempts = 3;

// A text of the table, a line break and a path.
std::string WithPath(unsigned int id, const std::string& path) {
  return LoadAgentString(id) + "\n" + path;
}

}  // namespace

// "dir/id.pub" and "dir/id.PUB" give "dir/id" with the case of the rest kept, "dir/id.key" gives
// "dir/id.key.prv", and a file named just ".pub" gives ".pub.prv" because nothing would remain of
// its name.
std::string PrivateKeyPathFor(const std::string& public_path) {
  const std::string name = BaseNameAnySeparator(public_path);
  const size_t n = name.size();
  // The length test comes first because it also keeps the pointer n - 4 from landing before the
  // start of a short name.
  if (n > 4 && strcasecmp(name.c_str() + n - 4, ".pub") == 0)
    return public_path.substr(0, public_path.size() - 4);
  return public_path + ".prv";
}

// Reads and checks both files before the store is touched, so a missing file or an unknown
// passphrase ends the import with the store unchanged.
void CKeysFlows::Import() {
  if (!app_.RequestUnlock(LoadAgentString(kStrReasonImport), false)) return;
  std::string public_path;
  if (!host_.ChooseImportFile(&public_path)) {
    app_.RearmAutoLock();
    host_.BringModalToFront();
    return;
  }

  CAgentKey key;
  // ReadPublicKeyFile takes no path, so the key has to be given its file beforehand.
  key.SetFromFileName(public_path);
  if (!key.ReadPublicKeyFile()) {
    app_.MessageBoxText(WithPath(kStrCannotLoadPublic, public_path), kAgentBoxIconError);
    return;
  }
  const std::string private_path = PrivateKeyPathFor(public_path);
  // The private half is given the address of key, which is declared first and therefore outlives
  // it.
  CAgentPrivateKey private_key(private_path, &key);
  if (!private_key.ReadPrivateKeyFile()) {
    app_.MessageBoxText(WithPath(kStrCannotLoadPrivate, private_path), kAgentBoxIconError);
    return;
  }
  std::string file_passphrase;
  // FindFilePassphrase has already told the user about a failure and wiped the passphrase, so a
  // plain return is enough.
  if (!FindFilePassphrase(key, private_key, public_path, &file_passphrase)) return;

  // The prompts let the loop run; the store may have been locked meanwhile.
  CKeyStore& store = app_.Store();
  // Fetched only now, after the prompts, because a pointer taken before them could be out of date.
  // Null means there is no agent passphrase to encrypt under.
  const std::string* agent_passphrase = store.GetPassphrase();
  if (!agent_passphrase || !private_key.Reencrypt(file_passphrase, *agent_passphrase)) {
    app_.LogEvent(kAgentLogError, LoadAgentString(kStrCannotReencrypt), nullptr);
    app_.MessageBoxId(kStrCannotReencrypt, kAgentBoxIconError);
  }
  ssh_wipe_string(&file_passphrase);

  // A negative index means the pair was not stored. The list is rebuilt before the boxes below
  // open, so it already shows the result behind them.
  const int index = store.AddKeyPair(private_key, key);
  host_.RefreshKeyList();
  if (index >= 0) {
    app_.NotifyStoreChanged(kAgentStoreAdded);
    app_.LogEvent(kAgentLogAdd, FormatAgentString(kStrImported, {key.GetName()}), nullptr);
    app_.MessageBoxId(kStrImportedBox, kAgentBoxIconInformation);
  } else {
    app_.LogEvent(kAgentLogError, FormatAgentString(kStrNotImported, {key.GetName()}), nullptr);
    app_.MessageBoxId(kStrImportFailed, kAgentBoxIconError);
  }
  app_.RearmAutoLock();
  host_.BringModalToFront();
}

// Tries the empty passphrase first, so an unprotected file imports without a prompt. On true the
// passphrase is left in *passphrase for the caller to use and wipe; on false it has been wiped.
// Three wrong answers bring three "invalid" boxes and then the final one.
bool CKeysFlows::FindFilePassphrase(const CAgentKey& key, const CAgentPrivateKey& private_key,
                                    const std::string& public_path, std::string* passphrase) {
  passphrase->clear();
  if (private_key.TestPassphrase(*passphrase)) return true;
  for (int attempt = 0; attempt < kPassphraseAttempts; ++attempt) {
    // Cancel counts as an attempt with the empty passphrase.
    if (!host_.AskKeyPassphrase(key.GetName(), key.GetComment(), passphrase))
      ssh_wipe_string(passphrase);
    if (private_key.TestPassphrase(*passphrase)) return true;
    // Wiped before the box opens, so the wrong passphrase does not stay in memory while the user
    // reads the message.
    ssh_wipe_string(passphrase);
    app_.MessageBoxId(kStrInvalidPassphrase, kAgentBoxIconError);
  }
  app_.MessageBoxText(WithPath(kStrInvalidPassphraseGiveUp, public_path), kAgentBoxIconWarning);
  host_.BringModalToFront();
  return false;
}

void CKeysFlows::Export() {
  KeysListRow row;
  // The row is copied before any dialog opens: later changes of the selection do not alter which
  // key is exported, and with no selection no unlock is asked for.
  if (!host_.SelectedRow(&row)) return;
  app_.RearmAutoLock();
  if (!app_.RequestUnlock(LoadAgentString(kStrReasonExport), false)) return;
  std::string public_path;
  // ExportTo reports its own result, so the two calls below run alike after success, failure and a
  // cancelled file dialog.
  if (host_.ChooseExportFile(&public_path)) ExportTo(row, public_path);
  app_.RearmAutoLock();
  host_.BringModalToFront();
}

void CKeysFlows::ExportTo(const KeysListRow& row, const std::string& public_path) {
  CKeyStore& store = app_.Store();
  // The file dialog ran after the row was taken, so the key may be gone by now; a missing key and
  // an unreadable private half get the same message.
  const CAgentKey* stored = store.FindByIndex(row.index);
  std::unique_ptr<CAgentPrivateKey> stored_private;
  if (!stored || !store.ReadPrivateKey(row.index, &stored_private)) {
    app_.MessageBoxId(kStrCannotReadForExport, kAgentBoxIconWarning);
    return;
  }
  // Copies of both halves: the passphrase prompt lets the loop run, and the
  // stored key may go meanwhile.
  CAgentKey key;
  key.CopyFrom(*stored);
  CAgentPrivateKey private_key(&key);
  private_key.SetBlob(stored_private->GetBlob().data(), stored_private->GetBlob().size());
  // A private half without a comment of its own takes that of the public key.
  private_key.SetComment(stored_private->GetComment().empty() ? key.GetComment()
                                                              : stored_private->GetComment());
  stored_private.reset();
  const std::string private_path = PrivateKeyPathFor(public_path);

  std::string export_passphrase;
  bool answered = false;
  // Both flags are needed: shown tells whether the modal call went through, answered whether the
  // user gave a passphrase. Either being false ends the export before a file is written.
  const bool shown = app_.RunModal([&] {
    answered = app_.Ui().PromptNewPassphrase(LoadAgentString(kStrExportPassphrase), true,
                                             LoadAgentString(kStrExportEmptyQuestion),
                                             &export_passphrase);
  });
  if (!shown || !answered) {
    ssh_wipe_string(&export_passphrase);
    return;
  }
  // Asked for after the prompt, since the store may have been locked meanwhile. A null pointer
  // then stops the chain below at its first term and neither file is written; the private file is
  // tried only once the public one has succeeded.
  const std::string* agent_passphrase = store.GetPassphrase();
  const bool written =
      agent_passphrase && WritePublicKeyFile(key, public_path) &&
      WritePrivateKeyFile(private_key, private_path, *agent_passphrase, export_passphrase);
  ssh_wipe_string(&export_passphrase);
  if (written) {
    app_.LogEvent(kAgentLogInfo,
                  FormatAgentString(kStrExported, {row.name, private_path, public_path}), nullptr);
    app_.MessageBoxId(kStrExportedBox, kAgentBoxIconInformation);
  } else {
    app_.LogEvent(kAgentLogError,
                  FormatAgentString(kStrExportFailed, {row.name, private_path, public_path}),
                  nullptr);
    app_.MessageBoxId(kStrExportFailedBox, kAgentBoxIconWarning);
  }
}

// Unlike Export, this reads the selection after the question has been answered, so the key deleted
// is the one selected at that moment.
void CKeysFlows::Delete() {
  if (!app_.RequestUnlock(LoadAgentString(kStrReasonDelete), false)) return;
  app_.RearmAutoLock();
  if (app_.MessageBoxId(kStrConfirmDelete, kAgentBoxYesNo | kAgentBoxIconQuestion) ==
      kAgentIdYes) {
    CKeyStore& store = app_.Store();
    KeysListRow row;
    // No selection and a key that has since vanished both end up as null and share one message.
    const CAgentKey* key = host_.SelectedRow(&row) ? store.FindByIndex(row.index) : nullptr;
    if (!key) {
      app_.MessageBoxId(kStrNoSuchKey, kAgentBoxIconError);
    } else {
      // The name is copied because key points into the store and must not be used once
      // DeleteKeyPair has run, yet the log line needs it.
      const std::string name = key->GetName();
      if (store.DeleteKeyPair(row.index)) {
        app_.LogEvent(kAgentLogDelete, FormatAgentString(kStrDeleted, {name}), nullptr);
        app_.NotifyStoreChanged(kAgentStoreDeleted);
      } else {
        app_.LogEvent(kAgentLogError, FormatAgentString(kStrCannotDelete, {name}), nullptr);
        app_.MessageBoxId(kStrCannotDeleteBox, kAgentBoxIconError);
      }
    }
    // Runs after each outcome of a Yes, so a row whose key had already gone disappears as well.
    host_.RefreshKeyList();
  }
  app_.RearmAutoLock();
}

// The list is rebuilt only after Finish, while the change notice and the raising follow however
// the wizard ended.
void CKeysFlows::Generate() {
  if (!app_.RequestUnlock(LoadAgentString(kStrReasonGenerate), false)) return;
  if (host_.RunKeyGenWizard()) host_.RefreshKeyList();
  app_.NotifyStoreChanged(kAgentStoreAdded);
  host_.BringModalToFront();
}

void CKeysFlows::Properties() {
  KeysListRow row;
  // Checked before the unlock, so the user is not asked for a passphrase when there is nothing to
  // show. The key is looked up only for this test and no pointer is kept.
  if (!host_.SelectedRow(&row) || !app_.Store().FindByIndex(row.index)) return;
  if (!app_.RequestUnlock(LoadAgentString(kStrReasonProperties), false)) return;
  host_.RunKeyProperties(row.index);
  // RunKeyProperties returns nothing, so the list is rebuilt whether or not a change was applied.
  host_.RefreshKeyList();
}
