// Entry point of the authentication agent.
#include <wx/wx.h>

namespace {

class PellwodeApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Kelvarin SSH Authentication Agent");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(PellwodeApp);
