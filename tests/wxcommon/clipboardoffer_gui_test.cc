// The clipboard's offer as another X program (xclip) changes it: text,
// a file list, something else, nobody.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/client/terminal/xclip_peer.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/clipboardoffer_wx.h"

namespace {

using kvtest::PumpUntil;

struct OfferCase {
  const char* name;
  const char* type;  // xclip's target; none: nobody owns the clipboard
  bool text;
  bool files;
};

class ClipboardOfferTest : public kvtest::WxTestSuite {
 protected:
  std::string Offered(const std::string& bytes) {
    std::string file = dir_.file("offer");
    kvtest::WriteTextFile(file, bytes, 0644);
    return file;
  }
  static bool Is(bool text, bool files) {
    ClipboardOffer offer = CurrentClipboardOffer();
    return offer.text == text && offer.files == files;
  }
  kvtest::TempDir dir_;
};

TEST_F(ClipboardOfferTest, FollowsEachNewOwnerOfTheClipboard) {
  const OfferCase cases[] = {
      {"text", "UTF8_STRING", true, false},
      {"file list", "text/uri-list", false, true},
      {"image", "image/png", false, false},
      {"nobody", nullptr, false, false},
      {"text again", "STRING", true, false},
  };
  CurrentClipboardOffer();  // starts listening
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<kvtest::XclipOffer> owner;
    if (c.type) {
      owner = std::make_unique<kvtest::XclipOffer>("clipboard", Offered("file:///tmp/x\n"), c.type);
      ASSERT_TRUE(owner->started());
    }
    EXPECT_TRUE(PumpUntil([&] { return Is(c.text, c.files); }, 5000));
    // It stays so: no later answer overrides it.
    kvtest::PumpPending(300);
    EXPECT_TRUE(Is(c.text, c.files));
    if (c.type) {
      owner->End();
      EXPECT_TRUE(PumpUntil([&] { return Is(false, false); }, 5000)) << "after the owner went";
    }
  }
}

}  // namespace
