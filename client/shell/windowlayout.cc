// Window layout rules: fitting, placement, restore and save.
#include "client/shell/windowlayout.h"

#include <cstdio>

#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "platform/pathutil.h"

namespace {

// The rectangle's far edge, worked out without overflow.
bool RunsPast(int start, int extent, int limit) {
  // The sum is taken in long long, so a stored start near INT_MAX plus its extent still compares
  // correctly.
  return static_cast<long long>(start) + extent > limit;
}

// The result can still be null when there are no global settings, so both callers test it before
// use.
const CConfig* StoreOr(const CConfig* store) { return store ? store : GetSettings(); }

}  // namespace

// The frame is moved before it is shrunk, and the move tests the unshrunk size. On a screen 1000
// wide, left 900 and width 1200 become left 0, then width 500.
FrameRect FitToScreen(FrameRect rect, int screen_width, int screen_height) {
  if (rect.left < 0) rect.left = 0;
  if (rect.top < 0) rect.top = 0;
  if (rect.width < 0) rect.width = 0;
  if (rect.height < 0) rect.height = 0;
  if (RunsPast(rect.left, rect.width, screen_width)) rect.left = 0;
  if (RunsPast(rect.top, rect.height, screen_height)) rect.top = 0;
  if (rect.width > screen_width) rect.width = screen_width / 2;
  if (rect.height > screen_height) rect.height = screen_height / 2;
  return rect;
}

bool ReadStoredWindowEntry(const CConfig* store, int index, int* kind, FrameRect* rect) {
  store = StoreOr(store);
  return store && store->ReadWindowEntry(index, kind, &rect->left, &rect->top, &rect->width,
                                         &rect->height) == 1;
}

bool StoredPlacementForNextFrame(const CConfig* store, int kind, int open_of_kind,
                                 FrameRect* rect) {
  int seen = 0, entry_kind = 0;
  FrameRect entry;
  // The walk ends at the first index that cannot be read, so entries behind a gap are not found.
  for (int index = 0; ReadStoredWindowEntry(store, index, &entry_kind, &entry); ++index) {
    if (entry_kind != kind) continue;
    // The count is compared before it is raised: with one frame of the kind open, the first match
    // is passed over and the second taken.
    if (seen++ == open_of_kind) {
      *rect = entry;
      return true;
    }
  }
  return false;
}

bool StoredLayoutHost::ReadEntry(int index, int* kind, FrameRect* rect) {
  return ReadStoredWindowEntry(store_, index, kind, rect);
}

bool StoredLayoutHost::OpenAllWindows() {
  const CConfig* store = StoreOr(store_);
  return store && store->GetBool(setting::kAppearanceOpenAllWindows);
}

DefaultFramePlacement DefaultFrameFor(StartupMode mode) {
  switch (mode) {
    case StartupMode::kFileTransfer: return {kFrameFileTransfer, {200, 100, 600, 550}, false};
    case StartupMode::kTunnel: return {kFrameTunnel, {200, 100, 600, 300}, false};
    case StartupMode::kTerminal: break;
  }
  return {kFrameTerminal, {200, 100, 600, 550}, true};
}

void RestoreWindowLayout(LayoutHost* host, bool skip_first, StartupMode mode) {
  bool only_first = !host->OpenAllWindows();
  int screen_width = 0, screen_height = 0;
  host->ScreenSize(&screen_width, &screen_height);
  bool any_entry = false;
  int kind = 0;
  FrameRect rect;
  for (int index = 0; host->ReadEntry(index, &kind, &rect); ++index) {
    any_entry = true;
    // A skipped first entry still counts as an entry, so no default frame is made. With only_first
    // also set, the walk then ends without creating a frame.
    bool skip = index == 0 && skip_first;
    if (!skip && !host->CreateFrame(kind, FitToScreen(rect, screen_width, screen_height), false))
      break;
    if (only_first) break;
  }
  if (!any_entry) {
    DefaultFramePlacement placement = DefaultFrameFor(mode);
    // A failed default frame returns before the save and FinishRestore; a failed stored frame
    // above still reaches FinishRestore.
    if (!host->CreateFrame(placement.kind, placement.rect, placement.default_size)) return;
    host->SaveLayout();
  }
  host->FinishRestore();
}

std::string FormatWindowEntry(int kind, const FrameRect& rect) {
  char letter = kind == kFrameTerminal ? 'T' : kind == kFrameTunnel ? 'U' : 'F';
  // The longest text is a letter and four numbers of 11 characters, each after a space: 49
  // characters and the terminator.
  char text[80];
  std::snprintf(text, sizeof text, "%c %d %d %d %d", letter, rect.left, rect.top, rect.width,
                rect.height);
  return text;
}

void SaveWindowLayout(CConfig* store, const std::vector<FrameLayoutEntry>& frames) {
  // Removal stops at the first id for which RemoveSetting returns false, so the entries have to
  // lie without gaps from the first id on.
  for (int id = setting::kFirstWindowEntry; id <= setting::kLastWindowEntry; ++id) {
    if (!store->RemoveSetting(id)) break;
  }
  int count = 0;
  for (const FrameLayoutEntry& frame : frames) {
    // Frames beyond the id range are dropped, and the stored count covers just those written.
    if (setting::kFirstWindowEntry + count > setting::kLastWindowEntry) break;
    store->AddString(setting_section::kWindow, setting::kFirstWindowEntry + count,
                     FormatWindowEntry(frame.kind, frame.rect).c_str(), false);
    ++count;
  }
  store->SetInt(setting::kNumberOfWindows, count);
}

// For the file name "a.b.ext" the cut leaves "a.b", shown as "a/b"; ".ext" has its last dot at 0
// and stays whole.
std::string ProfileTitleName(const std::string& profile_path) {
  std::string name = BaseName(profile_path);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '.') name[i] = '/';
  }
  return name;
}
