// The user's key pairs in UserKeys as the User Keys page lists and changes
// them: the rows, deleting a pair, exporting and importing pairs, the
// "identification" file of the command-line client, and handing a key to
// the agent.  No windows here: every box goes through the KeyUi the caller
// hands in; the passphrase dialog is a function the caller hands in.
//
// A key pair is the private key file "x" (no extension) and its public key
// file "x.pub" beside it.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "client/keys/keyui.h"

// The public key file of a private key file: the path + ".pub".
std::string UserPublicKeyPath(const std::string& private_path);

// The comment of a private key file (from its envelope even when the key
// needs a passphrase); "" when the file cannot be read.
std::string GetPrivateKeyComment(const std::string& private_path);

// The algorithm name of a public key file's blob ("ssh-dss", "ssh-rsa",
// ...), "?" when the file holds no blob.
std::string GetPublicKeyType(const std::string& public_path);

// One row of the user keys list.
struct UserKeyRow {
  std::string type;         // "dsa", "rsa", another algorithm's name, or "?"
  std::string file_name;    // the private key file's name
  std::string comment;      // the private key's comment
  std::string fingerprint;  // of the public key, or 61269's text
  size_t index;             // the path's index in the key list
};

// The private key files of UserKeys (those with a ".pub" beside them), in
// name order; empty when there are none or the folder cannot be read.
std::vector<std::string> ListUserKeyPaths();

// One row per path, in order, row i with index i.
std::vector<UserKeyRow> MakeUserKeyRows(const std::vector<std::string>& paths);

// The question asked once before deleting the selected pairs (33230,
// caption 33182, Yes/No/Cancel, default 3): true on Yes.
bool ConfirmDeleteUserKeys(KeyUi& ui);

// Deletes the private key file, then its public file, reporting each
// failure (33231, 33232; error icon).  True when both were deleted.  The
// page removes the row whatever this returns.
bool DeleteUserKeyPair(const std::string& private_path, KeyUi& ui);

// Copies each pair, the private file then the public one, into dest_folder
// (targets 0600 and 0644) through CopyOneKeyFile.  A file that cannot be
// copied is reported and the next one copied.  False when the user
// answered Cancel to an overwrite question (the export ends there).
bool ExportUserKeyPairs(const std::vector<std::string>& private_paths,
                        const std::string& dest_folder, KeyUi& ui);

// Imports the chosen files of `folder` into UserKeys: for each name (a
// final ".pub" dropped) the private file, then the public file, each
// source once per call, through CopyOneKeyFile (targets 0600 and 0644).
// Returns the number of key pairs imported: the private key files copied,
// so a pair counts once and a lone public file not at all; -1 when the
// user answered Cancel to an overwrite question (the import ends there:
// no refresh, no summary).  The summary box is the caller's, after it
// refilled its list: ShowKeyImportSummary.
int ImportUserKeyPairs(const std::string& folder, const std::vector<std::string>& names, KeyUi& ui);

// The import summary 20040 with the count, caption 128, warning icon (the
// host keys import shows it too).
void ShowKeyImportSummary(int count, KeyUi& ui);

// The "identification" file of the command-line client: its header lines
// and one "IdKey UserKeys/<name>" line per path, every line ended by CR LF.
std::string IdentificationFileText(const std::vector<std::string>& paths);

// The path of that file: the user base directory + "/identification".
std::string IdentificationFilePath();

// Asks 34208 (OK/Cancel); on OK writes the file for every path (replacing
// an earlier one) and shows 34210, or 34209 when it cannot be written.
// True when the file was written.
bool WriteIdentificationFile(const std::vector<std::string>& paths, KeyUi& ui);

// What the passphrase dialog of Add to Agent shows for a key.
struct AgentPassphrasePrompt {
  std::string message;  // 3205 with the file name
  std::string title;    // 33298 with the file name
  std::string comment;  // the key's comment
};
AgentPassphrasePrompt MakeAgentPassphrasePrompt(const std::string& private_path);

// Hands the key pair to the agent: the public file must hold an SSH2 key;
// the private file is read with the empty passphrase, then with each one
// ask_passphrase returns (it gets an empty string to fill; false is
// Cancel); the key goes to the agent unencrypted with the comment
// "<file name>: <comment>".  Every passphrase and the unencrypted key are
// wiped on every path.  Any failure shows 3207 and returns false, and
// `done` will not run.  True when the request is under way: `done` then
// runs once with the agent's answer (0 added, 1 refused, -1 no answer)
// from the event loop, possibly after the caller is gone, so it must not
// use the caller; AgentAddResultBox gives the box to show.
bool AddUserKeyToAgent(const std::string& private_path,
                       const std::function<bool(std::string* passphrase)>& ask_passphrase,
                       KeyUi& ui, std::function<void(int status)> done);

// 3208 for status 0, 3209 otherwise (OK, the default caption, warning icon).
KeyBox AgentAddResultBox(int status);
