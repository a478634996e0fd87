// The host's printer data as it arrives: while the terminal's printer is
// on, the bytes the host sends to it are collected in a private temporary
// file, which is handed over whole when the host is done (the view then
// asks the user and prints or saves it).  No window here.
//
//   TermHostPrint print;
//   print.Start(GetUserDirectory(kUserDirTempBase));
//   print.Write('x', 0);   // a byte; code 2 is a page break
//   std::string name;
//   platform::UniqueFd file = print.Take(&name);   // collecting ends
//   ... print or copy the file ...
//   unlink(name.c_str());
#pragma once

#include <functional>
#include <string>

#include "platform/fdio.h"

class TermHostPrint {
 public:
  TermHostPrint() = default;
  // A file still being collected is closed and removed.
  ~TermHostPrint() { Discard(); }
  TermHostPrint(const TermHostPrint&) = delete;
  TermHostPrint& operator=(const TermHostPrint&) = delete;

  // Starts collecting into a new private file in `folder`; while a file is
  // open it goes on with the same one.  False when no file could be made.
  bool Start(const std::string& folder);
  bool IsCollecting() const { return file_.valid(); }
  // One unit of the engine's printer output: code 0 is a data byte, code 2
  // a page break (one form feed in the data); other codes and anything
  // while not collecting write nothing.  False when a write failed.
  bool Write(int byte, int code);
  // Hands over the collected file, positioned at its start, and its path:
  // collecting ends, and removing the file is the caller's.  An invalid
  // descriptor when nothing was being collected.
  platform::UniqueFd Take(std::string* name);
  // Closes and removes a file still being collected.
  void Discard();
  // The file collecting the data; empty when none is open.
  const std::string& file_name() const { return file_name_; }

  // Sees the text of each block the engine prints through the text printer
  // (a trailing form feed already dropped); returning false stops that
  // block before the print dialog (tests).  Without one every block goes on.
  void SetBlockObserver(std::function<bool(const std::string&)> observer) {
    block_observer_ = std::move(observer);
  }
  bool LetBlockThrough(const std::string& text) const {
    return !block_observer_ || block_observer_(text);
  }

 private:
  platform::UniqueFd file_;
  std::string file_name_;
  std::function<bool(const std::string&)> block_observer_;
};
