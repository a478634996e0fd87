// What the clipboard offers, known without asking it.  Asking the clipboard
// on this desktop is a round trip to the program that owns it, waited for
// in a nested loop of the toolkit; command updates come on every idle pass,
// so they read this instead.  The offer is learnt when the owner changes
// (the display announces every change) and once at the first call; until
// the owner's answer comes the last offer stands.
//
//   if (CurrentClipboardOffer().files) ... enable Paste ...
#pragma once

struct ClipboardOffer {
  bool text = false;   // some form of text
  bool files = false;  // a list of file URIs
};

// The CLIPBOARD selection's offer as last heard of; starts listening on
// the first call.
ClipboardOffer CurrentClipboardOffer();
