// The user's certificates with their private keys, as the older user
// certificates page shows and changes them: the rows it lists, importing a
// certificate with its key, deleting both, and changing the key's
// passphrase.  No windows here: questions and reports go through the
// message-box helpers, and the passphrase dialog is a function the page
// hands in.
//
// A certificate "x.crt" (or "x.cer") in UserCertificates has its private
// key in "x" beside it: the certificate's path less its extension.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One listed certificate.
struct UserCertificateRow {
  std::string key_path;   // the private key file (the row's file)
  std::string cert_path;  // the certificate file
  std::string name;       // the key file's name
  std::string type;       // the certificate's SSH type name
  std::string comment;    // the key's comment; "" when it needs a passphrase
};

// The certificate's key file: cert_path less its extension (the text from
// the last "." of the name), the path itself when the name has none.
std::string UserCertificateKeyPath(const std::string& cert_path);

// Every certificate file of UserCertificates that decodes as an RSA or DSA
// certificate (DER), in listing order; other files are left out.
std::vector<UserCertificateRow> ListUserCertificateRows();

// Copies each chosen file's pair into `target_dir`: the key (the chosen
// path less a final ".crt") and the certificate (that base + ".crt"), each
// target once per call.  A copy is written to a temporary file in the
// target folder and renamed into place.  Asks before replacing a target
// (Yes, No skips that file, Cancel ends at once); reports a source that
// cannot be read (then the next chosen file) and a target that cannot be
// written.  False when the user cancelled.
bool ImportUserCertificates(const std::vector<std::string>& chosen, const std::string& target_dir);

// Deletes the row's key file and certificate file (a key that is already
// gone is no failure); reports each failure.  True when both are gone.
bool DeleteUserCertificate(const UserCertificateRow& row);

// What the passphrase dialog shows and what the user typed into it.
struct PassphraseChangeDialog {
  std::string title;
  std::string key_file;  // the key's file name
  std::string comment;
  std::string old_passphrase;
  std::string new_passphrase;
};
// Runs the dialog; false on Cancel.  The dialog offers OK only while the
// new passphrase equals its retyped form.
using PassphraseChangeRunner = std::function<bool(PassphraseChangeDialog* dialog)>;

// Changes the passphrase of the key file `key_path`: asks until the old
// passphrase opens the key (a wrong one is reported and asked again) and an
// empty new one is confirmed, then writes the key under the new passphrase
// with its own comment and reports the result.  True when the key was
// written.
bool ChangeUserKeyPassphrase(const std::string& key_path, const std::string& comment,
                             const PassphraseChangeRunner& run_dialog);
