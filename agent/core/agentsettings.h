// The agent's settings, keyed by the id of the string that names them in
// the registry, and the mode and status of the crypto module that the
// "FipsMode" setting drives.
//
// Each setting is a value of the agent's key (kAgentRegistryPath).  Booleans
// and integers are stored as 4-byte REG_BINARY (little-endian) and read
// from a value of any type that is exactly 4 bytes long; texts are stored
// as REG_SZ and read only from a REG_SZ of at most 260 bytes.  A value that
// is missing or malformed leaves the setting as it is.
//
// Every id passed to an accessor must have been registered; an unknown id
// reads as false / 0 / "" and is not stored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The settings' ids (each the id of the string holding its value name).
enum AgentSettingId : unsigned int {
  kSetFipsMode = 203,
  kSetAllowSSH1Access = 210,
  kSetAllowAgentADD = 214,
  kSetAllowAgentREMOVE = 215,
  kSetAskBeforeAgentOp = 229,
  kSetLogOps = 218,
  kSetLogAdd = 219,
  kSetLogDelete = 220,
  kSetLogList = 221,
  kSetLogLock = 222,
  kSetLogInfo = 223,
  kSetLogError = 224,
  kSetLogToFile = 225,
  kSetUnlockOnStartup = 227,
  kSetUnlockOnAccess = 228,
  kSetAutoLockCheck = 232,
  kSetAutoLockMinutes = 233,
};

enum AgentSettingKind { kAgentSettingBool = 0, kAgentSettingInt = 1, kAgentSettingString = 2 };

class CAgentSettings {
 public:
  // Register a setting with its default.
  void AddBool(unsigned int id, bool value);
  void AddInt(unsigned int id, int32_t value);
  void AddString(unsigned int id, const std::string& text);

  // Reads every registered setting from the registry.
  void Load();
  // Writes every registered setting in registration order; stops at the
  // first value that cannot be written and returns false.
  bool Save() const;

  bool IsRegistered(unsigned int id) const;
  bool GetBool(unsigned int id) const;
  int32_t GetInt(unsigned int id) const;
  std::string GetString(unsigned int id) const;
  void SetBool(unsigned int id, bool value);  // stored as 0 or 1
  void SetInt(unsigned int id, int32_t value);
  void SetString(unsigned int id, const std::string& text);

  // The registered ids in registration order.
  const std::vector<unsigned int>& Ids() const { return order_; }

 private:
  struct Entry {
    AgentSettingKind kind;
    int32_t number;
    std::string text;
  };
  void Add(unsigned int id, AgentSettingKind kind, int32_t number, const std::string& text);

  std::map<unsigned int, Entry> entries_;
  std::vector<unsigned int> order_;
};

// Registers the agent's seventeen settings with their defaults, in the
// order of the settings table (CAgentApp::InitSettings calls it, then Load).
void RegisterAgentSettings(CAgentSettings* settings);

// The crypto module's mode (FIPS-140 or not) and status.
// Sets mode 1 (FIPS-140) or 0; true when the module accepted it.
bool SetFipsMode(bool on);
// True when the module runs in mode 1.
bool GetFipsMode();
// True when the module's version flags carry the "fips140" capability.
bool IsModuleFipsCapable();
// True when the module's status is 2 (ready).
bool IsModuleReady();

// What FormatModuleInfo shows, as the module reports it.
struct AgentModuleInfo {
  uint32_t major = 0, minor = 0, build = 0, flags = 0;
  int mode = -1;    // 0 non-FIPS, 1 FIPS-140, else unknown
  int status = -1;  // 0 uninitialized … 4 error, else unknown
};
// The module's values now.
AgentModuleInfo QueryModuleInfo();
// Fills `format` (a string-table text whose %d/%s conversions take, in
// order, major, minor, build, the capability list, the mode text and the
// status text; the text decides which appear), cut to 299 bytes.
std::string FormatModuleInfo(const std::string& format);
std::string FormatModuleInfo(const std::string& format, const AgentModuleInfo& info);
