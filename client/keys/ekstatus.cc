// The token status tree and its item rules.
#include "client/keys/ekstatus.h"

// Turns the provider and key lists into a flat list of tree items and answers what a selected item
// allows. An item's image carries both its kind and whether it is grey, so the actions are derived
// from the image, with the provider's flag needed only for provider items. Children refer to their
// provider by its index in the list.
int EkShiftedImage(int image, bool disable) {
  // Only images that have the other form move: 3 becomes 10 and 6 becomes 13, while 10 stays 10
  // when disabled again.
  if (disable)
    return (image >= 0 && image <= 3) || image == kEkImageCertificate
               ? image + kEkImageDisabledShift
               : image;
  return (image >= 7 && image <= 10) || image == kEkImageCertificate + kEkImageDisabledShift
             ? image - kEkImageDisabledShift
             : image;
}

std::string EkUsageText(unsigned int usage) {
  static const struct {
    unsigned int bit;
    const char* name;
  } kNames[] = {{1, "Authentication"}, {2, "Encryption"}, {4, "Signatures"}};
  std::string text = "Key Usage: ";
  bool first = true;
  for (const auto& name : kNames) {
    // Usage 5 gives "Key Usage: Authentication, Signatures."; bits outside the table are ignored.
    if (!(usage & name.bit)) continue;
    if (!first) text += ", ";
    text += name.name;
    first = false;
  }
  return text + ".";
}

int EkOwnerOfKey(const std::vector<std::string>& provider_names, const std::string& key_path) {
  int owner = -1;
  size_t longest = 0;
  for (size_t p = 0; p < provider_names.size(); ++p) {
    const std::string& name = provider_names[p];
    if (key_path.compare(0, name.size(), name) != 0) continue;
    // With names "tok" and "token", the path "token/1" goes to "token". Of two equal names the
    // first keeps the key.
    if (owner < 0 || name.size() > longest) {
      owner = static_cast<int>(p);
      longest = name.size();
    }
  }
  return owner;
}

std::vector<EkStatusItem> BuildEkStatusTree(const EkStatusInput& in) {
  std::vector<EkStatusItem> items;
  for (size_t p = 0; p < in.provider_names.size(); ++p) {
    // A provider beyond the end of the flags list counts as disabled.
    const bool enabled = p < in.provider_enabled.size() && in.provider_enabled[p];
    const int base = enabled ? 0 : kEkImageDisabledShift;
    const int parent = static_cast<int>(items.size());
    const std::string text = p < in.provider_texts.size() ? in.provider_texts[p] : "";
    items.push_back({text, base + kEkImageProviderWithKeys, p, -1});
    bool children = false;
    for (size_t k = 0; k < in.key_paths.size(); ++k) {
      if (EkOwnerOfKey(in.provider_names, in.key_paths[k]) != static_cast<int>(p)) continue;
      items.push_back({k < in.labels.size() ? in.labels[k] : "", base + kEkImageKey, k, parent});
      children = true;
      if (k < in.subjects.size() && !in.subjects[k].empty())
        items.push_back({in.subjects[k], base + kEkImageCertificate, k, parent});
    }
    // The image was set before the keys were known and is corrected here. The index is used
    // because push_back may move the items.
    if (!children) items[parent].image = base + kEkImageProvider;
  }
  return items;
}

EkStatusActions EkStatusActionsFor(int image, bool provider_enabled) {
  EkStatusActions actions;
  actions.upload = image == kEkImageKey;
  actions.view = image == kEkImageCertificate;
  // Removes the grey shift: 8 and 1 both give 1, so a disabled key still shows its usage but can't
  // be uploaded.
  const int kind = image % kEkImageDisabledShift;
  actions.show_usage = kind == kEkImageKey;
  if (kind == kEkImageProvider || kind == kEkImageProviderWithKeys) {
    actions.disable_provider = provider_enabled;
    actions.enable_provider = !provider_enabled;
  }
  return actions;
}
