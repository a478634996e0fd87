// The stored host keys: listing the files of the host-key folders (SSH2
// "HostKeys" first, then SSH1 "ssh1keys") as rows, deleting, exporting and
// importing key files, and reading the SSH1 known-hosts files
// ("host bits e n [comment]" per line) into one key file per host.
//
// Every box goes through the KeyUi the caller hands in; nothing here opens
// a window.  A known-hosts host is stored under the name the host-key check
// itself looks for (ssh_client_host_key_path: port "22", escaped host), so
// an imported key is found by the next connection and no host text can
// name a file outside the folder.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "client/keys/keyui.h"

// Texts of the host keys (client/res/strings_keys_host.txt) that have no
// id of their own elsewhere.
enum : unsigned int {
  kStrHostKeysColumnHost = 33213,
  kStrHostKeysColumnPort = 33214,
  kStrHostKeysColumnFile = 33215,
  kStrHostKeysDeleteQuestion = 33216,
  kStrHostKeysDeleteFailed = 33217,
  kStrHostKeysListFailed = 33218,
  kStrHostKeysImportTitle = 61273,
  kStrHostKeyWriteFailed = 36731,
  kStrHostKeyReadFailed = 36732,
  kStrHostKeyImportedComment = 36733,
  kStrHostKeysKnownHostsFilter = 36734,
  kStrHostKeysPageText = 36735,
  kStrHostKeysView = 36736,
  kStrHostKeysExport = 36737,
  kStrHostKeysImport = 36738,
  kStrHostKeysDelete = 36739,
};

// One row of the host-key list.
struct HostKeyRow {
  std::string type;  // "ssh2" or "ssh1"
  std::string host;  // from the file name (see SplitHostKeyFileName)
  std::string port;
  std::string file_name;    // the name without its folder
  std::string fingerprint;  // or the "unable to generate" text
  size_t index;             // the index into HostKeyFiles (ssh2 first)
};

// The full paths of the ".pub" files of both folders.
struct HostKeyFiles {
  std::vector<std::string> ssh2, ssh1;
  // The path at index of ssh2, or past its end of ssh1; "" past both.
  std::string PathOf(size_t index) const;
  size_t size() const { return ssh2.size() + ssh1.size(); }
};

// Lists both folders.  A folder that cannot be searched shows 33218 and
// gives false (files then holds what was listed before the failure).
bool ListHostKeyFiles(HostKeyFiles* files, KeyUi& ui);

// The rows of both lists, ssh2 rows first, index = position.
std::vector<HostKeyRow> MakeHostKeyRows(const HostKeyFiles& files);

// Port and host from a file name "key_<port>_<host>.pub": the port is the
// text between the first and the last "_" (both at indexes > 0 and
// different), the host the text between the last "_" and the last "."
// (when a "." follows index 0).  Otherwise both are empty.  A host with a
// "_" splits differently: "key_22_my_host.pub" gives port "22_my", host
// "host".
void SplitHostKeyFileName(const std::string& name, std::string* host, std::string* port);

// True when the file holds a key blob envelope of any kind (public,
// private, SSH1).
bool IsKeyBlobFile(const std::string& path);

// One known-hosts line: leading blanks skipped; "#" or nothing rejects;
// the host field up to the next blank; then bits, e and n in decimal
// (each preceded by optional blanks, each must start with a digit);
// anything after n is a comment.  On success *host is the field and *blob
// the ssh-rsa public key blob of (e, n).
bool ParseKnownHostsLine(const std::string& line, std::string* host,
                         std::vector<unsigned char>* blob);

// Imports a known-hosts file into the SSH1 host-key folder: one file per
// host of each line's comma-separated host field, named as the host-key
// check names it for port 22.  An existing file asks 61271 (No skips the
// host, Cancel ends this file).  A line keeps its first 1023 characters
// (a line whose modulus runs into the cut gives no key); a CR before the
// LF stays in the line; a last line without an LF is not read.  Returns
// the number of files written (0 when the file cannot be opened).
int ImportKnownHostsFile(const std::string& path, KeyUi& ui);

// The host-key import of the chosen files: a key blob file is copied into
// the SSH2 host-key folder under its own name (mode 0644); any other file
// is read as a known-hosts file, and one that gives no key shows "Cannot
// read host key from <path>".  Returns the number of keys written, or -1
// when Cancel of a copy's overwrite question ended the import (the caller
// then neither refreshes nor shows the summary).  The summary box (20040)
// is the caller's.  after_known_hosts (when given) runs after each
// known-hosts file, for the caller to list the keys again.
int ImportHostKeyFiles(const std::vector<std::string>& paths, KeyUi& ui,
                       const std::function<void()>& after_known_hosts = nullptr);

// The file-type list of the import's file choice: the public key files,
// then the known-hosts file "knwnhsts.txt", then all files.
std::string HostKeyImportFilter();

// The mode a copied key file gets: 0644 for a public key file, 0600 for
// anything else.
unsigned int HostKeyCopyMode(const std::string& path);

// Deletes one host key file; a failure shows 33217 and gives false.
bool DeleteHostKeyFile(const std::string& path, KeyUi& ui);

// Copies each file into dest_folder under its own name (temporary file and
// rename, mode 0644).  Open and write failures show their boxes and go on
// with the next file; false when Cancel of an overwrite question ended
// the export.
bool ExportHostKeyFiles(const std::vector<std::string>& paths, const std::string& dest_folder,
                        KeyUi& ui);
