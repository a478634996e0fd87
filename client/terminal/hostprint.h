// The file side of the host's printing, free of the window system: the
// private temporary file that collects what the host sends to its printer,
// the raw print job that hands those bytes unchanged to a printer through
// a configurable command, the copy into a file the user chose, and the
// print system's printer list.
//
//   std::string name;
//   platform::UniqueFd fd(OpenHostPrintFile(GetUserDirectory(kUserDirTempBase), &name));
//   ... write the host's bytes ...
//   std::vector<std::string> argv;
//   if (BuildRawPrintArgv(command_line, "capq", kRawPrintJobTitle, &argv)) {
//     std::string errors;
//     RawPrintResult r = SendRawPrintJob(argv, fd.get(), &errors);
//   }
//
// Every call here runs on the caller's thread and returns when done; the
// print command is waited for.
#pragma once

#include <string>
#include <vector>

// The job name of a raw print job (the print system's job title).
extern const char kRawPrintJobTitle[];

// A new, empty file "kvhXXXXXX" in `folder`, made with mkstemp: private to
// the user (0600), not inherited by programs we start.  The descriptor
// (read and write), with *name its path; -1 with errno set when none could
// be made (*name then empty).
int OpenHostPrintFile(const std::string& folder, std::string* name);

// The argument vector of the raw print command: the line is split into
// words by the shell rules of the tunnel application lines (nothing is
// expanded, no shell runs it); "{printer}" and "{title}" are replaced
// inside the words that hold them, so a name with blanks or quotes stays
// one argument.  False for an empty line or one with an unclosed quote.
bool BuildRawPrintArgv(const std::string& command_line, const std::string& printer,
                       const std::string& title, std::vector<std::string>* argv);

enum class RawPrintResult {
  kPrinted,      // every byte written and the command exited with 0
  kNotStarted,   // the command could not be started
  kWriteFailed,  // a read of the data or a write to the command failed,
                 // or the command ended with an error
};

// Runs the print command with the bytes of `fd` from its current position
// to its end as its standard input, written in blocks of at most 256
// bytes.  The command's output (standard output and error) is put into
// *errors.  A command that
// has not read or ended for `stall_ms` is killed (a write failure).
RawPrintResult SendRawPrintJob(const std::vector<std::string>& argv, int fd, std::string* errors,
                               int stall_ms = 60000);

// Creates `path` as a new, empty file (it must not exist; a symbolic link
// there is not followed).  0, or the errno of the failure (EEXIST: there
// is a file of that name).
int CreateNewOutputFile(const std::string& path);

// Copies the whole of `fd` into `target`: written to a new temporary file
// beside it, then renamed over it, so a file of that name (or a symbolic
// link: the link is replaced, its target left alone) is replaced at once
// or not at all.  The new file gets the mode a new file would get.  0, or
// the errno of the failure.
int CopyToFileReplacing(int fd, const std::string& target);

// The printers the print system accepts jobs for (`lpstat -e`, one name a
// line), in its order; empty when there are none or it cannot be asked.
std::vector<std::string> ListPrinters();
