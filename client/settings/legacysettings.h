// What the earlier file-transfer client left behind: its private-profile
// store (values kept in our registry tree under the old client's base key,
// or in INI files in the INI mode), the section accessor over it, the
// readers of its settings file "KVFTP.INI", its password scramble and the
// path helpers the store needs.  Only the import reads through it; the
// writers exist for completeness.
//
// Store calls take C buffers as the old client's callers pass them: a read
// never writes past size bytes and always leaves the buffer terminated.
// Everything runs on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Where the store keeps its values.
enum LegacyStoreMode : int {
  kLegacyModeIni = 0,       // INI files base + F + ".ini"
  kLegacyModeRegistry = 1,  // the registry tree: root, base + F + "\" + S
};

// The registry roots the store can be given.  Only the current user's tree
// exists here; any other root makes every registry access fail with 2.
enum LegacyRegistryRoot : int {
  kLegacyRootNone = 0,
  kLegacyRootCurrentUser = 1,
  kLegacyRootLocalMachine = 2,
};

// The old client's key below the current user's root.
constexpr char kLegacyRegistryBase[] = "Software\\Ambersley\\Kelvarin SSH 2.0\\Kelvarin SSH FTP\\";
// Its two files.
constexpr char kLegacySettingsFile[] = "KVFTP.INI";
constexpr char kLegacyAddressBookFile[] = "AddressBook";

// ---- The two-mode store ---------------------------------------------------

// Sets the process-wide set-up; the base is copied (at most 255 characters).
void LegacySetProfileBase(int mode, int root, const char* base, uint32_t flag);
uint32_t LegacyGetProfileFlag();
// Copies the base into out (size at least 256); 0 when size is smaller.
int LegacyGetProfileBase(char* out, size_t size);
// The registry result of the store's last registry access (0, 2 for a
// missing key or value, 1009 for a damaged values file, 234 for a value
// that did not fit, 87 for a key path over 255 characters...).  Only the
// registry mode sets it.
long LegacyLastRegistryResult();

// Selects the old client's registry location (mode 1, current user, the base
// above, flag 1) unless GetOsKind reports Win32s (3); answers whether it did.
bool UseLegacyRegistry();

// Private-profile replacements.  F is reduced to LegacyFileNamePart first.
// LegacyGetProfileString answers the length of the text now in buffer plus
// one (never 0); with key null the buffer receives the section's value
// names, NUL after each, and one more NUL.
size_t LegacyGetProfileString(const char* section, const char* key, const char* def,
                              char* buffer, size_t size, const char* file);
// LegacyGetProfileInt reads at most 19 characters as a decimal number
// (leading blanks and a sign, the rest ignored; no digits give 0); a failed
// read, a longer text or a number outside the 32-bit range gives def.
int32_t LegacyGetProfileInt(const char* section, const char* key, int32_t def, const char* file);
bool LegacyWriteProfileString(const char* section, const char* key, const char* value,
                              const char* file);

// The store beneath them (F already reduced).
//
// LegacyReadValue clears size bytes of buffer.  Registry mode: a value of
// any type gives its bytes up to the first NUL; it fits only when those
// bytes and a NUL fit in size, else the read fails (234).  INI mode: the
// file base + F + ".ini" (an empty base is the user base directory); a
// value longer than size - 1 is cut, an empty one fails.  A key path (base +
// F + "\" + S) over 255 characters fails.  key null: LegacyEnumKeys.
bool LegacyReadValue(const char* file, const char* section, const char* key, char* buffer,
                     size_t size);
// The value names of a section: NUL after each, a final NUL; the number of
// names written (0 when the key cannot be opened).  Names over 255 bytes are
// skipped.  Names that do not fit are left out from the first that does
// not: the list is cut after the last whole name and still ends with two
// NULs (size 1 gets one NUL, size 0 nothing).
int LegacyEnumKeys(const char* file, const char* section, char* buffer, size_t size);
// The sections of a file, as LegacyEnumKeys lists names.
int LegacyEnumSections(const char* file, char* buffer, size_t size);
// Sets a value (REG_SZ text with its NUL in the registry mode).  value null:
// deletes the key's value; key null too: removes the section with all it
// holds.  In the registry mode the two deleting forms answer true whatever
// happens.
bool LegacyWriteValue(const char* file, const char* section, const char* key, const char* value);
// At most 19 characters converted as LegacyGetProfileInt does; false when
// the read failed or the number is outside the 32-bit range (out unchanged).
bool LegacyReadInt(const char* file, const char* section, const char* key, int32_t* out);
bool LegacyWriteInt(const char* file, const char* section, const char* key, int32_t value);
bool LegacyWriteYesNo(const char* file, const char* section, const char* key, bool yes);
// "Yes", "yes" and "1" (at most 3 characters) are true, any other text
// false; false with out unchanged when nothing was read.
bool LegacyReadYesNo(const char* file, const char* section, const char* key, bool* out);
// The numbered lists: keys prefix + "1", prefix + "2"...; entries are at
// most 1023 characters.
bool LegacyReadNumbered(const char* file, const char* section, const char* prefix, int n,
                        char* buffer, size_t size);
int LegacyCountNumbered(const char* file, const char* section, const char* prefix);
bool LegacyAddToNumberedList(const char* file, const char* section, const char* prefix,
                             const char* value, int max);
bool LegacyRemoveFromNumberedList(const char* file, const char* section, const char* prefix,
                                  const char* value, int max);
bool LegacyDeleteValue(const char* file, const char* section, const char* key);
bool LegacyDeleteSection(const char* file, const char* section);

// ---- Path and system helpers -----------------------------------------------

// The file-name part of an old client's (Windows) path: the text after the
// last "\" or "/", or after a drive prefix "X:".
std::string LegacyFileNamePart(const std::string& path);
// The path up to and including its last separator ("/" for a remote path,
// "\" or "/" otherwise); "" without one.
std::string GetDirectoryPart(const std::string& path, bool remote);
// 30 here (the NT family), so the store always takes the registry tree.
int GetOsKind();
// Test hook: the kind GetOsKind reports (0 restores 30).  With 3 (Win32s)
// UseLegacyRegistry keeps whatever LegacySetProfileBase set, so that the
// INI mode can be driven through the private-profile replacements.
void SetOsKindForTesting(int kind);
// 0 here.
int GetOsBuildNumber();

// In place; the length is taken anew before each step, so a byte that
// becomes 0 ends the pass.  Both answer the length at the end.
size_t ScramblePassword(char* text);
size_t UnscramblePassword(char* text);

// ---- The section accessor --------------------------------------------------

class LegacyIniSection {
 public:
  explicit LegacyIniSection(const char* file_path);

  void SetSection(const char* name);
  bool HasSection() const;
  const char* file_path() const { return file_path_; }

  // Without a section the readers give their default.
  void ReadString(const char* key, const char* def, char* buffer, size_t size) const;
  // The typed readers take at most 6 (ReadInt, ReadShort), 13 (ReadLong), 4
  // (ReadByte) or 10 (ReadBool) characters; a longer text gives the default.
  // A number is a text of blanks, tabs, '-' and digits only, converted by
  // atoi's rules ("1-2" is 1); one outside the 32-bit range gives the
  // default.  ReadByte and ReadShort keep the low 8 or 16 bits.  ReadBool:
  // "TRUE" and "YES" are 1, "FALSE" and "NO" 0 (case ignored).
  void ReadInt(const char* key, int32_t def, int32_t* out) const;
  void ReadLong(const char* key, int32_t def, int32_t* out) const;
  void ReadBool(const char* key, int32_t def, int32_t* out) const;
  void ReadText(const char* key, const char* def, std::string* out) const;
  void ReadUpper(const char* key, const char* def, char* buffer, size_t size) const;
  void ReadByte(const char* key, uint8_t def, uint8_t* out) const;
  void ReadShort(const char* key, int16_t def, int16_t* out) const;
  // choices: NUL-separated, ending with an empty name; out is the position
  // (from 0) of the text read, case ignored, or def.
  void ReadChoice(const char* key, const char* choices, int def, int* out) const;

  // Without a section the writers answer false.
  bool WriteString(const char* key, const char* value) const;
  bool WriteInt(const char* key, int32_t value) const;
  bool WriteBool(const char* key, bool value) const;
  // A value that begins and ends with '"' gets one more at each end.
  bool WriteQuoted(const char* key, const char* value) const;
  // At most 1023 characters, upper-cased.
  bool WriteUpper(const char* key, const char* value) const;
  // The n-th (from 0) name of a NUL-separated list; false when it has fewer.
  bool WriteListItem(const char* key, const char* list, int n) const;

  static void Lock();
  static void Unlock();

 private:
  bool ReadAtMost(const char* key, char* buffer, size_t max_chars) const;
  int32_t ReadNumber(const char* key, int32_t def, size_t max_chars) const;

  char file_path_[260] = {};
  char section_[81] = {};
  static std::mutex lock_;
};

// The current section object the readers use (owned here; null until the
// first NewCurrentLegacySection or reader).
LegacyIniSection* CurrentLegacySection();
// Points the current section object at file_path with no section selected.
// The object is made once and only ever refilled, never deleted, so a
// pointer to it stays valid.
LegacyIniSection* NewCurrentLegacySection(const char* file_path);

// ---- The old client's settings ---------------------------------------------

// What the readers fill: one field per key (texts capped at the reader's
// lengths; integers and booleans 32-bit).
struct LegacyFtpSettings {
  // Directories
  std::string app_config, temp_dir, douane_dir, stock_dir, ascii_ext_file, history_lst_file,
      queue_lst_file, tip_file, text_viewer, session_log, audit_log, local_folder, address_book;
  // EventSounds
  int32_t play_sound = 0;
  std::string alarm_sound, connect_sound, start_sound, exit_sound, ul_sound, dl_sound,
      hangup_sound;
  // Ftp
  std::string email_address, anonymous_id;
  int32_t default_port = 0, socket_timeout = 0, data_socket_timeout = 0, transfer_mode = 0,
          send_buffer = 0, receive_buffer = 0, start_data_port = 0, passive_transfer = 0,
          multiple_transfer = 0;
  // Security (Keyring is shared with the SSH section)
  int32_t encrypt_algorithm = 0, sign_algorithm = 0, encrypt_mode = 0, sign_mode = 0,
          display_secret_key = 0, enable_audit_log = 0;
  std::string keyring;
  // SSH
  int32_t default_ssh_port = 0, ssh_timeout = 0, ssh_compression = 0, ssh_use_public_key = 0,
          ssh_file_mode = 0, ssh_socks_host_port_no = 0;
  std::string ssh_ciphers, ssh_macs, ssh_socks_host_name;
  // Main
  int32_t statusbar = 0, log_view = 0, enable_bitmap = 0, main_window = 0, disable_toolbar = 0,
          disable_url_toolbar = 0, disable_headers = 0, disable_local = 0, date_format = 0,
          transfer_speed_display = 0, check_ftp_default = 0, vertical_layout = 0,
          separate_log = 0, console_view = 0, test_local_ip_address = 0;
  std::string on_start_open, double_click_action;
  // Firewall (the password is a secret: WipeLegacyFirewallPassword)
  std::string firewall_address, firewall_user_id, firewall_password;
  int32_t firewall_type = 0, firewall_port = 0, use_firewall = 0;
  // Session
  std::string start_folder;
  int32_t keep_alive_timeout = 0, connect_timeout = 0, connect_retries = 0, use_keep_alive = 0,
          display_welcome = 0, send_syst_command = 0;
  // Confirm
  int32_t confirm_upload = 0, confirm_download = 0, confirm_delete_file = 0,
          confirm_delete_folder = 0, confirm_disconnect = 0, confirm_cancel_transfer = 0,
          confirm_full_queue = 0;
};

// The process-wide record.
LegacyFtpSettings& LegacySettings();
// Wipes the unscrambled firewall password (the import dialog's close, exit).
void WipeLegacyFirewallPassword();

// The readers, in the order the import runs them (ReadAllLegacySettings).
void ReadLegacyDirectorySettings();
void ReadLegacySoundSettings();
void ReadLegacyFtpSettings();
void ReadLegacySecuritySettings();
void ReadLegacySshSettings();
void ReadLegacyMainSettings();
void ReadLegacyFirewallSettings();
void ReadLegacySessionSettings();
void ReadLegacyConfirmSettings();
// A new current section object on "KVFTP.INI", then the nine readers.
void ReadAllLegacySettings();

// The writers (not called by the client).
void WriteLegacySoundSettings();
void WriteLegacyDirectorySettings();
void WriteLegacyFtpSettings();
// The old client wrote these groups only under switches it never set; they
// stay off unless asked for.
void WriteLegacySecuritySettings(bool write_algorithms = false, bool write_others = false);
void WriteLegacySshSettings(bool write_keys = false);
void WriteLegacyMainSettings();
void WriteLegacyFirewallSettings();
void WriteLegacySessionSettings();
void WriteLegacyConfirmSettings();
