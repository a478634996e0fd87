#include "client/settingsdlg/checklist_wx.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "client/res/resbitmaps.h"
#include "wxcommon/listctrlbase_wx.h"

CCheckListCtrl::CCheckListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size)
    : wxListCtrl(parent, id, pos, size,
                 wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_SUNKEN) {
  // The generic control's rows live in a child window: clicks and keys
  // come from it.  Bound handlers run before the control's own.
  wxWindow* rows = ListRowsWindow(this);
  rows->Bind(wxEVT_KEY_DOWN, &CCheckListCtrl::OnKeyDown, this);
  rows->Bind(wxEVT_LEFT_DOWN, &CCheckListCtrl::OnLeftDown, this);
  rows->Bind(wxEVT_LEFT_DCLICK, &CCheckListCtrl::OnLeftDown, this);
}

CCheckListCtrl::~CCheckListCtrl() = default;

bool CCheckListCtrl::LoadCheckImages(unsigned bitmap_id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!LoadResBitmap(bitmap_id, &data, &size)) return false;
  wxMemoryInputStream stream(data, size);
  wxImage image;
  {
    wxLogNull quiet;  // a damaged picture is reported by the result only
    if (!image.LoadFile(stream, wxBITMAP_TYPE_BMP)) return false;
  }
  int count = image.GetWidth() / kCheckWidth;
  if (count < 1) return false;
  image.SetMaskColour(255, 255, 255);
  auto* images = new wxImageList(kCheckWidth, image.GetHeight(), true, 2);
  for (int i = 0; i < count; ++i)
    images->Add(
        wxBitmap(image.GetSubImage(wxRect(i * kCheckWidth, 0, kCheckWidth, image.GetHeight()))));
  AssignImageList(images, wxIMAGE_LIST_SMALL);
  return true;
}

bool CCheckListCtrl::AddColumn(int width) {
  return InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, width) >= 0;
}

bool CCheckListCtrl::IsChecked(long row) const {
  if (row < 0 || row >= GetItemCount()) return false;  // (the control would assert)
  wxListItem item;
  item.SetId(row);
  item.SetMask(wxLIST_MASK_IMAGE);
  return GetItem(item) && item.GetImage() == 1;
}

void CCheckListCtrl::ToggleCheck(long row) {
  if (row < 0 || row >= GetItemCount()) return;
  SetItemImage(row, IsChecked(row) ? 0 : 1);
}

long CCheckListCtrl::GetFirstSelected() const {
  return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CCheckListCtrl::OnKeyDown(wxKeyEvent& event) {
  // The control turns Space into an activation and eats it, so the key
  // is taken here rather than as a character.
  if (event.GetKeyCode() == WXK_SPACE && !event.AltDown()) {
    long row = GetFirstSelected();
    if (row >= 0) ToggleCheck(row);
  }
  event.Skip();
}

long CCheckListCtrl::RowOfMarkClick(const wxPoint& point) {
  if (point.x >= kCheckWidth) return -1;
  int flags = 0;
  long row = HitTest(point, flags);
  return (flags & wxLIST_HITTEST_ONITEM) ? row : -1;
}

void CCheckListCtrl::OnLeftDown(wxMouseEvent& event) {
  long row = RowOfMarkClick(event.GetPosition());
  if (row >= 0) {
    ToggleCheck(row);
    const long both = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    SetItemState(row, both, both);
  }
  event.Skip();
}
