// The settings store: registration, typed access, lists, copies and
// taking over the items of an edited copy.
#include "client/settings/config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client/settings/settingscatalogue.h"
#include "qsh32/core/sshdebug.h"

// Stores setting items in a map keyed by 16-bit id, beside a vector that holds the registration
// order; additions and removals must touch both so that they list the same ids. The Add methods
// build an item of the right kind and hand it to Put. Typed getters and setters go through
// ItemFor, which finds the item and reports an access its kind does not serve; the item's virtual
// method then does the work, or nothing when the kind does not fit. AssignFrom moves in another
// store's items and announces differences through the SetModified hook.
#define SSH_DEBUG_MODULE "winConfig"

namespace {

// On in a debug build; KV_SETTINGS_STRICT (1 or 0) decides in any build.
bool StrictKindChecks() {
  // An empty value counts as unset and leaves the choice to the build type; a text other than "0"
  // turns the checks on.
  const char* value = getenv("KV_SETTINGS_STRICT");
  if (value && *value) return strcmp(value, "0") != 0;
#ifndef NDEBUG
  return true;
#else
  return false;
#endif
}

const char* KindName(const CConfigItem& item) {
  // Text access cannot identify a string, since bool and int items serve it too. The kinds served
  // by a single item class are therefore tested first, and a string is what remains.
  if (item.Serves(ConfigAccess::kList)) return "a list";
  if (item.Serves(ConfigAccess::kColor)) return "a colour";
  if (item.Serves(ConfigAccess::kBool)) return "a bool";
  if (item.Serves(ConfigAccess::kInt)) return "an int";
  return "a string";
}

void ReportWrongKind(int key_id, const char* operation, const CConfigItem& item) {
  const char* key = SettingKeyText(key_id);
  char line[256];
  snprintf(line, sizeof line, "%s of setting %d (%s), which is %s setting", operation, key_id,
           key ? key : "unnamed", KindName(item));
  SSH_DEBUG(1, ("wrong kind of access: %s", line));
  // Without strict checks the caller carries on with the item and ends up in the do-nothing
  // defaults of CConfigItem.
  if (!StrictKindChecks()) return;
  fprintf(stderr, "settings store: wrong kind of access: %s\n", line);
  abort();
}

}  // namespace

CConfig::CConfig() = default;

CConfig::CConfig(const CConfig& source) {
  for (uint16_t id : source.order_) {
    // Clone gives null for a bare CConfigItem, which is then left out of the copy.
    std::unique_ptr<CConfigItem> copy = source.items_.at(id)->Clone();
    if (copy) Put(std::move(copy));
  }
}

CConfig::~CConfig() = default;

// With these defaults a write pass fails at the first item it tries to write, and a read finds no
// values.
int CConfig::WriteValue(int, int, const char*, const std::string&, int) { return 0; }
int CConfig::ReadValue(int, int, char*, size_t, const std::string&, int) { return 0; }
int CConfig::AfterLoad(const std::string&) { return 1; }
void CConfig::SetModified(int) {}
int CConfig::BeginWritePass(const std::string&, bool) { return 1; }
int CConfig::EndWritePass(bool) { return 1; }

void CConfig::Put(std::unique_ptr<CConfigItem> item) {
  uint16_t id = static_cast<uint16_t>(item->GetKeyId());
  auto it = items_.find(id);
  // A replaced item keeps its place in order_, so each id stays there once and the write order
  // does not shift. Pointers that FindItem gave out for the old item are invalid afterwards.
  if (it == items_.end()) {
    order_.push_back(id);
    items_.emplace(id, std::move(item));
  } else {
    it->second = std::move(item);
  }
}

void CConfig::Clear() {
  items_.clear();
  order_.clear();
}

void CConfig::AddBool(int section_id, int key_id, bool value, bool global) {
  Put(std::make_unique<CConfigItemBool>(section_id, key_id, value, global));
}

void CConfig::AddInt(int section_id, int key_id, int value, bool global) {
  Put(std::make_unique<CConfigItemInt>(section_id, key_id, value, global));
}

void CConfig::AddString(int section_id, int key_id, const char* text, bool global) {
  // The existing item keeps its section, scope and kind. WriteTunnelSetting comes through here
  // when the id of the entry it fills is still registered.
  if (CConfigItem* item = FindItem(key_id)) {
    item->SetString(text);
    return;
  }
  Put(std::make_unique<CConfigItemString>(section_id, key_id, text, global));
}

void CConfig::AddStringList(int section_id, int key_id, bool global) {
  Put(std::make_unique<CConfigItemStringList>(section_id, key_id, global));
}

void CConfig::AddColor(int section_id, int key_id, int r, int g, int b, bool global) {
  Put(std::make_unique<CConfigItemIntTuple>(section_id, key_id, r, g, b, global));
}

int CConfig::RemoveSetting(int key_id) {
  uint16_t id = static_cast<uint16_t>(key_id);
  // Once the map has confirmed the id, find must succeed in order_ as well; erase would not accept
  // end().
  if (items_.erase(id) == 0) return 0;
  order_.erase(std::find(order_.begin(), order_.end(), id));
  return 1;
}

CConfigItem* CConfig::ItemFor(int key_id, ConfigAccess access, const char* operation) const {
  CConfigItem* item = FindItem(key_id);
  // A misfit is reported, yet the item is still returned, so null tells callers just one thing:
  // the id is not registered.
  if (item && !item->Serves(access)) ReportWrongKind(key_id, operation, *item);
  return item;
}

bool CConfig::HasSetting(int key_id) const { return FindItem(key_id) != nullptr; }

CConfigItem* CConfig::FindItem(int key_id) const {
  // Checked before narrowing to 16 bits, where 65541 would otherwise wrap to 5 and find a
  // different setting.
  if (key_id < 0 || key_id > 0xffff) return nullptr;
  auto it = items_.find(static_cast<uint16_t>(key_id));
  return it == items_.end() ? nullptr : it->second.get();
}

bool CConfig::GetBool(int key_id) const {
  bool value = false;
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kBool, "GetBool")) item->GetBool(&value);
  return value;
}

bool CConfig::LookupBool(int key_id, bool* value) const {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kBool, "LookupBool");
  if (item) item->GetBool(value);
  return item != nullptr;
}

int CConfig::GetInt(int key_id) const {
  int value = 0;
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kInt, "GetInt")) item->GetInt(&value);
  return value;
}

bool CConfig::LookupInt(int key_id, int* value) const {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kInt, "LookupInt");
  if (item) item->GetInt(value);
  return item != nullptr;
}

bool CConfig::LookupUInt(int key_id, unsigned* value) const {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kInt, "LookupUInt");
  if (!item) return false;
  // Starting from the caller's value preserves it when the item writes nothing. Large values
  // travel as negative ints: 4294967295 is stored as -1 and the cast turns it back.
  int v = static_cast<int>(*value);
  item->GetInt(&v);
  *value = static_cast<unsigned>(v);
  return true;
}

void CConfig::GetString(int key_id, char* buffer, size_t size) const {
  if (!buffer || size == 0) return;
  // Terminated first, because an item that holds no text leaves the buffer alone.
  buffer[0] = '\0';
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kText, "GetString"))
    item->GetString(buffer, size);
}

std::string CConfig::GetCString(int key_id) const {
  char buffer[512] = "";
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kText, "GetCString"))
    item->GetString(buffer, sizeof buffer);
  return buffer;
}

void CConfig::GetColor(int key_id, int* r, int* g, int* b) const {
  // For an unregistered id the outputs keep what the caller put there, so they should be
  // initialised before the call.
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kColor, "GetColor")) item->GetColor(r, g, b);
}

void CConfig::SetBool(int key_id, bool value) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kBool, "SetBool")) item->SetBool(value);
}

void CConfig::SetInt(int key_id, int value) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kInt, "SetInt")) item->SetInt(value);
}

void CConfig::SetUInt(int key_id, unsigned value) { SetInt(key_id, static_cast<int>(value)); }

void CConfig::SetString(int key_id, const char* text) {
  // Setting text is a separate kind of access from reading it: an int item can be read as text but
  // does not accept it here.
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kSetText, "SetString"))
    item->SetString(text);
}

void CConfig::SetColor(int key_id, int r, int g, int b) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kColor, "SetColor"))
    item->SetColor(r, g, b);
}

void CConfig::ListAdd(int key_id, const char* text) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListAdd")) item->Add(text);
}

void CConfig::ListSetAt(int key_id, const char* text, int index) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListSetAt"))
    item->SetAt(text, index);
}

void CConfig::ListRemoveAt(int key_id, int index) {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListRemoveAt");
  // A negative index passes this test and is dropped by the range check in the list item.
  if (item && index < item->GetCount()) item->RemoveAt(index);
}

const char* CConfig::ListGetAt(int key_id, int index) const {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListGetAt");
  if (!item || index >= item->GetCount()) return nullptr;
  return item->GetAt(index);
}

void CConfig::ListRemoveAll(int key_id) {
  if (CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListRemoveAll")) item->RemoveAll();
}

int CConfig::ListGetCount(int key_id) const {
  CConfigItem* item = ItemFor(key_id, ConfigAccess::kList, "ListGetCount");
  // -1 means an unregistered id; an empty list gives 0.
  return item ? item->GetCount() : -1;
}

void CConfig::AssignFrom(CConfig* other) {
  // Taking over from itself would clear the items before they could be moved.
  if (!other || other == this) return;
  // The old values must be copied before Clear, as they decide below which ids count as changed.
  // Ids that exist here but not in the other store disappear without a SetModified call.
  CConfig snapshot(*this);
  Clear();
  for (uint16_t id : other->order_) Put(std::move(other->items_.at(id)));
  // The source no longer owns anything; empty it before any callback runs.
  other->Clear();
  // Walks a copy of the ids, since a SetModified override may add or remove settings and so change
  // order_ during the loop.
  std::vector<uint16_t> ids = order_;
  for (uint16_t id : ids) {
    CConfigItem* now = FindItem(id);
    if (!now) continue;  // a callback removed it
    CConfigItem* before = snapshot.FindItem(id);
    if (!before || !now->Equals(*before)) SetModified(id);
  }
}

void CConfig::RemoveEntriesFrom(int first_id, int last_id) {
  // Stops at the first gap: with ids 10, 11 and 13 registered, a call for 10 to 20 removes 10 and
  // 11 and leaves 13.
  for (int id = first_id; id <= last_id && RemoveSetting(id); id++) {
  }
}
