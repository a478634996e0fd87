/*
 * Works out titles, positions, status pane choices and connect decisions for the client's frames
 * from plain values, touching no window. The functions keep nothing between calls: facts come in
 * as arguments, and the answer is returned or put into the caller's vector. BuildApplicationArgv
 * has the most stages: it splits the line with SplitShellWords, puts the profile path into the
 * words, and last checks whether the first word names the client.
 */
#include "client/shell/framebase.h"

#include <algorithm>

#include "platform/pathutil.h"

const char kTitleBaseTerminal[] = "Kelvarin SSH Client";
const char kTitleBaseFileTransfer[] = "Kelvarin SSH File Transfer";
const char kTitleBaseTunnel[] = "Kelvarin SSH Tunneller";

// A custom title wins outright, without number or modified mark. Otherwise frame 2 on host h with
// the changed profile p and both parts shown gives "2:h - [p*] - " and the title base. For a lone
// first frame the cut is at the first colon, the one behind the number, so a colon in the host
// stays.
std::string ComposeFrameTitle(const FrameTitleInput& in) {
  if (!in.custom_title.empty()) return in.custom_title;
  std::string n = std::to_string(in.index);
  std::string mark = in.modified ? "*" : "";
  std::string title;
  if (in.show_host && in.show_file)
    title = n + ":" + in.host + " - [" + in.profile + mark + "] - " + in.title_base;
  else if (in.show_host)
    title = n + ":" + in.host + " - " + in.title_base;
  else if (in.show_file)
    title = n + ":[" + in.profile + mark + "] - " + in.title_base;
  else
    title = n + ": " + in.title_base;
  // The only frame carries no number.
  if (in.index == 1 && !in.several_frames) title = title.substr(title.find(':') + 1);
  return title;
}

// The bottom is tested last, so its jump to (0, 0) overrides a push to the left. With a work area
// of 1920 x 1080 at (0, 0) and an active frame of 800 x 600 at (1100, 100), x becomes 1220, passes
// the edge and is set to 1120; y is 130.
FrameRect PlaceNewFrameRect(const FrameRect& active, const FrameRect& work_area) {
  FrameRect r = active;
  // 64-bit sums: stored rectangles may hold any number.
  long long x = static_cast<long long>(active.left) + 120;
  long long y = static_cast<long long>(active.top) + 30;
  long long right = static_cast<long long>(work_area.left) + work_area.width;
  long long bottom = static_cast<long long>(work_area.top) + work_area.height;
  if (x + active.width > right) x = right - active.width;
  if (y + active.height > bottom) x = y = 0;
  r.left = static_cast<int>(x);
  r.top = static_cast<int>(y);
  return r;
}

// These positions must agree with the order of the ids from StatusPaneIdsForKind. A tunnel frame
// has one pane fewer before the firewall pane, so all three sit one place further left.
int StatusPaneIndex(int frame_kind, int logical_pane) {
  if (frame_kind == kFrameTunnel) {
    switch (logical_pane) {
      case kPaneFirewall: return 2;
      case kPaneAgent: return 4;
      case kPaneProvider: return 3;
    }
    return 0;
  }
  switch (logical_pane) {
    case kPaneFirewall: return 3;
    case kPaneAgent: return 5;
    case kPaneProvider: return 4;
  }
  return 0;
}

// all_disabled changes the picture but not the tip, and has no effect when no provider matches.
StatusIcon ProviderStatusIcon(int provider, bool all_disabled) {
  switch (provider) {
    case 0: return {all_disabled ? 9 : 2, 61344};
    case 1: return {all_disabled ? 10 : 3, 61345};
    case 2: return {all_disabled ? 12 : 5, 61346};
  }
  return {18, 3137};
}

StatusIcon AgentStatusIcon(int agent) {
  if (agent == 0) return {16, 3141};
  if (agent == 1) return {17, 3142};
  return {15, 3140};
}

StatusIcon FirewallStatusIcon(bool via_socks) {
  return via_socks ? StatusIcon{14, 3143} : StatusIcon{18, 3144};
}

StartupConnectDecision DecideStartupConnect(const StartupConnectInput& in) {
  StartupConnectDecision d;
  if ((in.profile_path.empty() && !in.command_line_host) || in.file_transfer_mode ||
      in.tunnel_mode) {
    d.show_connect_dialog = true;
    return d;
  }
  // Keeps auto_connect from posting a second connect: one already put off by 2 seconds must not
  // also be posted at once. The dialog is decided separately and can be asked for along with a
  // posted connect.
  bool posted = false;
  if (in.command_line_names_connection) {
    if (in.has_key_providers) d.post_connect_after_2s = true;
    else d.post_connect_now = true;
    posted = true;
  }
  if (in.user_setting.empty() || in.host_setting.empty()) {
    d.show_connect_dialog = true;
  } else {
    std::string name = BaseName(in.profile_path);
    if (name == "default.ssh" || name == "defaultsftp.ssh" || name == "defaulttunnel.ssh")
      d.show_connect_dialog = !in.command_line_host;
  }
  if (in.auto_connect) {
    d.auto_connect_pending = true;
    if (!posted) d.post_connect_now = true;
  }
  return d;
}

bool IsDefaultProfilePath(const std::string& profile_path) {
  return profile_path.find("default.ssh") != std::string::npos ||
         profile_path.find("defaultsftp.ssh") != std::string::npos ||
         profile_path.find("defaulttunnel.ssh") != std::string::npos;
}

bool ConnectTakesDialogPath(const std::string& host, const std::string& user,
                            const std::string& profile_path, bool command_line_connection) {
  if (command_line_connection) return false;
  return host.empty() || host == "*" || user.empty() || user == "*" ||
         IsDefaultProfilePath(profile_path);
}

namespace {

bool NamesOwnProgram(const std::string& word) {
  std::string base = BaseNameAnySeparator(word);
  return base == "Tarnwick.exe" || base == "tarnwick";
}

}  // namespace

bool SplitShellWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  // Tells an empty word from no word: a bare '' adds no character but still yields an empty
  // argument. Quotes do not end a word, so a"b c"d gives the one word ab cd.
  bool in_word = false;
  size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;
      word.append(line, i + 1, end - i - 1);
      i = end + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= n) return false;
        char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' ||
             line[i + 1] == '`')) {
          word += line[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      word += line[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

// Splitting comes before the %P replacement, so blanks or quotes in the profile path cannot break
// up a word. On failure argv is left empty.
bool BuildApplicationArgv(const std::string& line, const std::string& profile_path,
                          const std::string& own_program, std::vector<std::string>* argv) {
  argv->clear();
  std::vector<std::string> words;
  if (!SplitShellWords(line, &words) || words.empty()) return false;
  for (std::string& w : words) {
    // The search goes on behind the inserted path, so a path that itself contains %P is not
    // expanded again and the loop ends.
    for (size_t at = w.find("%P"); at != std::string::npos;
         at = w.find("%P", at + profile_path.size()))
      w.replace(at, 2, profile_path);
  }
  if (NamesOwnProgram(words[0]) && !own_program.empty()) words[0] = own_program;
  *argv = std::move(words);
  return true;
}
