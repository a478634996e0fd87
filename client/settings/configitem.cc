// Setting items: the five kinds of value and their settings-file texts.
#include "client/settings/configitem.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Implements the item kinds behind the settings store: bool, int, string, list of strings, and a
// tuple of two or three ints. CConfigItem supplies defaults that do nothing, and each kind
// overrides those that suit it, so an unfitting call has no effect. Serves tells the store in
// advance which accesses fit. Values leave for a settings file through GetIdsAndText and return
// through SetFromText, except lists, which are written and read entry by entry. Number parsing is
// shared by the helpers here and clamps to the int range instead of overflowing.
int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads one number at *p as %ld does; false when there is none.
bool ScanOneInt(const char** p, int* out) {
  // Works on a local pointer and moves the caller's only on success, so a failed scan changes
  // neither the position nor *out.
  const char* s = *p;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = (*s == '-');
    s++;
  }
  if (!isdigit(static_cast<unsigned char>(*s))) return false;
  long long v = 0;
  while (isdigit(static_cast<unsigned char>(*s))) {
    // Stops accumulating once v reaches 2^40, which keeps the product far below the long long
    // limit while staying beyond the int range. Twenty nines stop at 9999999999999 and clamp to
    // 2147483647. The remaining digits are still skipped, so *p ends up after the whole number.
    if (v < 1LL << 40) v = v * 10 + (*s - '0');
    s++;
  }
  *out = ClampToInt(negative ? -v : v);
  *p = s;
  return true;
}

// atol rules: leading blanks, optional sign, digits up to the first other
// character; no digits gives 0.
int TextToInt(const char* text) {
  // "  -12abc" gives -12. Null is read as an empty text and gives 0.
  int value = 0;
  const char* p = text ? text : "";
  return ScanOneInt(&p, &value) ? value : 0;
}

void FormatInt(int value, char* buffer, size_t size) {
  if (buffer && size > 0) snprintf(buffer, size, "%d", value);
}

}  // namespace

int ScanIntList(const char* text, char sep, int* out, int max) {
  if (!text) return 0;
  const char* p = text;
  int n = 0;
  while (n < max) {
    // Blanks need no check of their own because ScanOneInt skips them. Another separator must
    // follow the number directly: "1, 2" gives two numbers, but "1 ,2" gives one.
    if (n > 0 && sep != ' ') {
      if (*p != sep) break;
      p++;
    }
    // Places of out from n onward are left as they were; ReadWindowEntry depends on that to notice
    // a missing number.
    if (!ScanOneInt(&p, &out[n])) break;
    n++;
  }
  return n;
}

void CopyToBuffer(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // One byte is reserved for the NUL: "Hello" in a buffer of 4 becomes "Hel". The cut counts
  // bytes, so it can fall inside a multi-byte character.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// ---------------------------------------------------------------- base

CConfigItem::CConfigItem(int section_id, int key_id, bool global)
    : section_id_(section_id), key_id_(key_id & 0xffff), global_(global) {}

// Either pointer may be null when that id is not wanted.
void CConfigItem::GetIds(int* section_id, int* key_id) const {
  if (section_id) *section_id = section_id_;
  if (key_id) *key_id = key_id_;
}

// These defaults make an unfitting access harmless to the item's value. The getters leave their
// outputs untouched, which is why CConfig sets a false, 0 or empty result before calling them.
void CConfigItem::SetString(const char*) {}
void CConfigItem::SetColor(int, int, int) {}
void CConfigItem::SetPoint(int, int) {}
void CConfigItem::SetInt(int) {}
void CConfigItem::SetBool(bool) {}
void CConfigItem::GetString(char*, size_t) const {}
void CConfigItem::GetColor(int*, int*, int*) const {}
void CConfigItem::GetPoint(int*, int*) const {}
void CConfigItem::GetInt(int*) const {}
void CConfigItem::GetBool(bool*) const {}
int CConfigItem::GetCount() const { return 0; }
void CConfigItem::Add(const char*) {}
void CConfigItem::SetAt(const char*, int) {}
void CConfigItem::RemoveAll() {}
const char* CConfigItem::GetAt(int) const { return nullptr; }
int CConfigItem::GetType() const { return CONFIG_ITEM_BASE; }
void CConfigItem::RemoveAt(int) {}
void CConfigItem::GetIdsAndText(int*, int*, char*, size_t) const {}
int CConfigItem::SetFromText(const char*) { return 0; }
// Null makes the copy constructor of CConfig skip the item, so a new kind of item has to override
// Clone to survive a copy.
std::unique_ptr<CConfigItem> CConfigItem::Clone() const { return nullptr; }
int CConfigItem::Equals(const CConfigItem&) const { return 0; }
bool CConfigItem::Serves(ConfigAccess) const { return false; }

void CConfigItemScalar::GetIdsAndText(int* section_id, int* key_id, char* text,
                                      size_t size) const {
  // GetString is virtual, so the one implementation yields "Yes" or "No" for a bool, decimal
  // digits for an int and the text itself for a string.
  GetIds(section_id, key_id);
  GetString(text, size);
}

// ---------------------------------------------------------------- bool

CConfigItemBool::CConfigItemBool(int section_id, int key_id, bool value, bool global)
    : CConfigItemScalar(section_id, key_id, global), value_(value) {}

void CConfigItemBool::SetString(const char* text) { SetFromText(text); }
void CConfigItemBool::SetBool(bool value) { value_ = value; }

void CConfigItemBool::GetString(char* buffer, size_t size) const {
  // Both words are among those SetFromText recognises, so a written value reads back unchanged.
  CopyToBuffer(value_ ? "Yes" : "No", buffer, size);
}

void CConfigItemBool::GetBool(bool* value) const {
  if (value) *value = value_;
}

int CConfigItemBool::SetFromText(const char* text) {
  // Null and unrecognised words keep the current value and still return 1, so the result does not
  // show whether the text was understood. "1", for example, changes nothing.
  if (!text) return 1;
  if (strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "yes") == 0) {
    value_ = true;
  } else if (strcasecmp(text, "FALSE") == 0 || strcasecmp(text, "no") == 0) {
    value_ = false;
  }
  return 1;
}

std::unique_ptr<CConfigItem> CConfigItemBool::Clone() const {
  return std::make_unique<CConfigItemBool>(GetSectionId(), GetKeyId(), value_, IsGlobal());
}

bool CConfigItemBool::Serves(ConfigAccess access) const {
  // Text may be set as well as read, because SetString parses it with SetFromText.
  return access == ConfigAccess::kBool || access == ConfigAccess::kText ||
         access == ConfigAccess::kSetText;
}

int CConfigItemBool::Equals(const CConfigItem& other) const {
  // The cast gives null for an item of another kind, which then counts as different. Ids and scope
  // are not compared, so AssignFrom sees a change of value but not of scope.
  const auto* o = dynamic_cast<const CConfigItemBool*>(&other);
  return o && o->value_ == value_;
}

// ---------------------------------------------------------------- int

CConfigItemInt::CConfigItemInt(int section_id, int key_id, int value, bool global)
    : CConfigItemScalar(section_id, key_id, global), value_(value) {}

void CConfigItemInt::SetInt(int value) { value_ = value; }

void CConfigItemInt::GetString(char* buffer, size_t size) const {
  FormatInt(value_, buffer, size);
}

void CConfigItemInt::GetInt(int* value) const {
  if (value) *value = value_;
}

int CConfigItemInt::SetFromText(const char* text) {
  // Unlike a bool or a tuple, an int does not keep its old value on unusable text: null or text
  // without a number sets 0.
  value_ = TextToInt(text);
  return 1;
}

std::unique_ptr<CConfigItem> CConfigItemInt::Clone() const {
  return std::make_unique<CConfigItemInt>(GetSectionId(), GetKeyId(), value_, IsGlobal());
}

bool CConfigItemInt::Serves(ConfigAccess access) const {
  // Setting text is left out, so CConfig::SetString on a number is reported as a wrong kind. Text
  // from a settings file arrives through SetFromText instead.
  return access == ConfigAccess::kInt || access == ConfigAccess::kText;
}

int CConfigItemInt::Equals(const CConfigItem& other) const {
  const auto* o = dynamic_cast<const CConfigItemInt*>(&other);
  return o && o->value_ == value_;
}

// ---------------------------------------------------------------- string

CConfigItemString::CConfigItemString(int section_id, int key_id, const char* text, bool global)
    : CConfigItemScalar(section_id, key_id, global), text_(text ? text : "") {}

// Null becomes an empty text, as in the constructor, so text_ has a value in either case.
void CConfigItemString::SetString(const char* text) { text_ = text ? text : ""; }

void CConfigItemString::GetString(char* buffer, size_t size) const {
  CopyToBuffer(text_, buffer, size);
}

int CConfigItemString::SetFromText(const char* text) {
  SetString(text);
  return 1;
}

std::unique_ptr<CConfigItem> CConfigItemString::Clone() const {
  return std::make_unique<CConfigItemString>(GetSectionId(), GetKeyId(), text_.c_str(),
                                             IsGlobal());
}

bool CConfigItemString::Serves(ConfigAccess access) const {
  return access == ConfigAccess::kText || access == ConfigAccess::kSetText;
}

int CConfigItemString::Equals(const CConfigItem& other) const {
  const auto* o = dynamic_cast<const CConfigItemString*>(&other);
  return o && o->text_ == text_;
}

// ---------------------------------------------------------------- list

CConfigItemStringList::CConfigItemStringList(int section_id, int key_id, bool global)
    : CConfigItem(section_id, key_id, global) {}

int CConfigItemStringList::GetCount() const { return static_cast<int>(entries_.size()); }

// Null is stored as an empty entry, so it still adds one to the count.
void CConfigItemStringList::Add(const char* text) { entries_.emplace_back(text ? text : ""); }

void CConfigItemStringList::SetAt(const char* text, int index) {
  // An index past the end is ignored; the list grows through Add alone.
  if (index >= 0 && index < GetCount()) entries_[index] = text ? text : "";
}

void CConfigItemStringList::RemoveAll() { entries_.clear(); }

const char* CConfigItemStringList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  // Points into the stored entry, so the pointer must not be kept across a change to the list or
  // the removal of the item.
  return entries_[index].c_str();
}

void CConfigItemStringList::RemoveAt(int index) {
  // Later entries move down by one, so a loop that removes several by index has to run from the
  // end or stay at the same index after a removal.
  if (index >= 0 && index < GetCount()) entries_.erase(entries_.begin() + index);
}

void CConfigItemStringList::GetIdsAndText(int* section_id, int* key_id, char*,
                                          size_t) const {
  // The text buffer is left alone, since one text cannot stand for the list; WritePass fetches the
  // entries with GetAt.
  GetIds(section_id, key_id);
}

std::unique_ptr<CConfigItem> CConfigItemStringList::Clone() const {
  auto copy = std::make_unique<CConfigItemStringList>(GetSectionId(), GetKeyId(), IsGlobal());
  // Copies the strings themselves, so later edits of either list do not show in the other.
  copy->entries_ = entries_;
  return copy;
}

bool CConfigItemStringList::Serves(ConfigAccess access) const {
  return access == ConfigAccess::kList;
}

int CConfigItemStringList::Equals(const CConfigItem& other) const {
  const auto* o = dynamic_cast<const CConfigItemStringList*>(&other);
  // Order and count matter: the same entries in another order are a different value.
  return o && o->entries_ == entries_;
}

// ---------------------------------------------------------------- tuple

CConfigItemIntTuple::CConfigItemIntTuple(int section_id, int key_id, int r, int g, int b,
                                         bool global)
    : CConfigItem(section_id, key_id, global), values_{r, g, b} {}

CConfigItemIntTuple::CConfigItemIntTuple(int section_id, int key_id, int x, int y, bool global)
    : CConfigItem(section_id, key_id, global), values_{x, y} {}

void CConfigItemIntTuple::SetColor(int r, int g, int b) {
  // The number of values tells a colour from a point and stays fixed for the item's life, so a
  // colour is not written into a point.
  if (values_.size() == 3) values_ = {r, g, b};
}

void CConfigItemIntTuple::SetPoint(int x, int y) {
  // Both constructors give at least two values and no method reduces them, so these indexes exist.
  values_[0] = x;
  values_[1] = y;
}

void CConfigItemIntTuple::GetColor(int* r, int* g, int* b) const {
  // For a point the outputs stay as the caller set them.
  if (values_.size() != 3) return;
  if (r) *r = values_[0];
  if (g) *g = values_[1];
  if (b) *b = values_[2];
}

void CConfigItemIntTuple::GetPoint(int* x, int* y) const {
  if (x) *x = values_[0];
  if (y) *y = values_[1];
}

void CConfigItemIntTuple::GetIdsAndText(int* section_id, int* key_id, char* text,
                                        size_t size) const {
  GetIds(section_id, key_id);
  if (!text || size == 0) return;
  // Comma-separated without blanks, the form SetFromText parses: a colour is written as
  // "255,128,0" and a point as "10,20".
  if (values_.size() == 3) {
    snprintf(text, size, "%d,%d,%d", values_[0], values_[1], values_[2]);
  } else {
    snprintf(text, size, "%d,%d", values_[0], values_[1]);
  }
}

int CConfigItemIntTuple::SetFromText(const char* text) {
  int v[3];
  // Scanning for three numbers even for a point lets a surplus one show: "1,2,3" does not fit a
  // point, nor "255,128" a colour. Both return 0 and keep the old values. Null text scans as no
  // numbers and is refused the same way.
  int n = ScanIntList(text, ',', v, 3);
  if (n != static_cast<int>(values_.size())) return 0;
  values_.assign(v, v + n);
  return 1;
}

std::unique_ptr<CConfigItem> CConfigItemIntTuple::Clone() const {
  // The constructor chosen fixes the number of values, so a point must go through the two-value
  // one to stay a point.
  if (values_.size() == 3) {
    return std::make_unique<CConfigItemIntTuple>(GetSectionId(), GetKeyId(), values_[0],
                                                 values_[1], values_[2], IsGlobal());
  }
  return std::make_unique<CConfigItemIntTuple>(GetSectionId(), GetKeyId(), values_[0],
                                               values_[1], IsGlobal());
}

bool CConfigItemIntTuple::Serves(ConfigAccess access) const {
  return access == ConfigAccess::kColor;
}

int CConfigItemIntTuple::Equals(const CConfigItem& other) const {
  const auto* o = dynamic_cast<const CConfigItemIntTuple*>(&other);
  // Comparing the vectors covers their length too, so a point and a colour are never equal.
  return o && o->values_ == values_;
}
