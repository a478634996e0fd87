// The key viewer's model: the file's text as shown (LF and CR LF forms) and
// what "Copy to clipboard" puts on the clipboard: nothing unless the file
// is an SSH2 public key file; an RSA key in the SSH2 public key file form
// or the SSH1 one-line form, as the user chooses; any other key in the
// SSH2 form at once.
#pragma once

#include <string>
#include <vector>

class KeyUi;

// The file as read for the viewer.
struct ViewKeyFile {
  bool opened = false;
  std::string lf_text;    // the bytes as they are
  std::string crlf_text;  // every LF written CR LF (a CR before it stays)
};

// Reads the whole file.  One that cannot be opened or read (a folder)
// shows 33255 (with the cause) captioned 33258 and gives an empty,
// unopened file.
ViewKeyFile ReadViewKeyFile(const std::string& path, KeyUi& ui);

// What Copy does with a file.
enum class ViewKeyCopyKind {
  kNothing,      // not an SSH2 public key file: nothing is copied or shown
  kSsh2,         // copied in the SSH2 form at once
  kAskProtocol,  // ssh-rsa: the user chooses SSH 2, SSH 1 or Cancel
};

struct ViewKeyCopy {
  ViewKeyCopyKind kind = ViewKeyCopyKind::kNothing;
  std::string subject;  // the current user's name
  std::string comment;
  std::vector<unsigned char> blob;
};

// Reads the file's envelope for the current user (OpenSSH one-line public
// keys accepted).
ViewKeyCopy PlanViewKeyCopy(const std::string& path);

// The clipboard text for the protocol (2: the SSH2 public key file form
// with the user's name as its Subject header; 1: "bits e n comment").  ""
// when it cannot be made.
std::string ViewKeyClipboardText(const ViewKeyCopy& copy, int protocol);

// String ids of the viewer and the protocol choice.
enum : unsigned int {
  kStrAppTitle = 128,
  kStrClipboardFailed = 33130,
  kStrKeyProtocolQuestion = 20037,
  kStrKeyCopied = 20038,
  kStrViewKeyCaption = 36740,
  kStrViewKeyCopy = 36741,
  kStrViewKeyClose = 36742,
  kStrKeyProtocolSsh2 = 36743,
  kStrKeyProtocolSsh1 = 36744,
  kStrKeyProtocolCancel = 36745,
};
