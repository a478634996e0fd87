// Profiles from the earlier file-transfer client: its address book listed
// (one line per entry), chosen entries written as profile files in the user
// folder, and profile files of another installation copied in.  The import
// dialog and the test driver show what this model gives; nothing here
// shows a window or throws.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/inidatabase.h"

class CConfigStorage;

// Defines the address-book fields on db and opens it; 0.  The database's
// CIniException passes through: the callers here catch it.
int DefineAddressBookFields(CIniDatabase* db);
// Registers the settings an imported profile carries, before its values.
void RegisterImportSettings(CConfigStorage* store);
// True when path exists and is not a folder (false when it cannot be asked).
bool PathIsFile(const std::string& path);

// One address-book entry as the import uses it (the passwords are never
// copied out of the record buffer).
struct AddressBookEntry {
  std::string key;
  std::string host_address;
  std::string user_id;
  int login_anonymous = 0;
  int port = 0;
  int security_type = 0;
  int ssh_auth_method = 0;
};

// "web (sftp2 kvtest@127.0.0.1:2222)" and the notes of a plain-FTP entry.
std::string ImportListLine(const AddressBookEntry& entry);
// The text of the box shown for a key the Index holds badly.
std::string ImportStructureErrorText(const std::string& key);

// The file name an entry key gives: the key with "/" and "\" made "_", or
// "" for a key that cannot name a file here (empty, over 30 bytes, "." or
// "..", or holding a control character).  Such a key is reported and
// skipped by the listing and never imported.
std::string ImportFileNameOfKey(const std::string& key);
// The first free profile path in dir for name: dir/name.ssh, then
// dir/name(1).ssh, (2)... where nothing exists yet (no file, folder or
// link); "" after 10 000 names.
std::string ImportFreeProfilePath(const std::string& dir, const std::string& name);

// Writes one profile from the entry key into user_dir (the user base
// directory when empty); the path written, or "" when the entry is gone,
// its key is refused or the save failed.
std::string ImportFtpAddressBookEntry(CIniDatabase* db, const std::string& key,
                                      const std::string& user_dir = std::string());

// The target in dir for a chosen profile file (the copy rule of the
// "Import from client" button): name.ssh, else name(1).ssh, (2)...
std::string ImportCopyTarget(const std::string& dir, const std::string& source);
// Copies source to its target in dir (a regular file of at most 64 MiB,
// written atomically, 0600); the path written, or "" when nothing was.
std::string ImportCopyProfileFile(const std::string& source, const std::string& dir);

// The listing the dialog shows: the legacy settings read, the address book
// opened and walked in Index order.
class ProfileImportModel {
 public:
  ProfileImportModel();
  ~ProfileImportModel();

  // Reads the legacy settings (the old client's firewall password among
  // them: wiped when the model goes) and lists the address book.  An empty
  // or missing address book lists nothing and answers true; false when the
  // listing ended on a database error or the Index could not be read (what
  // was listed stays).
  bool List();

  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& keys() const { return keys_; }
  // Keys that get the structure box, in Index order: those the Index does
  // not mark with "#", those that cannot name a file, those whose record
  // is damaged; "Defaults" or "Index" first when that section is damaged.
  const std::vector<std::string>& reported_keys() const { return reported_; }

  // Imports the listed entry at index; the path written or "".
  std::string Import(size_t index, const std::string& user_dir = std::string());

  CIniDatabase* database() { return db_.get(); }

 private:
  std::unique_ptr<CIniDatabase> db_;
  std::vector<std::string> lines_;
  std::vector<std::string> keys_;
  std::vector<std::string> reported_;
};
