/*
 * Hands a model's box to ShowMessageBox; a caption id wins over the caption text, and no caption
 * becomes null.
 */
#include "client/keys/keyui_wx.h"

#include "client/res/resstrings.h"
#include "wxcommon/messagebox.h"

int KeyUiOnScreen::Box(const KeyBox& box) {
  std::string caption = box.caption_id != 0 ? LoadResString(box.caption_id) : box.caption;
  return ShowMessageBox(box.text, caption.empty() ? nullptr : caption.c_str(), box.buttons,
                        box.icon, box.default_button);
}
