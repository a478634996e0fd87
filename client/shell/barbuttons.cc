#include "client/shell/barbuttons.h"

BarButton ProfileButton(const std::string& label, const std::string& path) {
  BarButton b;
  b.kind = BarButtonKind::kProfile;
  b.command = 193;
  b.label = label;
  b.path = path;
  return b;
}

BarButton ProfileMenuButton(const std::string& label, const std::string& folder_path) {
  BarButton b;
  b.kind = BarButtonKind::kProfileMenu;
  b.command = -1;
  b.label = label;
  b.path = folder_path;
  return b;
}

std::vector<BarButton> DefaultFrameBarButtons(int) { return {}; }

std::vector<BarButton> DefaultProfilesBarButtons() { return {}; }

std::string ProfileDisplayName(const std::string& file_name) { return file_name; }

void ApplyDropRule(std::vector<BarButton>*, int, const std::vector<std::string>&) {}

bool ProfileButtonClick(const BarButton&, std::string*) { return false; }

std::vector<int> UpdateProfileButtons(std::vector<BarButton>*, const std::vector<std::string>&,
                                      const std::vector<std::string>&,
                                      const std::function<bool(const std::string&)>&) {
  return {};
}

std::vector<BarButton> ProfilesCategoryButtons(const std::vector<std::string>&) { return {}; }
