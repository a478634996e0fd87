// The view's Find dialog.
#include "client/terminal/termview.h"

void CSshTermEmulView::OnEditFind() {}
void CSshTermEmulView::CloseFindDialog() { find_dialog_ = nullptr; }
