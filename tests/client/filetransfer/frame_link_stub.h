// A frame for pane tests: every request a pane makes of its window does
// nothing and answers "none", so a test overrides only what it records.
#pragma once

#include <string>
#include <vector>

#include "client/filetransfer/ftframelink.h"

namespace kvtest {

// Tests set the public pane pointers to whatever the code under test should find; the stub does
// not own them, and they are null by default. Two requests leave a trace, ShowTransferTab as a
// count and PostFrameCommand as a list.
class FrameLinkStub : public FileTransferFrameLink {
 public:
  // The window may come later through SetWindow, for a test that needs the stub before its window
  // exists. Until then GetFrameWindow returns null.
  explicit FrameLinkStub(wxWindow* window = nullptr) : window_(window) {}

  void SetWindow(wxWindow* window) { window_ = window; }

  wxWindow* GetFrameWindow() override { return window_; }
  CFileTree* GetFileTree() override { return file_tree; }
  CFileList* GetFileList() override { return file_list; }
  CLocalViewBar* GetLocalViewBar() override { return nullptr; }
  // Code that chooses its target by the focused pane sees the remote list here. A test for another
  // pane has to override this.
  int GetFocusedPane() override { return kPaneRemoteList; }
  void SetIdleStatusText(const std::string&) override {}
  void SetStatusPaneText(int, const std::string&) override {}
  void SetConnectedStatus(const std::string&) override {}
  // The root folder exists on a POSIX system, so code that reads the local folder finds a real
  // one.
  std::string GetLocalFolder() override { return "/"; }
  void FocusPane(bool) override {}
  void SetCheckEditedFiles(bool) override {}
  void OnOpenFolderFailed() override {}
  void AddRemoteHistory(const std::string&) override {}
  void AddLocalHistory(const std::string&) override {}
  void FillRemoteCombo(bool) override {}
  void FillLocalCombo(bool) override {}
  std::string GetRemoteComboText() override { return std::string(); }
  std::string GetLocalComboText() override { return std::string(); }
  void SetRemoteComboText(const std::string&) override {}
  void SetLocalComboText(const std::string&) override {}
  wxWindow* GetRemoteComboWindow() override { return nullptr; }
  wxWindow* GetLocalComboWindow() override { return nullptr; }
  CFileToolBar* GetLocalComboToolBar() override { return nullptr; }
  bool IsFillingCombo() override { return false; }
  void ApplyPaneLayout(bool) override {}
  void ApplyListDisplayMode() override {}
  CTransferList* GetTransferList() override { return transfer_list; }
  void ShowTransferTab() override { ++transfer_tab_shown; }
  // The commands are stored in the order they were posted and are not run, so a test can check
  // them afterwards.
  void PostFrameCommand(int command) override { posted_commands.push_back(command); }

  // What a test hands the panes, and what they asked for.
  CFileTree* file_tree = nullptr;
  CFileList* file_list = nullptr;
  CTransferList* transfer_list = nullptr;
  int transfer_tab_shown = 0;
  std::vector<int> posted_commands;

 protected:
  wxWindow* window_;
};

}  // namespace kvtest
