// The string-table ids of the file-transfer dialogs' own texts (captions,
// labels, buttons) and their reading as wx text.
#pragma once

#include <wx/string.h>

#include "client/res/resstrings.h"
#include "wxcommon/wxtext_wx.h"

// Names the string-table ids of the dialogs' texts, which the dialogs hand to their base and to
// its control helpers or look up through FtDialogText.
enum : unsigned {
  kStrOverwriteCaption = 34933,
  kStrOverwriteQuestion = 34934,
  kStrWithThisOne = 34935,
  kStrYes = 34936,
  kStrYesToAll = 34937,
  kStrNo = 34938,
  kStrRename = 34939,
  kStrNoToAll = 34940,
  kStrCancelAmp = 34941,
  kStrFolderDeleteCaption = 34942,
  kStrFolderDeleteQuestion = 34943,
  kStrEditQueueCaption = 34944,
  kStrQueueType = 34945,
  kStrQueueSources = 34946,
  kStrBrowse = 34947,
  kStrQueueDestination = 34948,
  kStrOk = 34949,
  kStrCancel = 34950,
  kStrFavoriteCaption = 34951,
  kStrFavoriteName = 34952,
  kStrFavoritePath = 34953,
  kStrGotoCaption = 34954,
  kStrGotoLabel = 34955,
  kStrServerTypeCaption = 34956,
  kStrServerTypeIs = 34957,
  kStrUnix = 34958,
  kStrWindows = 34959,
  // From here on the ids lie outside the consecutive run 34933 to 34959 above, so none of them
  // follows from its neighbour.
  kStrUpload = 34201,
  kStrDownload = 34202,
  kStrEmptyFavoritePath = 3020,
  kStrAllFilesFilter = 33148,
  kStrUploadSelectFiles = 33149,
  kStrDownloadSelectFolder = 33150,
};

// Loads the string's bytes and converts them to wx text for controls that take a wxString
// directly, such as the queue's type list.
inline wxString FtDialogText(unsigned id) { return WxTextFromBytes(LoadResString(id)); }
