// Comparing two settings stores item by item in the tests of the settings
// pages, whatever the kind of each item.
#pragma once

#include <stdint.h>

#include <vector>

#include "client/settings/config.h"
#include "client/settings/configitem.h"

namespace kvtest {

// The ids whose items differ between two stores, or that only one has.
inline std::vector<int> DifferingItems(const CConfig& a, const CConfig& b) {
  std::vector<int> differ;
  for (uint16_t id : a.GetIds()) {
    CConfigItem* other = b.FindItem(id);
    if (!other || !a.FindItem(id)->Equals(*other)) differ.push_back(id);
  }
  for (uint16_t id : b.GetIds())
    if (!a.FindItem(id)) differ.push_back(id);
  return differ;
}

}  // namespace kvtest
