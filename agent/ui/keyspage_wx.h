// The Keys page of the agent's main window: the list of stored key pairs
// and the buttons that generate, inspect, import, export and delete them.
// The commands themselves are CKeysFlows (agent/ui/keysflows.h); the page
// is their list, their buttons and their dialogs.
//
// The main window puts the page in its book, calls Refresh() when the
// store changed, and starts an import by posting the page a wxEVT_BUTTON
// command with id kIdImport.  The page's dialogs run on the agent's
// modal-dialog stack through AgentCommands, which must outlive the page.
#pragma once

#include <wx/panel.h>

#include <memory>
#include <string>

#include "agent/ui/keysflows.h"

class AgentCommands;
class CGradientPanel;
class CListCtrlBase;
class wxButton;
class wxListEvent;

class CPageAgentKeys : public wxPanel {
 public:
  // Control ids of the page.
  enum : int {
    kIdList = 1010,
    kIdGenerate = 1106,
    kIdProperties = 1105,
    kIdImport = 1140,
    kIdExport = 1078,
    kIdDelete = 1073,
  };

  CPageAgentKeys(wxWindow* parent, AgentCommands& commands);
  ~CPageAgentKeys() override;

  // Rebuilds the list from the store: one row per key in store order, no
  // row selected, Delete, Export and Properties disabled.
  void Refresh();
  // The main window's page frame, which paints the page's background so
  // that its gradient goes on behind the page; null: the system's
  // background.  The frame must outlive the page or be unset first.
  void SetBackgroundPainter(const CGradientPanel* painter);

  CListCtrlBase* List() const { return list_; }

 private:
  class Host;

  void OnItemChanged(wxListEvent& event);
  void OnItemActivated(wxListEvent& event);
  void OnPaint(wxPaintEvent& event);
  void EnableKeyButtons(bool enable);

  AgentCommands& commands_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<CKeysFlows> flows_;
  CListCtrlBase* list_ = nullptr;
  wxButton* properties_ = nullptr;
  wxButton* export_ = nullptr;
  wxButton* delete_ = nullptr;
  const CGradientPanel* painter_ = nullptr;
  bool rebuilding_ = false;
};
