// A wx modal dialog keeps the library's event loop running: a zero-delay
// timeout and a socket event fire while the dialog is modal, both when
// they were registered before it opened and when the dialog is opened from
// inside a library callback (as the prompts of a connection are).
#include <glib.h>
#include <gtest/gtest.h>

#include "tests/fixtures/wx_test_app.h"
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>

#include "qsh32/core/ssheloop.h"

namespace {

struct ModalProbe {
  wxDialog* dialog = nullptr;
  int fd[2] = {-1, -1};
  bool timeout_while_modal = false;
  bool socket_while_modal = false;
  int fired = 0;
  int result = -1;

  // The second of the two events closes the dialog.
  void Fired() {
    if (++fired == 2 && dialog && dialog->IsModal()) dialog->EndModal(wxID_OK);
  }
};

void OnTimeout(void* context) {
  auto* p = static_cast<ModalProbe*>(context);
  p->timeout_while_modal = p->dialog && p->dialog->IsModal();
  p->Fired();
}

void OnSocket(unsigned int events, void* context) {
  auto* p = static_cast<ModalProbe*>(context);
  char byte;
  EXPECT_TRUE(events & SSH_IO_READ);
  EXPECT_EQ(read(p->fd[0], &byte, 1), 1);
  ssh_io_unregister_fd(p->fd[0], true);
  p->socket_while_modal = p->dialog && p->dialog->IsModal();
  p->Fired();
}

// Registers the timeout and makes the socket readable from outside the
// dialog's loop.
void Arm(ModalProbe* p) {
  ssh_register_timeout(0, 0, OnTimeout, p);
  ASSERT_TRUE(ssh_io_register_fd(p->fd[0], OnSocket, p));
  ssh_io_set_fd_request(p->fd[0], SSH_IO_READ);
  ASSERT_EQ(write(p->fd[1], "x", 1), 1);
}

// Shows a dialog modally; a plain GLib timer closes it after five seconds
// should the library's events never come.
int ShowProbeDialog(ModalProbe* p) {
  wxDialog dialog(nullptr, wxID_ANY, "Modal probe");
  p->dialog = &dialog;
  Arm(p);
  guint guard = g_timeout_add(
      5000,
      [](gpointer d) -> gboolean {
        static_cast<wxDialog*>(d)->EndModal(wxID_CANCEL);
        return G_SOURCE_REMOVE;
      },
      &dialog);
  const int result = dialog.ShowModal();
  if (result != wxID_CANCEL) g_source_remove(guard);
  p->dialog = nullptr;
  return result;
}

class ModalEventLoopGuiTest : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    ssh_event_loop_start();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, probe_.fd), 0);
  }
  void TearDown() override {
    ssh_event_loop_uninitialize();
    for (int f : probe_.fd) close(f);
  }
  ModalProbe probe_;
};

TEST_F(ModalEventLoopGuiTest, TimeoutAndSocketRegisteredBeforeTheDialogFireWhileItIsModal) {
  EXPECT_EQ(ShowProbeDialog(&probe_), wxID_OK);
  EXPECT_TRUE(probe_.timeout_while_modal);
  EXPECT_TRUE(probe_.socket_while_modal);
}

TEST_F(ModalEventLoopGuiTest, DialogOpenedFromALibraryCallbackStillServesTheLibrary) {
  ssh_register_timeout(
      0, 0,
      [](void* context) {
        auto* p = static_cast<ModalProbe*>(context);
        p->result = ShowProbeDialog(p);
      },
      &probe_);
  ssh_event_loop_run();  // ends once nothing is left to watch
  EXPECT_EQ(probe_.result, wxID_OK);
  EXPECT_TRUE(probe_.timeout_while_modal);
  EXPECT_TRUE(probe_.socket_while_modal);
}

}  // namespace
