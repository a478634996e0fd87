// What the connection's window services need from the user interface,
// which sits above this folder: a box shown without waiting (the
// application installs its asynchronous message box here).
#pragma once

// Shows the box of text_id with caption_id (OK button, information icon)
// without waiting for it.
typedef void (*SshServicesNoticeProc)(unsigned int text_id, unsigned int caption_id);

// NULL: no box is shown.
void ssh_services_set_notice_proc(SshServicesNoticeProc proc);

// Text and caption of the box about tunnels that keep the session open.
enum : unsigned int {
  kSshTextActiveTunnels = 61288,
  kSshCaptionActiveTunnels = 61287,
};
