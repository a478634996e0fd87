// The pieces both key pages share.
#include "client/settingsdlg/keypages_wx.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/filetransfer/filefolderdialog.h"
#include "client/keys/keylistsort.h"
#include "client/keys/keylistsort_wx.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

enum : unsigned int {
  kStrKeyFileFilter = 61270,
  kStrSelectFolder = 61272,
  kStrOk = 61276,
};

}  // namespace

// The text is wrapped at a fixed width before it joins the sizer, so that a long sentence takes
// several lines and does not widen the page.
void AddKeyPageText(wxSizer* sizer, wxWindow* page, unsigned int text_id) {
  auto* text = new wxStaticText(page, wxID_ANY, wxString::FromUTF8(LoadResString(text_id)));
  text->Wrap(page->FromDIP(440));
  sizer->Add(text, 0, wxBOTTOM, page->FromDIP(6));
}

CListCtrlBase* MakeKeyPageList(wxWindow* page, int id) {
  // The page is the parent window and destroys the list, so the caller must not delete it.
  auto* list = new CListCtrlBase(page, id, wxLC_REPORT | wxBORDER_THEME);
  list->SetMinSize(wxSize(page->FromDIP(300), page->FromDIP(120)));
  list->SetFullRowSelect();
  return list;
}

std::vector<int> AddKeyPageColumns(CListCtrlBase* list,
                                   std::initializer_list<std::pair<unsigned int, int>> columns) {
  std::vector<int> widths;
  for (const auto& [text, width] : columns) {
    // The widths come in as DPI-independent pixels and are returned as scaled for this screen. The
    // width is added first, so size() - 1 is the index of the new column.
    widths.push_back(list->FromDIP(width));
    list->InsertColumn(static_cast<long>(widths.size() - 1),
                       wxString::FromUTF8(LoadResString(text)), wxLIST_FORMAT_LEFT, widths.back());
  }
  return widths;
}

void SortKeyPageList(CListCtrlBase* list, KeyListSortState* sort, int column) {
  // A missing list or a column outside it leaves the sort state untouched as well.
  if (!list || column < 0 || column >= list->GetColumnCount()) return;
  // Click() updates the state, so it must run before sort->ascending is read for the sort.
  int sorted = sort->Click(column);
  SortListByColumn(list, sorted, sort->ascending);
}

std::vector<long> KeyPageSelectedRows(const CListCtrlBase* list) {
  std::vector<long> rows;
  // The search starts at -1, before the first row, and ends when GetNextItem() returns -1. The
  // rows come in ascending order, so a caller that deletes them should go from last to first to
  // keep the remaining numbers valid.
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(row);
  return rows;
}

// An empty result means the user cancelled. Otherwise the folder comes without a trailing
// separator, so a caller has to add one before a file name.
std::string ChooseKeyExportFolder(wxWindow* parent, const std::string& initial_folder) {
  CFileFolderDialog dialog(false, "pub", "", 0, LoadResString(kStrKeyFileFilter), parent);
  dialog.SetFolderMode(true);
  dialog.SetTitle(LoadResString(kStrSelectFolder));
  dialog.SetInitialFolder(initial_folder);
  dialog.SetOkCaption(LoadResString(kStrOk));
  if (dialog.DoModal() != IDOK) return "";
  return StripTrailingSeparator(dialog.GetResolvedPathName());
}

bool ChooseKeyImportFiles(wxWindow* parent, const std::string& title, const std::string& filter,
                          const std::string& initial_folder, std::string* folder,
                          std::vector<std::string>* names) {
  CFileFolderDialog dialog(true, "pub", "", kFileDialogMustExist | kFileDialogMultiple, filter,
                           parent);
  dialog.SetFolderMode(false);
  dialog.SetTitle(title);
  dialog.SetInitialFolder(initial_folder);
  dialog.SetOkCaption(LoadResString(kStrOk));
  // On cancel neither *folder nor *names is changed.
  if (dialog.DoModal() != IDOK) return false;
  *folder = dialog.GetResolvedPathName();
  // Names left from an earlier call are removed, so the result holds just this choice.
  names->clear();
  // GetNextPathName() moves pos on to the next name and sets it to 0 after the last, which is why
  // the loop has no step of its own.
  for (size_t pos = dialog.GetStartPosition(); pos != 0;) names->push_back(dialog.GetNextPathName(pos));
  return true;
}
