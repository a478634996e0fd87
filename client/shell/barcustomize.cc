/*
 * Turns menu items and profile file names into the button lists the dialog offers, and carries a
 * picked button to a bar as bytes. BuildCustomizeCategories passes each accepted menu item to
 * MenuCommandButton, which reduces the text to a label and looks up an image. EncodeDraggedButton
 * and DecodeDraggedButton are the two ends of a drag and must agree on the field order. Nothing
 * here keeps state between calls.
 */
#include "client/shell/barcustomize.h"

#include <cstdlib>
#include <set>

#include "client/res/resstrings.h"
#include "client/shell/framebase.h"
#include "client/shell/frametoolbars.h"

namespace {

constexpr int kFirstProfileMenuCommand = 50000;
constexpr int kLastProfileMenuCommand = 50999;

// The strip image of a command on any main toolbar, or -1.
int StripImageOf(int command) {
  // The first match wins, so a command listed for several kinds takes the image given by the
  // earliest kind in this order.
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel})
    for (const ToolbarButtonSpec& spec : DefaultToolbarButtons(kind))
      if (spec.command == command) return spec.image;
  return -1;
}

}  // namespace

std::string MenuTextLabel(const std::string& text) {
  std::string label;
  // For example "&Save && Quit", a tab and "Ctrl+Q" give "Save & Quit": the lone mark is dropped,
  // the pair adds one "&" and skips its second half, and the tab ends the loop.
  for (size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') label += text[++i];
      continue;
    }
    label += text[i];
  }
  return label;
}

BarButton MenuCommandButton(int command, const std::string& text) {
  BarButton b;
  b.command = command;
  b.image = StripImageOf(command);
  b.show_label = b.image < 0;
  b.label = MenuTextLabel(text);
  return b;
}

std::vector<CustomizeCategory> BuildCustomizeCategories(
    const std::vector<MenuCommands>& menus, const std::vector<std::string>& profile_files) {
  std::vector<CustomizeCategory> categories;
  for (const MenuCommands& menu : menus) {
    CustomizeCategory category;
    category.name = MenuTextLabel(menu.title);
    std::set<int> seen;
    for (const MenuCommands::Item& item : menu.items) {
      if (item.command <= 0) continue;
      if (item.command >= kFirstProfileMenuCommand && item.command <= kLastProfileMenuCommand)
        continue;
      // The set is new for each menu, so a command may appear in two categories, but within one
      // the first item's text wins.
      if (!seen.insert(item.command).second) continue;
      category.buttons.push_back(MenuCommandButton(item.command, item.text));
    }
    if (!category.buttons.empty()) categories.push_back(std::move(category));
  }
  categories.push_back({LoadResString(61247), ProfilesCategoryButtons(profile_files)});
  return categories;
}

int AddInsertIndex(int selected, int count) {
  return selected >= 0 && selected < count ? selected + 1 : count;
}

const ProfileMenuItem* FindProfileSubMenu(const ProfileMenuItem& menu, const std::string& path) {
  size_t slash = path.find('/');
  std::string first = path.substr(0, slash);
  for (const auto& item : menu.children) {
    if (!item->IsSubmenu() || item->text != first) continue;
    if (slash == std::string::npos || slash + 1 == path.size()) return item.get();
    const ProfileMenuItem* found = FindProfileSubMenu(*item, path.substr(slash + 1));
    // A failed search returns the very item it was given. Mapping that to &menu at each level
    // hands the outermost caller its own root, not the deepest folder that matched.
    return found == item.get() ? &menu : found;
  }
  return &menu;
}

// The payload: "kind command image user_image show_label " then the label
// and the path, each as "<length>:<bytes>".
std::string EncodeDraggedButton(const BarButton& button) {
  // Kind 0, command 193, image -1, a shown label "Host" and the path "a/b" give "0 193 -1 0 1
  // 4:Host3:a/b".
  std::string out = std::to_string(static_cast<int>(button.kind)) + " " +
                    std::to_string(button.command) + " " + std::to_string(button.image) + " " +
                    (button.user_image ? "1" : "0") + " " + (button.show_label ? "1" : "0") + " ";
  for (const std::string* text : {&button.label, &button.path})
    out += std::to_string(text->size()) + ":" + *text;
  return out;
}

namespace {

// A decimal number up to the delimiter; false without digits, with a
// value out of range or without the delimiter.
bool ReadNumber(const std::string& in, size_t* pos, char delimiter, long min, long max,
                long* value) {
  size_t start = *pos;
  size_t end = in.find(delimiter, start);
  if (end == std::string::npos || end == start || end - start > 12) return false;
  std::string digits = in.substr(start, end - start);
  size_t first = digits[0] == '-' ? 1 : 0;
  if (first == digits.size()) return false;
  for (size_t i = first; i < digits.size(); ++i)
    if (digits[i] < '0' || digits[i] > '9') return false;
  // Where long has 32 bits, strtol clamps an overlong value to the type's limit, which the range
  // test then refuses.
  long v = std::strtol(digits.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *value = v;
  *pos = end + 1;
  return true;
}

bool ReadText(const std::string& in, size_t* pos, std::string* text) {
  long length = 0;
  if (!ReadNumber(in, pos, ':', 0, 4096, &length)) return false;
  // ReadNumber leaves *pos at or before the end, so this subtraction cannot wrap.
  if (in.size() - *pos < static_cast<size_t>(length)) return false;
  *text = in.substr(*pos, length);
  *pos += length;
  return true;
}

}  // namespace

bool DecodeDraggedButton(const std::string& bytes, BarButton* button) {
  size_t pos = 0;
  long kind, command, image, user_image, show_label;
  BarButton b;
  // Each read starts where the one before stopped, so the order must match the encoder. The fields
  // go into locals, which leaves *button unchanged on failure.
  if (!ReadNumber(bytes, &pos, ' ', 0, 3, &kind) ||
      !ReadNumber(bytes, &pos, ' ', -1, 65535, &command) ||
      !ReadNumber(bytes, &pos, ' ', -1, 1000, &image) ||
      !ReadNumber(bytes, &pos, ' ', 0, 1, &user_image) ||
      !ReadNumber(bytes, &pos, ' ', 0, 1, &show_label) || !ReadText(bytes, &pos, &b.label) ||
      !ReadText(bytes, &pos, &b.path) || pos != bytes.size())
    return false;
  b.kind = static_cast<BarButtonKind>(kind);
  b.command = static_cast<int>(command);
  b.image = static_cast<int>(image);
  b.user_image = user_image != 0;
  b.show_label = show_label != 0;
  *button = b;
  return true;
}
