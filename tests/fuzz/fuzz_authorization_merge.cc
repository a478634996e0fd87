// Arbitrary bytes as a server's authorization file: the first byte picks
// the form (even: "key NAME.pub", odd: an OpenSSH key line), the bytes up
// to the first newline are the name or the key line, the rest the file.
// The merge must keep the file whole after the line it adds, add nothing a
// second time, and the editor's newlines must give the text back as it was.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "client/keys/uploadkey.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "authorization merge invariant broken: %s\n", what);
    abort();
  }
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool openssh = (data[0] & 1) != 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nl = rest.find('\n');
  std::string head = nl == std::string::npos ? rest : rest.substr(0, nl);
  std::string text = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  // A line of its own: no line end inside, and not a comment.
  size_t first = head.find_first_not_of(" \t");
  if (head.find('\r') != std::string::npos || (first != std::string::npos && head[first] == '#'))
    return 0;

  const std::string* line = openssh ? &head : nullptr;
  std::string merged = MergeAuthorizationText(text, head, line);
  std::string added = openssh ? head : "key " + head + ".pub";
  Check(merged == text || merged == added + "\n" + text, "only the key line goes in front");
  Check(EndsWith(merged, text), "the file stays whole");
  if (!openssh || head.find_first_not_of(" \t") != std::string::npos)
    Check(MergeAuthorizationText(merged, head, line) == merged, "a second merge adds nothing");

  Check(AuthorizationTextFromEditor(AuthorizationTextForEditor(text)) == text,
        "the editor gives the text back");
  std::string shown = AuthorizationTextForEditor(merged);
  for (size_t i = 0; i < shown.size(); i++)
    if (shown[i] == '\n') Check(i > 0 && shown[i - 1] == '\r', "every LF is shown as CR LF");
  return 0;
}
