/*
 * Creates a dialog without a title; ShowModal returns wxID_CANCEL at once.
 */
#include "client/shell/tcpforward_wx.h"

CDlgTcpForward::CDlgTcpForward(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxEmptyString) {}

CDlgTcpForward::~CDlgTcpForward() = default;

int CDlgTcpForward::ShowModal() { return wxID_CANCEL; }
