// Keeps the library's event loop out of the toolkit's selective nested
// loops.  wxGTK waits for the clipboard (and a few other answers) in a
// YieldFor that runs the whole GLib context, so the library's timeouts and
// sockets, but holds the window system's input and paint back until it
// ends.  A library callback run there that opens a modal dialog would get a
// dialog nobody can see or answer, and the yield under it never ends.  With
// the gate installed, the library waits for the yield to end instead; a
// yield that lets input and paint through keeps serving it.
#pragma once

// Installs the gate for the rest of the program (once, at start).
void InstallLibraryLoopGate();

// Whether the library may run now: false inside a yield of the active
// event loop that holds back input or paint.
bool LibraryLoopMayRun();
