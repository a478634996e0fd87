// The remote Properties page's texts and the rules between its permission
// boxes and its digit fields.
#include "client/filetransfer/filepropsmodel.h"

#include <stdio.h>
#include <time.h>

#include "client/res/resstrings.h"

namespace {

// Computes the texts of the Properties page and converts permission choices between their forms:
// box states, packed states, set and keep masks, and digit fields. DescribeFileProperties builds
// the initial data, including packed box states that UnpackPermissionBoxes opens again. Typed text
// goes through ParseMaskField, whose number the BoxesFrom functions turn into boxes;
// ComputePermissionMasks then reduces boxes to the two masks. The functions share only constant
// tables, and all of them use the same box order.
enum : unsigned {
  kStrMultipleFiles = 61220,
  kStrMultipleTypes = 61221,
  kStrFilesAndFolders = 61222,
  kStrFile = 61224,
};

constexpr uint32_t kBoxBits[kPermissionBoxCount] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};

// The three row digits of a field's number (owner first).
void RowDigits(int value, int digits[3]) {
  // Digits are taken from the right, so a field without leading zeros still lines up: 44 gives 0,
  // 4, 4.
  digits[0] = value / 100 % 10;
  digits[1] = value / 10 % 10;
  digits[2] = value % 10;
}

std::string Printf(const char* format, double value, const std::string& bytes) {
  // The longest size text, a 64-bit total shown in GB with its byte count, takes 45 characters and
  // fits.
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, value, bytes.c_str());
  return buffer;
}

}  // namespace

uint32_t PermissionBoxBit(int box) {
  return box >= 0 && box < kPermissionBoxCount ? kBoxBits[box] : 0;
}

// Box 0 lands in the highest pair because the shift falls from 16 to 0. The states of rw-r--r--
// pack to 0x14410.
uint32_t PackPermissionBoxes(const PermissionBoxes& boxes) {
  uint32_t packed = 0;
  for (int box = 0; box < kPermissionBoxCount; ++box)
    packed |= static_cast<uint32_t>(boxes[box] & 3) << (2 * (kPermissionBoxCount - 1 - box));
  return packed;
}

PermissionBoxes UnpackPermissionBoxes(uint32_t packed) {
  PermissionBoxes boxes{};
  for (int box = 0; box < kPermissionBoxCount; ++box)
    boxes[box] = static_cast<int>((packed >> (2 * (kPermissionBoxCount - 1 - box))) & 3);
  return boxes;
}

uint32_t InitialPermissionStates(const std::vector<const CFileEntry*>& entries) {
  PermissionBoxes boxes{};
  for (int box = 0; box < kPermissionBoxCount; ++box) {
    size_t with_bit = 0;
    for (const CFileEntry* entry : entries)
      if (entry->mode & kBoxBits[box]) ++with_bit;
    // For modes 0644 and 0600, owner read is counted twice and is on, group read once and is
    // mixed, owner execute not at all and is off. Testing zero first makes an empty list give all
    // boxes off.
    boxes[box] = with_bit == 0 ? kBoxOff : with_bit == entries.size() ? kBoxOn : kBoxMixed;
  }
  return PackPermissionBoxes(boxes);
}

PermissionBoxes AllMixed() {
  PermissionBoxes boxes;
  boxes.fill(kBoxMixed);
  return boxes;
}

void ComputePermissionMasks(const PermissionBoxes& boxes, uint32_t* set_mask, uint32_t* keep_mask) {
  *set_mask = 0;
  *keep_mask = 0xFFFFFFFFu;
  // A box adds to at most one mask, so no bit is both set and cleared. Bits outside the nine boxes
  // stay in the keep mask, which preserves the file type of a mode.
  for (int box = 0; box < kPermissionBoxCount; ++box) {
    if (boxes[box] == kBoxOn) *set_mask |= kBoxBits[box];
    if (boxes[box] == kBoxOff) *keep_mask &= ~kBoxBits[box];
  }
}

uint32_t ApplyPermissionMasks(uint32_t mode, uint32_t set_mask, uint32_t keep_mask) {
  // With set 0400 and only 04 missing from keep, 0644 becomes 0640.
  return (mode | set_mask) & keep_mask;
}

bool IsMaskMode(bool several_entries, bool process_subfolders) {
  return several_entries || process_subfolders;
}

std::string FormatMaskField(uint32_t mask) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%03o", mask & 0777);
  return buffer;
}

std::string FormatPermissionField(const PermissionBoxes& boxes) {
  int value = 0;
  for (int row = 0; row < 3; ++row) {
    int digit = 0;
    for (int column = 0; column < 3; ++column) {
      int state = boxes[row * 3 + column];
      if (state == kBoxMixed) return std::string();
      // The columns weigh 4, 2 and 1, so read and write on with execute off give 6.
      if (state == kBoxOn) digit += 4 >> column;
    }
    value = value * 10 + digit;
  }
  return std::to_string(value);
}

bool ParseMaskField(const std::string& text, int* value) {
  // The fields take at most three digits; longer text keeps its last
  // digits' meaning without overflowing.
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // The remainder bounds the number before the next digit is added, and still keeps the last
    // three digits intact.
    number = (number * 10 + (c - '0')) % 100000;
  }
  *value = number;
  // Checked from the right, each test catches one digit above 7: 648 fails the first, 684 the
  // second and 844 the third. The value is stored even when the result is false.
  return number % 10 <= 7 && number % 100 <= 77 && number % 1000 <= 777;
}

PermissionBoxes BoxesFromPermissionField(int value) {
  PermissionBoxes boxes{};
  int digits[3];
  RowDigits(value, digits);
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      boxes[row * 3 + column] = (digits[row] & (4 >> column)) ? kBoxOn : kBoxOff;
  return boxes;
}

PermissionBoxes BoxesFromSetAndClear(int set_value, int clear_value) {
  PermissionBoxes boxes{};
  int set_digits[3], clear_digits[3];
  RowDigits(set_value, set_digits);
  RowDigits(clear_value, clear_digits);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      bool in_set = (set_digits[row] & (4 >> column)) != 0;
      bool in_clear = (clear_digits[row] & (4 >> column)) != 0;
      // Set 640 with clear 007 turns owner read, owner write and group read on, all three boxes
      // for others off, and leaves the rest mixed.
      boxes[row * 3 + column] = in_set == in_clear ? kBoxMixed : in_set ? kBoxOn : kBoxOff;
    }
  }
  return boxes;
}

std::string FormatPropertiesSize(uint64_t total) {
  std::string bytes = std::to_string(total) + " Bytes";
  // Units are tried from the largest down, and the limits themselves stay in the smaller unit:
  // 1024 gives "1024 Bytes", 1536 gives "1.50KB (1536 Bytes)".
  if (total > 0x40000000ull) return Printf("%.2fGB (%s)", (total / 1024) / 1048576.0, bytes);
  if (total > 0x100000ull) return Printf("%.2fMB (%s)", total / 1048576.0, bytes);
  if (total > 1024ull) return Printf("%.2fKB (%s)", total / 1024.0, bytes);
  return bytes;
}

FilePropertiesData DescribeFileProperties(const std::vector<const CFileEntry*>& entries,
                                          const std::string& location) {
  FilePropertiesData data;
  data.location = location;
  // Only the location is filled in here; the code below uses front() and back(), which need at
  // least one entry.
  if (entries.empty()) return data;
  int files = 0, folders = 0;
  uint64_t total = 0;
  for (const CFileEntry* entry : entries) {
    if (entry->folder) {
      ++folders;
    } else {
      ++files;
      total += entry->size;
    }
  }
  data.several = entries.size() > 1;
  data.has_folders = folders > 0;
  if (data.several) {
    data.name = FormatResString(kStrFilesAndFolders, {files, folders});
    data.date = LoadResString(kStrMultipleFiles);
  } else {
    data.name = entries.front()->name;
    time_t when = static_cast<time_t>(entries.front()->mtime);
    struct tm local;
    char buffer[128];
    if (localtime_r(&when, &local) && strftime(buffer, sizeof buffer, "%c", &local))
      data.date = buffer;
  }
  if (files > 0 && folders > 0) {
    data.type = LoadResString(kStrMultipleTypes);
  } else {
    // A selection of only files or only folders takes the type of its last entry.
    data.type = entries.back()->type_text;
    if (data.type.empty()) data.type = LoadResString(kStrFile);
    data.folder_icon = files == 0;
  }
  data.size = FormatPropertiesSize(total);
  data.permission_states = InitialPermissionStates(entries);
  return data;
}

std::string PropertiesIconExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}
