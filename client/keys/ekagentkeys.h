// The agent keys page's model: the rows for the keys the authentication
// agent offers (a certificate row right after its key) and the states of
// the page's buttons.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

// Item data of a certificate row: its key's index plus this.
constexpr size_t kEkAgentCertificateData = 1000;

struct EkAgentKeyRow {
  std::string text;
  int image = 0;      // 1 key, 6 certificate (the token pages' strip)
  size_t data = 0;    // key index k, or k + 1000 for the certificate row
  bool operator==(const EkAgentKeyRow& o) const {
    return text == o.text && image == o.image && data == o.data;
  }
};

// The rows of the keys in key-list order that `is_agent_key(key path)`
// accepts; the others (token keys) are left out.
std::vector<EkAgentKeyRow> MakeEkAgentKeyRows(
    const std::vector<std::string>& key_paths, const std::vector<std::string>& labels,
    const std::vector<std::string>& subjects,
    const std::function<bool(const std::string&)>& is_agent_key);

struct EkAgentKeyButtons {
  bool upload = false;
  bool view = false;
  bool go_to_agent = false;
  bool operator==(const EkAgentKeyButtons& o) const {
    return upload == o.upload && view == o.view && go_to_agent == o.go_to_agent;
  }
};
// selected_data: the selected row's item data, or -1 without a selection.
EkAgentKeyButtons EkAgentKeyButtonsFor(long long selected_data, bool agent_available);
