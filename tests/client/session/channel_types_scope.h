// The channel types the connection layers accept, installed for one scope:
// the handlers in the common layer's table and the session channel's
// sender of "x11-req" are put back at the end as they were at the start,
// so that what a test's layers installed does not reach the next test.
// Declared before the layers it covers (a layer releases its type
// contexts through the handlers installed when it ends).
//
//   class MyStack {
//     sessiontest::ChannelTypesScope channel_types_;  // first
//     ...                                              // the layers
//   };
#pragma once

#include "client/session/sshchsession.h"
#include "client/session/sshcommon.h"

namespace sessiontest {

class ChannelTypesScope {
 public:
  ChannelTypesScope()
      : handlers_(ssh_common_save_type_handlers()),
        x11_request_(ssh_channel_session_set_x11_request_proc(nullptr)) {
    ssh_channel_session_set_x11_request_proc(x11_request_);
  }
  ~ChannelTypesScope() {
    ssh_common_restore_type_handlers(handlers_);
    ssh_channel_session_set_x11_request_proc(x11_request_);
  }
  ChannelTypesScope(const ChannelTypesScope&) = delete;
  ChannelTypesScope& operator=(const ChannelTypesScope&) = delete;

 private:
  SshCommonTypeHandlers handlers_;
  SshSessionX11RequestProc x11_request_;
};

}  // namespace sessiontest
