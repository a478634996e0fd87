// Headless driver of the profile import: lists the earlier file-transfer
// client's address book from the user's registry tree as the import dialog
// does, then imports entries into the user folder, printing one line each:
//   BOX <text>      the structure box of a key the Index holds badly (in
//                   the order the dialog shows them, before the list)
//   ENTRY <line>    a listed entry, in list order
//   WROTE <path>    a profile written
//   SKIPPED <key>   an asked entry that wrote nothing
// Newlines in texts are printed as "\n".
//
// Options:
//   --all           import every listed entry, in list order
//   --key K         import the entry K (repeatable; also one not listed)
//   --debug LEVEL   debug output on standard error ("module: text")
//
// Exit status: 0, or 1 when the listing ended on a database error (what it
// listed is printed and imported all the same), 2 for a bad command line.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/settings/legacysettings.h"
#include "client/settings/profileimport.h"
#include "qsh32/core/sshdebug.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Flat;

void Print(const std::string& line) {
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

void DebugToStderr(const SshDebugMessage* m, void*) {
  fprintf(stderr, "%s: %s\n", m->module ? m->module : "-", m->text ? m->text : "");
}

void Imported(const std::string& key, const std::string& path) {
  Print(path.empty() ? "SKIPPED " + Flat(key) : "WROTE " + path);
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--all") {
      all = true;
    } else if ((a == "--key" || a == "--debug") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--key") {
        keys.push_back(v);
      } else {
        ssh_debug_register_callback(DebugToStderr, nullptr);
        ssh_debug_set_global_level(atoi(v.c_str()));
      }
    } else {
      fprintf(stderr, "usage: kv_import_driver [--all] [--key K]... [--debug LEVEL]\n");
      return 2;
    }
  }

  ProfileImportModel model;
  const bool listed = model.List();
  for (const std::string& key : model.reported_keys())
    Print("BOX " + Flat(ImportStructureErrorText(key)));
  for (const std::string& line : model.lines()) Print("ENTRY " + Flat(line));

  if (all) {
    for (size_t i = 0; i < model.keys().size(); i++) Imported(model.keys()[i], model.Import(i));
  }
  for (const std::string& key : keys) {
    std::string path;
    if (model.database() != nullptr) path = ImportFtpAddressBookEntry(model.database(), key);
    Imported(key, path);
  }
  // As the dialog does when it closes.
  WipeLegacyFirewallPassword();
  return listed ? 0 : 1;
}
