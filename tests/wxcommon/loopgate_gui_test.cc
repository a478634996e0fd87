// The library's gate against the toolkit's yields: closed inside a yield
// that holds input or paint back, open inside one that lets both through
// and outside any; a due library timeout waits for a selective yield to end
// and runs inside an open one.
#include <glib.h>
#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include "qsh32/core/ssheloop.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/loopgate_wx.h"

namespace {

struct YieldCase {
  const char* name;
  long categories;  // what the yield lets through
  bool library_runs;
};

class LoopGateTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    loop_ = new wxGUIEventLoop;
    activator_ = new wxEventLoopActivator(loop_);
    InstallLibraryLoopGate();
  }
  void TearDown() override {
    ssh_event_loop_set_gate(nullptr);
    ssh_event_loop_uninitialize();
    delete activator_;
    delete loop_;
  }
  wxGUIEventLoop* loop_ = nullptr;
  wxEventLoopActivator* activator_ = nullptr;
};

TEST_F(LoopGateTest, OpenOutsideYieldsAndInsideThoseThatLetInputAndPaintThrough) {
  const YieldCase cases[] = {
      {"the clipboard's wait", wxEVT_CATEGORY_CLIPBOARD, false},
      {"paint only", wxEVT_CATEGORY_UI, false},
      {"input only", wxEVT_CATEGORY_USER_INPUT, false},
      {"input and paint", wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT, true},
      {"everything", wxEVT_CATEGORY_ALL, true},
  };
  EXPECT_TRUE(LibraryLoopMayRun()) << "outside any yield";
  for (const YieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the gate says inside the yield, seen by a plain GLib source
    // (the yield runs every GLib source), and a library timeout that is
    // due before the yield begins.
    int seen = -1;
    g_idle_add(
        [](gpointer data) -> gboolean {
          *static_cast<int*>(data) = LibraryLoopMayRun();
          return G_SOURCE_REMOVE;
        },
        &seen);
    int ran = 0;
    ssh_register_timeout(0, 0, [](void* n) { ++*static_cast<int*>(n); }, &ran);
    loop_->YieldFor(c.categories);
    EXPECT_EQ(c.library_runs ? 1 : 0, seen);
    EXPECT_EQ(c.library_runs ? 1 : 0, ran);
    // Out of the yield: the held timeout runs on the next turn.
    for (int i = 0; i < 10 && ran == 0; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(1, ran);
  }
}

}  // namespace
