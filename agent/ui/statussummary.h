// The Status page's content without its window: one item per row of the
// page's table (the agent's state, the key count, the crypto module, the
// Settings link), each knowing its texts and rewriting its row in the list
// only when a text, the image or a link changed.
//
//   CAgentStatusSource source(app);
//   CStatusSummary summary(source, links);
//   summary.Populate(list);   // once, when the list exists
//   summary.UpdateAll();      // at every refresh of the main window
//
// The list (StatusRowList, the page's CStatusListCtrl) keeps a pointer to
// each item's StatusRow as the row's data and draws from it; it writes the
// drawn extent of link texts back into the cells.  The summary owns the
// rows and must outlive the list's use of them.
//
// Every text is read from the string table at each update.  Everything
// runs on the GUI thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CAgentApp;
class CStatusItem;

constexpr int kStatusColumnCount = 3;
// The list's images: 0 available / loaded, 1 locked, 2 corrupted, 3 to 5
// loaded but not used by any row.
constexpr int kStatusImageCount = 6;
// Draw flags of a cell: right-aligned.
constexpr int kStatusDrawRight = 2;

struct StatusCell {
  std::string text;
  int draw_flags = 0;
  // A non-zero parameter or a target makes the cell a link.
  int link_param = 0;
  CStatusItem* link_target = nullptr;
  // Horizontal extent of the drawn link text, written by the list when it
  // draws the link; 0, 0 for other cells and before the first drawing.
  int text_left = 0;
  int text_right = 0;
  bool changed = false;

  bool IsLink() const { return link_param != 0 || link_target != nullptr; }
};

struct StatusRow {
  bool bold = false;       // non-link texts in bold
  bool separator = false;  // a line above the row
  int image = -1;          // -1 none, else 0 to kStatusImageCount - 1
  bool changed = false;    // image or flags changed
  StatusCell cells[kStatusColumnCount];
};

// What the rows show, as the agent knows it now.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual bool IsLocked() const = 0;
  virtual size_t KeyCount() const = 0;
  virtual bool IsModuleReady() const = 0;
  virtual bool IsModuleCertified() const = 0;
  virtual bool IsFipsMode() const = 0;
  // The module's version filled into a string-table format.
  virtual std::string FormatModuleInfo(const std::string& format) const = 0;
  // Records an ERROR event in the agent's log.
  virtual void LogError(const std::string& text) = 0;
};

// The agent as a StatusSource: its key store, the crypto module and its
// event log.
class CAgentStatusSource : public StatusSource {
 public:
  explicit CAgentStatusSource(CAgentApp& app) : app_(app) {}
  bool IsLocked() const override;
  size_t KeyCount() const override;
  bool IsModuleReady() const override;
  bool IsModuleCertified() const override;
  bool IsFipsMode() const override;
  std::string FormatModuleInfo(const std::string& format) const override;
  void LogError(const std::string& text) override;

 private:
  CAgentApp& app_;
};

// What the two links start.
class StatusLinkActions {
 public:
  virtual ~StatusLinkActions() = default;
  // "Add key...": the Keys page and its import.
  virtual void OpenKeysImport() = 0;
  // "Settings": the configuration sheet.
  virtual void OpenConfiguration() = 0;
};

// The list that shows the rows.
class StatusRowList {
 public:
  virtual ~StatusRowList() = default;
  // Sets the three columns: widths in units of the list's font, or (both
  // 0) half, a third and the rest of the width.  Removes every row.
  virtual void SetColumns(int units0, int units1) = 0;
  // Adds `row` as the last row; the row's index, negative on failure.
  virtual int AddRow(StatusRow* row) = 0;
  // Redraws row `index` from its record; false for an index outside the
  // list.
  virtual bool UpdateRow(int index) = 0;
  // The caption of the frame around the list, aligned with row 0's text.
  virtual void SetPanelCaption(const std::string& text) = 0;
};

// One row.  The base item is a blank row.
class CStatusItem {
 public:
  CStatusItem() = default;
  virtual ~CStatusItem() = default;
  CStatusItem(const CStatusItem&) = delete;
  CStatusItem& operator=(const CStatusItem&) = delete;

  // Adds the row to `list` and remembers where.
  virtual void Attach(StatusRowList* list);
  // Brings the texts up to date; rewrites the row when anything changed
  // and the item is attached.
  virtual void Update();
  // The item's link was activated with `param`.
  virtual void OnLink(int param);

  int RowIndex() const { return index_; }
  const StatusRow& Row() const { return row_; }
  StatusRow& Row() { return row_; }

 protected:
  // Store a value when it differs and mark what changed.
  void SetText(int cell, const std::string& text);
  void SetImage(int image);
  void SetBold(bool bold);
  // Makes `cell` a right-aligned link with `param` and this item as its
  // target; a change of any link field resets the drawn extent.
  void SetLink(int cell, const std::string& text, int param);
  // Rewrites the row when attached and anything is marked, then clears
  // the marks.
  void Commit();

 private:
  int index_ = -1;
  StatusRowList* list_ = nullptr;
  StatusRow row_;
};

class CStatusSummary {
 public:
  // The frame's caption while the page exists.
  static const char* const kTitle;  // "Summary"

  // `source` and `links` must outlive the summary.
  CStatusSummary(StatusSource& source, StatusLinkActions& links);
  ~CStatusSummary();

  // Sets the list's columns, adds every row, gives the frame its caption
  // and updates all rows.  Once, when the list exists.
  void Populate(StatusRowList* list);
  // Updates every row in display order.
  void UpdateAll();

  size_t ItemCount() const { return items_.size(); }
  CStatusItem& Item(size_t index) { return *items_[index]; }
  const CStatusItem& Item(size_t index) const { return *items_[index]; }

 private:
  std::vector<std::unique_ptr<CStatusItem>> items_;
  // Column widths in units; both 0: the list's default split.
  int units0_ = 0;
  int units1_ = 0;
};
