// The agent's settings table, its registry form, and the crypto module's
// mode and status.
#include "agent/core/agentsettings.h"

#include <cstring>

#include "agent/core/agentregkey.h"
#include "agent/res/agentstrings.h"
#include "platform/byteorder.h"
#include "pytra/pytra.h"

namespace {

// Text settings are read from a REG_SZ of at most this many bytes.
constexpr size_t kMaxTextBytes = 260;

// Ids of the module's texts in the string table.
constexpr unsigned int kModeTextIds[] = {40060, 40061};
// Used for a mode other than 0 or 1, including the -1 that AgentModuleInfo starts with.
constexpr unsigned int kModeUnknownId = 40062;
// Indexed by the module's status number, 0 to 4, so the order of the ids matters.
constexpr unsigned int kStatusTextIds[] = {40063, 40064, 40065, 40066, 40067};
constexpr unsigned int kStatusUnknownId = 40068;
// Entry i names bit i of the version flags; a new capability has to be placed at its own bit's
// position.
constexpr unsigned int kCapabilityIds[] = {40069, 40070, 40071, 40072, 40073, 40074};
// The "fips140" capability bit of the version flags.
constexpr uint32_t kFips140Flag = PYTRA_CAP_FIPS140;
// The module status "ready".
constexpr int kModuleReady = PYTRA_STATUS_READY;
// FormatModuleInfo's result is cut to this many bytes.
constexpr size_t kModuleInfoMax = 299;

}  // namespace

void CAgentSettings::Add(unsigned int id, AgentSettingKind kind, int32_t number,
                         const std::string& text) {
  // An id enters the order list only once. Registering it again replaces its kind and value but
  // keeps its first position, so Load and Save visit it a single time.
  if (entries_.find(id) == entries_.end()) order_.push_back(id);
  entries_[id] = Entry{kind, number, text};
}

void CAgentSettings::AddBool(unsigned int id, bool value) {
  Add(id, kAgentSettingBool, value ? 1 : 0, "");
}

void CAgentSettings::AddInt(unsigned int id, int32_t value) {
  Add(id, kAgentSettingInt, value, "");
}

void CAgentSettings::AddString(unsigned int id, const std::string& text) {
  Add(id, kAgentSettingString, 0, text);
}

bool CAgentSettings::IsRegistered(unsigned int id) const {
  return entries_.find(id) != entries_.end();
}

// Any nonzero number counts as true, so a loaded value of 2 reads as true although SetBool itself
// writes only 0 or 1.
bool CAgentSettings::GetBool(unsigned int id) const { return GetInt(id) != 0; }

int32_t CAgentSettings::GetInt(unsigned int id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second.number;
}

std::string CAgentSettings::GetString(unsigned int id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? std::string() : it->second.text;
}

void CAgentSettings::SetBool(unsigned int id, bool value) { SetInt(id, value ? 1 : 0); }

void CAgentSettings::SetInt(unsigned int id, int32_t value) {
  auto it = entries_.find(id);
  // An unregistered id is ignored rather than inserted: an entry missing from order_ would answer
  // IsRegistered with true, yet Load and Save would never reach it.
  if (it != entries_.end()) it->second.number = value;
}

void CAgentSettings::SetString(unsigned int id, const std::string& text) {
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.text = text;
}

void CAgentSettings::Load() {
  for (unsigned int id : order_) {
    Entry& entry = entries_[id];
    const std::string name = LoadAgentString(id);
    // A setting without a name text cannot be looked up and keeps its current value; Save treats
    // the same case as a failure.
    if (name.empty()) continue;
    CAgentRegKey key(kAgentRegistryPath, true);
    if (entry.kind == kAgentSettingString) {
      std::string text;
      // The value is read into a local first, so a failed read leaves the setting's present text
      // untouched.
      if (key.ReadString(name, &text, kMaxTextBytes)) entry.text = text;
    } else {
      std::vector<uint8_t> data;
      // The size is checked as well as the result because GetLe32 needs four whole bytes. The
      // bytes 05 00 00 00 give 5; a shorter value is ignored.
      if (key.ReadBinary(name, &data, 4) && data.size() == 4)
        entry.number = static_cast<int32_t>(platform::GetLe32(data.data()));
    }
  }
}

// Values written before a failure stay in the registry, as nothing is rolled back, so false can
// mean a partly saved table.
bool CAgentSettings::Save() const {
  for (unsigned int id : order_) {
    const Entry& entry = entries_.at(id);
    const std::string name = LoadAgentString(id);
    if (name.empty()) return false;
    CAgentRegKey key(kAgentRegistryPath, true);
    bool written;
    if (entry.kind == kAgentSettingString) {
      written = key.WriteString(name, entry.text);
    } else {
      uint8_t bytes[4];
      // The cast keeps the bit pattern, so a negative number survives the round trip: -1 is stored
      // as FF FF FF FF and Load turns it back into -1.
      platform::PutLe32(bytes, static_cast<uint32_t>(entry.number));
      written = key.WriteBinary(name, bytes, sizeof bytes);
    }
    if (!written) return false;
  }
  return true;
}

// These defaults stand for every value that Load finds missing or malformed, so the registration
// has to come before Load.
void RegisterAgentSettings(CAgentSettings* settings) {
  settings->AddBool(kSetFipsMode, false);
  settings->AddBool(kSetAllowSSH1Access, true);
  settings->AddBool(kSetAllowAgentADD, true);
  settings->AddBool(kSetAllowAgentREMOVE, false);
  settings->AddBool(kSetAskBeforeAgentOp, false);
  settings->AddBool(kSetLogOps, true);
  settings->AddBool(kSetLogAdd, true);
  settings->AddBool(kSetLogDelete, true);
  settings->AddBool(kSetLogList, false);
  settings->AddBool(kSetLogLock, true);
  settings->AddBool(kSetLogInfo, true);
  settings->AddBool(kSetLogError, true);
  settings->AddString(kSetLogToFile, "");
  settings->AddBool(kSetUnlockOnStartup, false);
  settings->AddBool(kSetUnlockOnAccess, true);
  settings->AddBool(kSetAutoLockCheck, true);
  settings->AddInt(kSetAutoLockMinutes, 5);
}

std::string FormatModuleInfo(const std::string& format, const AgentModuleInfo& info) {
  // The range is tested before the table is indexed, since the module's answer is used here as it
  // came.
  const std::string mode =
      LoadAgentString(info.mode == 0 || info.mode == 1 ? kModeTextIds[info.mode] : kModeUnknownId);
  // Statuses 0 to 4 pick their own text; -1 or 5, for example, gives the unknown text.
  const std::string status = LoadAgentString(
      info.status >= 0 && info.status <= 4 ? kStatusTextIds[info.status] : kStatusUnknownId);
  std::string capabilities;
  // Builds the list in bit order: flags 0x5 join the texts of ids 40069 and 40071 with a comma and
  // a space. Bits beyond the table are ignored.
  for (size_t bit = 0; bit < sizeof kCapabilityIds / sizeof kCapabilityIds[0]; ++bit) {
    if (!(info.flags & (1u << bit))) continue;
    if (!capabilities.empty()) capabilities += ", ";
    capabilities += LoadAgentString(kCapabilityIds[bit]);
  }
  // Only the first letter of the whole list is raised, and only when it is ASCII a to z, so the
  // result does not depend on the locale.
  if (!capabilities.empty() && capabilities[0] >= 'a' && capabilities[0] <= 'z')
    capabilities[0] = static_cast<char>(capabilities[0] - 'a' + 'A');
  // The order of these arguments is a contract with the string table's formats; changing it would
  // put values under the wrong conversions.
  std::string text =
      FillResString(format, {static_cast<long long>(info.major), static_cast<long long>(info.minor),
                             static_cast<long long>(info.build), capabilities, mode, status});
  // The limit counts bytes, not characters, and applies to the filled text rather than to the
  // format.
  if (text.size() > kModuleInfoMax) text.resize(kModuleInfoMax);
  return text;
}

std::string FormatModuleInfo(const std::string& format) {
  return FormatModuleInfo(format, QueryModuleInfo());
}

// Asks the module anew on each call. When the version query fails the flags stay 0, so the answer
// is false.
bool IsModuleFipsCapable() { return (QueryModuleInfo().flags & kFips140Flag) != 0; }

bool IsModuleReady() { return QueryModuleInfo().status == kModuleReady; }

bool SetFipsMode(bool on) {
  return pytra_SetModuleMode(on ? PYTRA_MODE_FIPS : PYTRA_MODE_NON_FIPS, 0) == PYTRA_OK;
}

bool GetFipsMode() { return pytra_GetModuleMode(0) == PYTRA_MODE_FIPS; }

AgentModuleInfo QueryModuleInfo() {
  AgentModuleInfo info;
  unsigned int major = 0, minor = 0, build = 0, flags = 0;
  // The version goes through locals and is copied only on success, so a failed query leaves all
  // four fields at 0. Mode and status are asked for either way.
  if (pytra_GetModuleVersion(&major, &minor, &build, &flags) == PYTRA_OK) {
    info.major = major;
    info.minor = minor;
    info.build = build;
    info.flags = flags;
  }
  info.mode = pytra_GetModuleMode(0);
  info.status = pytra_GetModuleStatus();
  return info;
}
