/*
 * Counts UTF-8 characters by skipping continuation bytes, and fills numbered marks one argument at
 * a time.
 */
#include "client/shell/dialogtext.h"

#include "client/res/resstrings.h"

size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string FillNumbered(unsigned int id, std::initializer_list<std::string> args) {
  std::string text = LoadResString(id);
  int n = 1;
  for (const std::string& arg : args) {
    std::string mark = "%" + std::to_string(n++);
    // The search resumes behind the inserted text, so an argument containing its own mark cannot
    // loop forever.
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + arg.size()))
      text.replace(at, mark.size(), arg);
  }
  return text;
}
