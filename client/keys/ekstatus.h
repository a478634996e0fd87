// The token status page's model: the tree of providers with their keys and
// certificates built from the layer's lists, the images of its items (a
// disabled provider's items are shifted by 7 into their grey forms), the
// key usage text and what a selected item lets the user do.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Images of the strip the token pages share (16 x 16 each).
enum EkImage : int {
  kEkImageKey = 1,
  kEkImageProvider = 2,          // without keys or certificates
  kEkImageProviderWithKeys = 3,
  kEkImageCertificate = 6,
  kEkImageDisabledShift = 7,     // the grey form of image i is i + 7
  kEkImageCount = 14,
};

// The image of an item after its provider was disabled (the enabled forms
// 0-3 and 6 move up by 7) or enabled (7-10 and 13 move down); any other
// image stays.
int EkShiftedImage(int image, bool disable);

// "Key Usage: " and the set flags' names in the order Authentication (1),
// Encryption (2), Signatures (4), joined by ", ", then ".".
std::string EkUsageText(unsigned int usage);

// The lists the page takes from the layer once.
struct EkStatusInput {
  std::vector<std::string> provider_names;
  std::vector<std::string> provider_texts;
  std::vector<bool> provider_enabled;
  std::vector<std::string> key_paths;
  std::vector<std::string> labels;
  std::vector<std::string> subjects;  // "" for a key without certificate
};

// One tree item in insertion order; parent is the index of the provider's
// item, -1 for a provider.  data is the provider index for a provider, the
// key index for a key or certificate.
struct EkStatusItem {
  std::string text;
  int image = 0;
  size_t data = 0;
  int parent = -1;
  bool operator==(const EkStatusItem& o) const {
    return text == o.text && image == o.image && data == o.data && parent == o.parent;
  }
};

// The index of the provider that owns a key path: the longest provider
// name that begins it; -1 for none.
int EkOwnerOfKey(const std::vector<std::string>& provider_names, const std::string& key_path);

// The providers in order, each followed by its keys in key-list order (a
// key's certificate, when it has a subject, right after the key); keys of
// no provider are left out.
std::vector<EkStatusItem> BuildEkStatusTree(const EkStatusInput& input);

// What the selected item (its image) allows.
struct EkStatusActions {
  bool enable_provider = false;
  bool disable_provider = false;
  bool upload = false;       // a key of an enabled provider
  bool view = false;         // a certificate of an enabled provider
  bool show_usage = false;   // a key, enabled or not
};
// provider_enabled counts for a provider's item only.
EkStatusActions EkStatusActionsFor(int image, bool provider_enabled);
