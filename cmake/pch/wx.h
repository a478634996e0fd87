// The wx headers the windows of both programs include, precompiled once
// per build tree for the libraries' *_wx sources.
#pragma once
#include "cmake/pch/std.h"

#include <wx/wx.h>

#include <wx/artprov.h>
#include <wx/aui/aui.h>
#include <wx/clipbrd.h>
#include <wx/cmndata.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/editlbox.h>
#include <wx/html/htmlwin.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/propdlg.h>
#include <wx/spinctrl.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
