// The agent keys page's rows and buttons.
#include "client/keys/ekagentkeys.h"

#include "client/keys/ekstatus.h"

// Turns the agent's keys into list rows whose item data encodes both key and row kind, which the
// button states are later decided from: key 2 gives 2, its certificate 1002, even when earlier
// keys were filtered out.
std::vector<EkAgentKeyRow> MakeEkAgentKeyRows(
    const std::vector<std::string>& key_paths, const std::vector<std::string>& labels,
    const std::vector<std::string>& subjects,
    const std::function<bool(const std::string&)>& is_agent_key) {
  std::vector<EkAgentKeyRow> rows;
  for (size_t k = 0; k < key_paths.size(); ++k) {
    if (!is_agent_key(key_paths[k])) continue;
    rows.push_back({k < labels.size() ? labels[k] : "", kEkImageKey, k});
    if (k < subjects.size() && !subjects[k].empty())
      rows.push_back({subjects[k], kEkImageCertificate, k + kEkAgentCertificateData});
  }
  return rows;
}

EkAgentKeyButtons EkAgentKeyButtonsFor(long long selected_data, bool agent_available) {
  EkAgentKeyButtons buttons;
  if (selected_data >= 0) {
    // Key indexes must stay below 1000 for this split to hold. With -1 both buttons stay off.
    const bool certificate = selected_data >= static_cast<long long>(kEkAgentCertificateData);
    buttons.upload = !certificate;
    buttons.view = certificate;
  }
  buttons.go_to_agent = agent_available;
  return buttons;
}
