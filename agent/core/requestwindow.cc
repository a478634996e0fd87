// The agent's request window on the message-window transport.
#include "agent/core/requestwindow.h"

#include "agent/core/agentrequests.h"

struct CRequestWindow::Connection {};

CRequestWindow::CRequestWindow(CAgentRequests& requests, std::function<void()> open_main_window)
    : requests_(requests),
      open_main_window_(std::move(open_main_window)),
      alive_(std::make_shared<bool>(true)) {}

CRequestWindow::~CRequestWindow() { *alive_ = false; }
