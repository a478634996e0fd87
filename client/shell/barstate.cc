#include "client/shell/barstate.h"

#include <cstdint>
#include <string>

#include "client/shell/windowlayout.h"
#include "qsh32/util/sshprofile.h"

// The record is text: a tag, then numbers ended by ";" and strings given
// as their length, ":" and their bytes:
//   "kvbars1;" bars ";" { name visible ";" buttons ";" { button } } layout
//   button = kind ";" command ";" image ";" user_image ";" show_label ";"
//            label path
// so a record holds no NUL (the store keeps it as a text value) and every
// length is checked against what is left.

namespace {

const char kTag[] = "kvbars1;";
const char kValueName[] = "Bars";
// More than any frame has; a bar holds no more buttons than it has tool ids.
constexpr int kMaxBars = 16;
constexpr int kMaxButtons = 1000;

void PutNumber(std::string* out, long long value) {
  *out += std::to_string(value);
  *out += ';';
}

void PutString(std::string* out, const std::string& text) {
  *out += std::to_string(text.size());
  *out += ':';
  *out += text;
}

// Reads the record's fields; the first failure sticks.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }

  bool Tag(const char* tag) {
    std::string t(tag);
    if (!ok_ || bytes_.compare(pos_, t.size(), t) != 0) return Fail();
    pos_ += t.size();
    return true;
  }

  // A decimal number in [low, high] ended by `end`.
  long long Number(long long low, long long high, char end = ';') {
    if (!ok_) return 0;
    bool negative = pos_ < bytes_.size() && bytes_[pos_] == '-';
    if (negative) ++pos_;
    size_t start = pos_;
    long long value = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      if (pos_ - start >= 10) return Fail(), 0;  // past any value we write
      value = value * 10 + (bytes_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start || pos_ >= bytes_.size() || bytes_[pos_] != end) return Fail(), 0;
    // No leading zeros: one spelling per value.
    if (pos_ - start > 1 && bytes_[start] == '0') return Fail(), 0;
    ++pos_;
    if (negative && value == 0) return Fail(), 0;  // "-0"
    if (negative) value = -value;
    if (value < low || value > high) return Fail(), 0;
    return value;
  }

  bool Flag() { return Number(0, 1) == 1; }

  std::string String() {
    size_t length = static_cast<size_t>(Number(0, INT32_MAX, ':'));
    if (!ok_) return std::string();
    if (length > bytes_.size() - pos_) return Fail(), std::string();
    std::string text = bytes_.substr(pos_, length);
    pos_ += length;
    return text;
  }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  const std::string& bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string FrameStateSection(int frame_kind) {
  const char* name = frame_kind == kFrameTerminal       ? "FrameTerminal"
                     : frame_kind == kFrameFileTransfer ? "FrameFileTransfer"
                     : frame_kind == kFrameTunnel       ? "FrameTunnel"
                                                        : nullptr;
  // The version text "5.4 Build 34" gives "5.4" and the build number.
  return name ? std::string(name) + "-5.4-b34" : std::string();
}

std::string EncodeFrameBarState(const FrameBarState& state) {
  std::string out = kTag;
  PutNumber(&out, static_cast<long long>(state.bars.size()));
  for (const BarStateRecord& bar : state.bars) {
    PutString(&out, bar.name);
    PutNumber(&out, bar.visible ? 1 : 0);
    PutNumber(&out, static_cast<long long>(bar.buttons.size()));
    for (const BarButton& b : bar.buttons) {
      PutNumber(&out, static_cast<int>(b.kind));
      PutNumber(&out, b.command);
      PutNumber(&out, b.image);
      PutNumber(&out, b.user_image ? 1 : 0);
      PutNumber(&out, b.show_label ? 1 : 0);
      PutString(&out, b.label);
      PutString(&out, b.path);
    }
  }
  PutString(&out, state.layout);
  return out;
}

bool DecodeFrameBarState(const std::string& bytes, FrameBarState* state) {
  Reader in(bytes);
  FrameBarState decoded;
  in.Tag(kTag);
  int bars = static_cast<int>(in.Number(0, kMaxBars));
  for (int i = 0; i < bars && in.ok(); ++i) {
    BarStateRecord bar;
    bar.name = in.String();
    bar.visible = in.Flag();
    int buttons = static_cast<int>(in.Number(0, kMaxButtons));
    for (int k = 0; k < buttons && in.ok(); ++k) {
      BarButton b;
      b.kind = static_cast<BarButtonKind>(in.Number(0, 3));
      b.command = static_cast<int>(in.Number(-1, 65535));
      b.image = static_cast<int>(in.Number(-1, 65535));
      b.user_image = in.Flag();
      b.show_label = in.Flag();
      b.label = in.String();
      b.path = in.String();
      bar.buttons.push_back(std::move(b));
    }
    decoded.bars.push_back(std::move(bar));
  }
  decoded.layout = in.String();
  if (!in.AtEnd()) return false;
  if (state) *state = std::move(decoded);
  return true;
}

bool SaveFrameBarState(int frame_kind, const FrameBarState& state) {
  std::string section = FrameStateSection(frame_kind);
  if (section.empty()) return false;
  std::string record = EncodeFrameBarState(state);
  // A NUL inside a label would cut the text value short.
  if (record.find('\0') != std::string::npos) return false;
  return ProfileSetString(section.c_str(), kValueName, record.c_str());
}

bool LoadFrameBarState(int frame_kind, FrameBarState* state) {
  std::string section = FrameStateSection(frame_kind);
  size_t length = 0;
  if (section.empty() || !ProfileGetString(section.c_str(), kValueName, nullptr, 0, &length))
    return false;
  std::string record(length + 1, '\0');
  if (!ProfileGetString(section.c_str(), kValueName, &record[0], record.size(), &length) ||
      length + 1 != record.size())
    return false;
  record.resize(length);
  return DecodeFrameBarState(record, state);
}

void DeleteFrameBarStates() {
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel})
    ProfileDelSection(FrameStateSection(kind).c_str(), 0);
}
