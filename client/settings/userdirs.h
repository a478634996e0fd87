// The user's folders: the per-user base directory and its sub-folders, the
// program and documentation folders, the temporary base and the temporary
// work directories, and the listings of key and certificate files.
#pragma once

#include <string>
#include <vector>

#include "qsh32/util/sshuser.h"  // GetUserBaseDirectory

// What GetUserDirectory is asked for.  Any other value gives ".".
enum UserDirectoryKind : int {
  kUserDirBase = 0,              // the user base directory
  kUserDirHostKeys = 1,          // base/HostKeys
  kUserDirUserKeys = 2,          // base/UserKeys
  kUserDirProgram = 3,           // the folder of the running program
  kUserDirNewTempWork = 4,       // a new temporary work directory
  kUserDirDocumentation = 5,     // program folder/Documentation
  kUserDirExternalKeys = 6,      // base/ExternalKeys
  kUserDirCACertificates = 7,    // base/CACertificates
  kUserDirUserCertificates = 8,  // base/UserCertificates
  kUserDirTransferLists = 9,     // base/TransferLists
  kUserDirSsh1HostKeys = 10,     // base/ssh1keys
  kUserDirTempBase = 11,         // the temporary base directory
};

// The folder of a kind, without a trailing separator.  The folders below the
// base, the temporary base and a new work directory are made (private to the
// user) when missing; a failure to make one is not reported.
std::string GetUserDirectory(UserDirectoryKind kind);
inline void GetUserDirectory(std::string* out, UserDirectoryKind kind) {
  *out = GetUserDirectory(kind);
}


// The temporary base: $SFTPTEMP when set (made when missing), else
// base/temp, else base itself when base/temp cannot be made.  Unless
// base_only, a new private work directory "kv.ssh.temp.<hex>" is made in it
// and returned (the temporary base itself when none can be made).
std::string GetTempWorkDirectory(const std::string& base, bool base_only);

// Test hook: the counter a work directory's number starts from (the
// process's clock ticks when null).
void SetTempWorkClockForTesting(unsigned long (*clock_fn)());

// True when something (a file, a folder, a link) exists at path.
bool FileExists(const std::string& path);

// Fills files with directory + "/" + name for every entry of directory that
// matches pattern (letter case ignored), in name order.  Returns the count,
// 0 when nothing matches, -1 when the folder cannot be read.
int ListDirectoryFiles(std::vector<std::string>* files, const std::string& directory,
                       const char* pattern);

// "*.pub" in HostKeys, ssh1keys and ExternalKeys.
int ListHostKeyFiles(std::vector<std::string>* files);
int ListSsh1KeyFiles(std::vector<std::string>* files);
int ListExternalKeyFiles(std::vector<std::string>* files);
// The private key files of UserKeys: each "*.pub" without its extension,
// kept only when that file exists.
int ListUserPrivateKeyFiles(std::vector<std::string>* files);
// "*.crt", then "*.cer" in CACertificates or UserCertificates.
int ListCACertificateFiles(std::vector<std::string>* files);
int ListUserCertificateFiles(std::vector<std::string>* files);
