// A stand-in program that opens nothing: it records its arguments, each
// ended by a NUL, into a file beside it, so that a test sees exactly what a
// started program was given.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/test_sshd.h"

namespace kvtest {

class RecordingOpener {
 public:
  // Makes the program `name` in a folder of its own.
  explicit RecordingOpener(const std::string& name = "opener") : program_(dir_.file(name)) {
    const std::string record = dir_.file("argv");
    WriteTextFile(program_,
                  "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".part'\n/bin/mv '" + record +
                      ".part' '" + record + "'\n",
                  0700);
  }
  const std::string& program() const { return program_; }
  const std::string& folder() const { return dir_.path(); }

  // The arguments of the first start, waiting up to ms for it; empty when
  // the program did not run.
  std::vector<std::string> Arguments(int ms = 5000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string bytes;
    while ((bytes = ReadTextFile(dir_.file("argv"))).empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
      args.push_back(bytes.substr(start, nul - start));
    return args;
  }

 private:
  TempDir dir_;
  std::string program_;
};

}  // namespace kvtest
