// The settings vocabulary of the client: every setting with its key name,
// section, kind, default and scope, the names of sections and keys in the
// settings files, and the helpers built on particular settings.
#pragma once

#include <functional>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"

enum SettingKind { KIND_BOOL, KIND_INT, KIND_STRING, KIND_LIST, KIND_COLOR };

// One row of the catalogue; default_text is the default in its file text.
struct SettingDefinition {
  int id;
  const char* key;  // null for Window1, which is named by "Window%d"
  int section_id;
  SettingKind kind;
  const char* default_text;
  bool global;
};

// The catalogue in the order of registration.
const SettingDefinition* SettingCatalogue(int* count);

// Registers every setting of the catalogue with its default.
void RegisterDefaultSettings(CConfig* store);

// Names in the settings files.  SettingSectionName: the section's name or
// null.  SettingKeyText: the text of a key id ("Forward%d" for 902 and 952,
// "Window%d" for 10000) or null.  SettingKeyName: the key of an item as the
// files spell it (tunnel and window entries numbered, list entries with
// "_<index>" when index >= 0), or "" when the id has no name.
const char* SettingSectionName(int section_id);
const char* SettingKeyText(int key_id);
std::string SettingKeyName(int key_id, int index);

// The vendor's domain in method names such as "securid-1@<domain>".
extern const char kVendorDomain[];

// Display names of methods and choices.
std::string SettingDisplayName(const std::string& internal_name);
std::string SettingInternalName(const std::string& display_text);

struct SettingNameEntry {
  const char* internal_name;
  const char* display_text;
};
// The first internal name whose display text matches (letter case aside),
// or null.
const char* FindInternalName(const SettingNameEntry* table, int count,
                             const std::string& display_text);
const char* CipherNameFromDisplay(const std::string& display_text);
const char* MacNameFromDisplay(const std::string& display_text);
const char* CompressionNameFromDisplay(const std::string& display_text);

using StringSink = std::function<void(const std::string&)>;
// Hand the display texts of a combo box's entries to sink, in table order.
void FillCipherCombo(const StringSink& sink);
void FillMacCombo(const StringSink& sink);
void FillCompressionCombo(const StringSink& sink);
// "1-AES,1-AES128,...,0-DES," over the ciphers from "AES" on, "<None>" left out.
std::string BuildCipherEnableList();
// Replaces every old_char in text by new_char.
void ReplaceChar(char old_char, char new_char, std::string* text);

// Field n (from 0) of a separated text.  1 with the field, or 0 when the
// text has fewer separators or the last field is empty; an empty field
// between two separators is given with 1.  A null output gives 1.
int GetListField(int n, const std::string& text, std::string* field, char separator);

// Comma-separated list settings; store null means the global store.
void AddAuthMethod(const char* method, CConfig* store = nullptr);
int GetAuthMethod(int n, std::string* method, const CConfig* store = nullptr);
void ClearAuthMethods(CConfig* store = nullptr);
void AddAsciiExtension(const char* extension, CConfig* store = nullptr);
int GetAsciiExtension(int n, std::string* extension, const CConfig* store = nullptr);
void ClearAsciiExtensions(CConfig* store = nullptr);

// Key providers: "type=init string=1|0" entries of "Providers".
int GetProvider(int n, std::string* type, std::string* init_string, bool* enabled,
                const CConfig* store = nullptr);
void ClearProviders(CConfig* store = nullptr);
void AddProvider(const char* type, const char* init_string, bool enabled,
                 CConfig* store = nullptr);

// Tunnels and windows of the global store.  GetTunnel also sets *extra to 1.
int GetTunnel(bool local, int index, std::string* protocol, std::string* listen_port,
              std::string* host, std::string* port, std::string* application,
              std::string* name, int* extra);
int AddTunnel(bool local, const char* protocol, const char* listen_port, const char* host,
              const char* port, const char* application, const char* name);
int ReadWindowEntry(int index, int* kind, int* left, int* top, int* width, int* height);

// Local favourites for a first start: the root folder and the home folder,
// each with "Drive " and its path as description.
void AddDriveFavorites(CConfig* store, const std::string& home_dir);

// A heap copy from the library's allocator (free with ssh_xfree), or null.
char* SafeStrdup(const char* text);
std::string CopyPathString(const std::string& text);
