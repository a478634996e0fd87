// What the customisation dialog offers and does, without its window: the
// categories (one per menu of the frame, then "Profiles"), the button a
// menu command makes, where Add puts it, and the profile folder a folder
// button's popup shows.
#pragma once

#include <string>
#include <vector>

#include "client/shell/barbuttons.h"
#include "client/shell/profilesmenu.h"

// One menu of the frame as the dialog reads it: its title and its command
// items (submenus flattened into it, separators left out).
struct MenuCommands {
  std::string title;
  struct Item {
    int command = 0;
    std::string text;
  };
  std::vector<Item> items;
};

struct CustomizeCategory {
  std::string name;
  std::vector<BarButton> buttons;
};

// A menu text as a button label: "&" marks dropped ("&&" stays one "&"),
// the accelerator after a tab cut off.
std::string MenuTextLabel(const std::string& text);

// The button a menu command makes: the toolbar strip's image when a main
// toolbar has the command, else no image and its label shown (a button
// must show something).
BarButton MenuCommandButton(int command, const std::string& text);

// The categories: one per menu with at least one command (a command once
// per category; the Profiles commands of the menus are left to the
// "Profiles" category), then "Profiles" with ProfilesCategoryButtons.
std::vector<CustomizeCategory> BuildCustomizeCategories(
    const std::vector<MenuCommands>& menus, const std::vector<std::string>& profile_files);

// Where Add inserts into a bar of `count` buttons: after the selected
// button, at the end without a (valid) selection.
int AddInsertIndex(int selected, int count);

// The submenu of the Profiles menu for a "/"-separated folder path: the
// first submenu whose text is the path's first level, then the rest in
// it.  Returns `menu` itself when a level is not found.
const ProfileMenuItem* FindProfileSubMenu(const ProfileMenuItem& menu, const std::string& path);

// A button dragged from the dialog onto a bar travels as bytes of our own
// format: the fields as decimal numbers and length-prefixed texts.
// Decoding is strict: anything not understood (a wrong length, a kind
// that is no button, trailing bytes) fails.
std::string EncodeDraggedButton(const BarButton& button);
bool DecodeDraggedButton(const std::string& bytes, BarButton* button);
