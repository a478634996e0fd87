// The remote Properties page without its window: what the page shows for
// the selected remote entries (name, type, date, size, the nine permission
// boxes) and the rules that tie its boxes to its three digit fields.
//
// The boxes: index 0 is owner read, 1 owner write, 2 owner execute, then
// group and other in the same order.  Each box is off, on or mixed (keep
// the entry's own bit).  The page's result is a pair of masks: the bits to
// set and the bits to keep; an entry then gets (mode | set) & keep.
//
// The digit fields are read as decimal numbers whose last three digits are
// the owner, group and other rows (so "644" is rw-r--r--, "44" is
// ---r--r--); a digit above 7 makes the whole field invalid.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "client/filetransfer/fileentry.h"

enum PermissionBoxState {
  kBoxOff = 0,
  kBoxOn = 1,
  kBoxMixed = 2,
};
constexpr int kPermissionBoxCount = 9;
using PermissionBoxes = std::array<int, kPermissionBoxCount>;

// The permission bit of box i (0400 for owner read ... 01 for other execute).
uint32_t PermissionBoxBit(int box);

// The packed form of the page's initial states: two bits per box, owner
// read in bits 17-16 down to other execute in bits 1-0.
uint32_t PackPermissionBoxes(const PermissionBoxes& boxes);
PermissionBoxes UnpackPermissionBoxes(uint32_t packed);
// Per box: on when every entry has the bit, mixed when some have it, off
// when none has it (folders count like files).  Packed.
uint32_t InitialPermissionStates(const std::vector<const CFileEntry*>& entries);
PermissionBoxes AllMixed();

// Set mask = the checked boxes' bits; keep mask = all ones without the
// unchecked boxes' bits; mixed boxes touch neither.
void ComputePermissionMasks(const PermissionBoxes& boxes, uint32_t* set_mask, uint32_t* keep_mask);
uint32_t ApplyPermissionMasks(uint32_t mode, uint32_t set_mask, uint32_t keep_mask);
// Mask mode (three-state boxes, set and clear fields) for several entries
// or when folders are processed with their contents; else exact mode.
bool IsMaskMode(bool several_entries, bool process_subfolders);

// "%03o" of a mask's permission bits (the set field; the clear field shows
// ~keep).
std::string FormatMaskField(uint32_t mask);
// The permission field: each row's digit (4 read + 2 write + 1 execute)
// written as one decimal number ("644", "44", "0"); "" when a box is mixed.
std::string FormatPermissionField(const PermissionBoxes& boxes);
// Reads a field as a decimal number (leading digits; "" is 0); false when
// one of its last three digits is above 7.
bool ParseMaskField(const std::string& text, int* value);
// The boxes a valid permission field stands for.
PermissionBoxes BoxesFromPermissionField(int value);
// The boxes the set and clear fields stand for: a bit only in set is on,
// only in clear off, in both or neither mixed.
PermissionBoxes BoxesFromSetAndClear(int set_value, int clear_value);

// "N Bytes", or above 1 KiB, 1 MiB and 1 GiB (strictly) "%.2fKB (N Bytes)",
// "%.2fMB (...)", "%.2fGB (...)".
std::string FormatPropertiesSize(uint64_t total);

// What the page shows for the selected entries (in selection order).
struct FilePropertiesData {
  std::string name;
  std::string date;
  std::string type;
  std::string location;
  std::string size;
  uint32_t permission_states = 0;  // packed
  bool folder_icon = false;        // only folders are selected
  bool several = false;
  bool has_folders = false;
};
// entries must not be empty; location is the remote current folder.
FilePropertiesData DescribeFileProperties(const std::vector<const CFileEntry*>& entries,
                                          const std::string& location);
// The extension the page's icon is chosen by: the name from its last "."
// on ("" without one).
std::string PropertiesIconExtension(const std::string& name);
