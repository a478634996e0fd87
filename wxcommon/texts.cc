// The program's text source and the lookups through it.
#include "wxcommon/texts.h"

#include <utility>

namespace {

TextSource g_source;

}  // namespace

TextSource SetTextSource(TextSource source) {
  std::swap(g_source, source);
  return source;
}

std::string LoadText(unsigned int id) { return g_source.text ? g_source.text(id) : std::string(); }

std::string ButtonLabel(int answer) {
  std::string label = g_source.button ? g_source.button(answer) : std::string();
  return label.empty() ? StockButtonLabel(answer) : label;
}
