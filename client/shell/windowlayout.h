// Window layout without windows: the stored window entries of a profile,
// how a stored rectangle is fitted to the screen, where the next frame of a
// kind goes, what restoring a layout creates, and how the layout is saved.
// The frames themselves are made by a host that the application supplies.
#pragma once

#include <string>
#include <vector>

class CConfig;

// Kinds of frame, as the window entries and the frames report them.
enum FrameKind : int {
  kFrameTerminal = 0,
  kFrameFileTransfer = 1,
  kFrameTunnel = 2,
};

struct FrameRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const FrameRect& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
};

// A stored rectangle fitted to a screen: negative values become 0; a frame
// that runs past the right or bottom edge moves to 0 on that axis; a width
// or height larger than the screen becomes half the screen's.
FrameRect FitToScreen(FrameRect rect, int screen_width, int screen_height);

// Window entry index (from 0) of a store (none: the global store): false
// when it is missing or cannot be read.
bool ReadStoredWindowEntry(const CConfig* store, int index, int* kind, FrameRect* rect);

// The stored rectangle for the next frame of a kind while `open_of_kind`
// frames of it are open: the (open_of_kind + 1)-th stored entry of that
// kind.  False when there is none (the frame is then cascaded).
bool StoredPlacementForNextFrame(const CConfig* store, int kind, int open_of_kind,
                                 FrameRect* rect);

// What a layout restore works with.
class LayoutHost {
 public:
  virtual ~LayoutHost() = default;
  virtual bool ReadEntry(int index, int* kind, FrameRect* rect) = 0;
  // "AppearanceOpenAllWindows": off opens only the first stored window.
  virtual bool OpenAllWindows() = 0;
  // The screen's full-screen client area.
  virtual void ScreenSize(int* width, int* height) = 0;
  // Creates a frame at the rectangle; false when it could not be made.
  virtual bool CreateFrame(int kind, const FrameRect& rect, bool default_size) = 0;
  // Writes the layout of the frames now open into the store.
  virtual void SaveLayout() = 0;
  // After the frames are made: titles, focus and the active frame.
  virtual void FinishRestore() = 0;
};

// A host that reads the window entries and "AppearanceOpenAllWindows"
// from a store (none: the global store); the frames are left to a subclass.
class StoredLayoutHost : public LayoutHost {
 public:
  explicit StoredLayoutHost(const CConfig* store = nullptr) : store_(store) {}
  bool ReadEntry(int index, int* kind, FrameRect* rect) override;
  bool OpenAllWindows() override;

 private:
  const CConfig* store_;
};

enum class StartupMode { kTerminal, kFileTransfer, kTunnel };

// The default frame of a profile without window entries.
struct DefaultFramePlacement {
  int kind;
  FrameRect rect;
  bool default_size;
};
DefaultFramePlacement DefaultFrameFor(StartupMode mode);

// Restores the stored layout: every stored window (only the first unless
// all are opened), each fitted to the screen, the first left out when
// skip_first is set; a frame that cannot be made ends the walk.  Without
// any stored window the default frame of the mode is made and the layout
// saved at once.
void RestoreWindowLayout(LayoutHost* host, bool skip_first, StartupMode mode);

// One open frame, for saving.
struct FrameLayoutEntry {
  int kind;
  FrameRect rect;  // the restored position
};

// The window entry text: "T", "U" or "F" and the rectangle.
std::string FormatWindowEntry(int kind, const FrameRect& rect);

// Replaces the window entries of the store by one per frame, in list order,
// and sets "NumberOfWindows".
void SaveWindowLayout(CConfig* store, const std::vector<FrameLayoutEntry>& frames);

// The profile's name in window titles: the file name cut before its last
// "." (unless that is its first character), other dots shown as "/"; a
// leading dot stays.
std::string ProfileTitleName(const std::string& profile_path);
