// The Profiles popup filled from its model.
#include "client/shell/profilesmenu_wx.h"

#include <wx/menu.h>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <vector>

#include "client/shell/commandids_wx.h"
#include "client/shell/dib_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The images of the profiles menus: bitmap 215, 16 pixels wide, light grey
// transparent.
constexpr unsigned kProfileImagesBitmap = 215;
// Width in pixels of one image in the strip; the strip is cut into pieces of this size, and an
// image index counts these pieces from 0.
constexpr int kProfileImageWidth = 16;

// GTK shows a menu item's image only where the desktop asks for menu
// images; these tell profiles from folders, so they show everywhere.
void AlwaysShowImage(wxMenuItem* entry) {
#ifdef __WXGTK__
  GtkWidget* widget = entry->GetMenuItem();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (widget && GTK_IS_IMAGE_MENU_ITEM(widget))
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
#else
  (void)entry;
#endif
}

// Works depth first: a submenu is filled by a recursive call before the item that carries it is
// appended. The images are passed down by reference, so the strip is loaded once for the whole
// tree.
void AddItems(wxMenu* menu, const ProfileMenuItem& parent, const std::vector<wxBitmap>& images) {
  for (const auto& item : parent.children) {
    wxMenuItem* entry = nullptr;
    if (item->IsSubmenu()) {
      auto* submenu = new wxMenu;
      AddItems(submenu, *item, images);
      // A submenu entry runs no command, so wx picks its id. The new item takes ownership of
      // submenu and deletes it along with itself.
      entry = new wxMenuItem(menu, wxID_ANY, ProfileMenuLabel(item->text), wxEmptyString,
                             wxITEM_NORMAL, submenu);
    } else {
      entry = new wxMenuItem(menu, CommandToWxId(item->id), ProfileMenuLabel(item->text));
    }
    const int image = ProfileMenuImageIndex(*item);
    // A negative index or one past the end of the strip leaves the item without an image; an empty
    // images vector does so for the whole menu.
    const bool with_image = image >= 0 && static_cast<size_t>(image) < images.size();
    if (with_image) entry->SetBitmap(images[static_cast<size_t>(image)]);
    menu->Append(entry);
    // On GTK the native widget is created by Append, so this call has to follow it; before that
    // GetMenuItem has no widget to give.
    if (with_image) AlwaysShowImage(entry);
  }
}

void AddItems(wxMenu* menu, const ProfileMenuItem& parent) {
  AddItems(menu, parent,
           LoadImageStrip(kProfileImagesBitmap, kProfileImageWidth, wxColour(192, 192, 192)));
}

}  // namespace

wxString ProfileMenuLabel(const std::string& text) {
  std::string label;
  // The unsigned type keeps bytes from 0x80 up, as in UTF-8 names, out of the control character
  // test below. "R&D", a tab and "lab" become "R&&D lab".
  for (unsigned char c : text) {
    if (c == '&') {
      label += "&&";
    } else if (c < 0x20 || c == 0x7f) {
      label += ' ';
    } else {
      label += static_cast<char>(c);
    }
  }
  if (label.empty()) label = " ";
  return WxTextFromBytes(label);
}

void AppendProfileMenuItems(wxMenu* menu, const ProfileMenuItem& submenu) {
  AddItems(menu, submenu);
}

// Removes the first item until none is left, since the positions move up after each removal.
// Destroy also deletes an item's submenu, so the same menu can be filled again and again.
void FillProfilesMenu(wxMenu* menu, const ProfilesMenuModel& model) {
  while (menu->GetMenuItemCount() > 0) menu->Destroy(menu->FindItemByPosition(0));
  AddItems(menu, model.root());
}
