// The Status page's rows: the agent's state, the key count, the crypto
// module and the Settings link, each rewritten only when it changed.
#include "agent/ui/statussummary.h"

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"

namespace {

// String-table ids of the rows' texts.
enum : unsigned int {
  kStrAvailable = 191,
  kStrAgentState = 192,
  kStrLocked = 193,
  kStrKeyCount = 194,
  kStrAddKey = 195,
  kStrCryptoLibrary = 196,
  kStrVersionFormat = 197,
  kStrVersion = 198,
  kStrMode = 199,
  kStrNonFips = 200,
  kStrFipsCompliant = 201,
  kStrSettings = 202,
  kStrCertification = 204,
  kStrNotCertified = 205,
  kStrCertified = 206,
  kStrCorruption = 246,
  kStrLoaded = 248,
  kStrCorrupted = 249,
};

// Link parameters.
constexpr int kLinkAddKey = 1;
constexpr int kLinkSettings = 2;

// The images the rows use.
constexpr int kImageGood = 0;
constexpr int kImageLocked = 1;
constexpr int kImageCorrupted = 2;

class CAgentStateItem : public CStatusItem {
 public:
  explicit CAgentStateItem(StatusSource& source) : source_(source) {}
  void Update() override {
    // One read serves both the text and the image, so the two cannot show different states within
    // one update.
    const bool locked = source_.IsLocked();
    SetText(0, LoadAgentString(kStrAgentState));
    SetText(1, LoadAgentString(locked ? kStrLocked : kStrAvailable));
    SetImage(locked ? kImageLocked : kImageGood);
    SetBold(true);
    Commit();
  }

 private:
  StatusSource& source_;
};

class CKeyCountItem : public CStatusItem {
 public:
  // The item keeps both references: the count comes from the source, the link's action goes to the
  // links object.
  CKeyCountItem(StatusSource& source, StatusLinkActions& links) : source_(source), links_(links) {}
  void Update() override {
    SetText(0, LoadAgentString(kStrKeyCount));
    // The count is stored as text so that SetText can compare it: 3 keys give "3", an empty store
    // "0".
    SetText(1, std::to_string(source_.KeyCount()));
    SetLink(2, LoadAgentString(kStrAddKey), kLinkAddKey);
    Commit();
  }
  // The parameter is ignored because this row has a single link.
  void OnLink(int) override { links_.OpenKeysImport(); }

 private:
  StatusSource& source_;
  StatusLinkActions& links_;
};

class CCryptoLibraryItem : public CStatusItem {
 public:
  explicit CCryptoLibraryItem(StatusSource& source) : source_(source) {}
  void Update() override {
    const bool ready = source_.IsModuleReady();
    // The summary lives as long as the agent's main window, that is for
    // the rest of the run: one report of the corruption is enough.
    if (!ready && !reported_) {
      // Set before the call and never cleared: an Update reached from inside LogError would not
      // report again, nor does a later loss of readiness. The row itself still follows the state
      // at each update.
      reported_ = true;
      source_.LogError(LoadAgentString(kStrCorruption));
    }
    SetText(0, LoadAgentString(kStrCryptoLibrary));
    SetText(1, LoadAgentString(ready ? kStrLoaded : kStrCorrupted));
    SetImage(ready ? kImageGood : kImageCorrupted);
    SetBold(true);
    Commit();
  }

 private:
  StatusSource& source_;
  bool reported_ = false;
};

class CCertificationItem : public CStatusItem {
 public:
  explicit CCertificationItem(StatusSource& source) : source_(source) {}
  void Update() override {
    SetText(0, LoadAgentString(kStrCertification));
    // Certification is asked separately from the mode shown two rows below, so a certified module
    // may stand beside the non-FIPS text.
    SetText(1, LoadAgentString(source_.IsModuleCertified() ? kStrCertified : kStrNotCertified));
    Commit();
  }

 private:
  StatusSource& source_;
};

class CLibraryVersionItem : public CStatusItem {
 public:
  explicit CLibraryVersionItem(StatusSource& source) : source_(source) {}
  void Update() override {
    SetText(0, LoadAgentString(kStrVersion));
    // The filled-in text is what gets compared, so a change in either the format or the module's
    // details rewrites the row.
    SetText(1, source_.FormatModuleInfo(LoadAgentString(kStrVersionFormat)));
    Commit();
  }

 private:
  StatusSource& source_;
};

class CLibraryModeItem : public CStatusItem {
 public:
  explicit CLibraryModeItem(StatusSource& source) : source_(source) {}
  void Update() override {
    SetText(0, LoadAgentString(kStrMode));
    SetText(1, LoadAgentString(source_.IsFipsMode() ? kStrFipsCompliant : kStrNonFips));
    Commit();
  }

 private:
  StatusSource& source_;
};

// Cells 0 and 1 and the image are never set here, so the row shows nothing but its link.
class CSettingsLinkItem : public CStatusItem {
 public:
  explicit CSettingsLinkItem(StatusLinkActions& links) : links_(links) {}
  void Update() override {
    SetLink(2, LoadAgentString(kStrSettings), kLinkSettings);
    Commit();
  }
  void OnLink(int) override { links_.OpenConfiguration(); }

 private:
  StatusLinkActions& links_;
};

}  // namespace

bool CAgentStatusSource::IsLocked() const { return app_.IsLocked(); }
size_t CAgentStatusSource::KeyCount() const { return app_.Store().Count(); }
// The leading :: selects the free function; without it the name would find this member, which
// would call itself without end.
bool CAgentStatusSource::IsModuleReady() const { return ::IsModuleReady(); }
bool CAgentStatusSource::IsModuleCertified() const { return IsModuleFipsCapable(); }
bool CAgentStatusSource::IsFipsMode() const { return GetFipsMode(); }
std::string CAgentStatusSource::FormatModuleInfo(const std::string& format) const {
  // Qualified for the same reason as IsModuleReady: the member has the free function's name.
  return ::FormatModuleInfo(format);
}
void CAgentStatusSource::LogError(const std::string& text) {
  app_.LogEvent(kAgentLogError, text, nullptr);
}

void CStatusItem::Attach(StatusRowList* list) {
  list_ = list;
  // The list keeps this address, so the item must not move afterwards. The summary holds its items
  // by unique_ptr, and growth of its vector leaves them in place. A negative index from a failed
  // add makes Commit do nothing.
  index_ = list->AddRow(&row_);
}

void CStatusItem::Update() {}

void CStatusItem::OnLink(int) {}

// `cell` must be 0 to kStatusColumnCount - 1. An equal text leaves an existing mark alone, since
// only Commit clears marks.
void CStatusItem::SetText(int cell, const std::string& text) {
  StatusCell& c = row_.cells[cell];
  if (c.text == text) return;
  c.text = text;
  c.changed = true;
}

void CStatusItem::SetImage(int image) {
  // A new row has image -1, so the first real image, 0 included, counts as a change.
  if (row_.image == image) return;
  row_.image = image;
  row_.changed = true;
}

void CStatusItem::SetBold(bool bold) {
  if (row_.bold == bold) return;
  row_.bold = bold;
  row_.changed = true;
}

void CStatusItem::SetLink(int cell, const std::string& text, int param) {
  StatusCell& c = row_.cells[cell];
  // All four fields must match: a cell with the right text that is not yet a link still has to be
  // rewritten.
  if (c.text == text && c.draw_flags == kStatusDrawRight && c.link_param == param &&
      c.link_target == this)
    return;
  c.text = text;
  c.draw_flags = kStatusDrawRight;
  c.link_param = param;
  c.link_target = this;
  // The old extent was measured for the previous link, so it goes back to 0, 0 until the list
  // draws the new one.
  c.text_left = c.text_right = 0;
  c.changed = true;
}

// Folds the marks of the row and its cells into at most one redraw. When the key count goes from 3
// to 4, only cell 1 is marked, and UpdateRow runs once for the whole row.
void CStatusItem::Commit() {
  bool changed = row_.changed;
  for (const StatusCell& c : row_.cells) changed = changed || c.changed;
  // Marks survive this return, so changes made before Attach are written by the first Commit after
  // it.
  if (!changed || !list_ || index_ < 0) return;
  list_->UpdateRow(index_);
  // Cleared only after UpdateRow, so the list can still see during the call what changed.
  row_.changed = false;
  for (StatusCell& c : row_.cells) c.changed = false;
}

const char* const CStatusSummary::kTitle = "Summary";

// The order of the items is the order of the rows: 0 state, 1 keys, 2 to 5 the module, 6 to 8
// blank, 9 Settings.
CStatusSummary::CStatusSummary(StatusSource& source, StatusLinkActions& links) {
  items_.push_back(std::make_unique<CAgentStateItem>(source));
  items_.push_back(std::make_unique<CKeyCountItem>(source, links));
  items_.push_back(std::make_unique<CCryptoLibraryItem>(source));
  items_.push_back(std::make_unique<CCertificationItem>(source));
  items_.push_back(std::make_unique<CLibraryVersionItem>(source));
  items_.push_back(std::make_unique<CLibraryModeItem>(source));
  for (int blank = 0; blank < 3; ++blank) items_.push_back(std::make_unique<CStatusItem>());
  items_.push_back(std::make_unique<CSettingsLinkItem>(links));
  // Lines above the crypto module's rows and above the blank rows.
  items_[2]->Row().separator = true;
  // Separators are chosen by position, so inserting or removing an item above means adjusting
  // these indexes. They set no change mark and therefore belong here, before the rows reach the
  // list.
  items_[6]->Row().separator = true;
}

CStatusSummary::~CStatusSummary() = default;

void CStatusSummary::Populate(StatusRowList* list) {
  // Must come first, because it removes every row the list holds.
  list->SetColumns(units0_, units1_);
  for (auto& item : items_) item->Attach(list);
  // Follows the adding of the rows because the caption is aligned with row 0's text.
  list->SetPanelCaption(kTitle);
  // Last, since Commit writes nothing until Attach has given each item its list and index.
  UpdateAll();
}

void CStatusSummary::UpdateAll() {
  for (auto& item : items_) item->Update();
}
