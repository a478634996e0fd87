// The Colors settings page: the text and background colours of normal,
// selected and disconnected terminal text, reverse video, ANSI colours and
// the desktop theme's colours.  One pair is on view at a time, chosen with
// the radio buttons, in two swatches that open the colour chooser; the
// chosen pair is no setting and starts at "Normal" on every load.
#pragma once

#include <wx/colour.h>

#include "client/settingsdlg/settingspage_wx.h"

class CColorSwatchButton;
class wxCommandEvent;

class CPageColor : public CSettingsPage {
 public:
  static const int kTemplate = 160;
  enum : int {
    kIdReverseVideo = 1059,
    kIdAnsiColors = 1060,
    kIdWindowsColors = 1230,
    kIdNormal = 1231,
    kIdSelected = 1232,
    kIdDisconnected = 1233,
    kIdTextSwatch = 1234,
    kIdBackgroundSwatch = 1235,
  };
  // The colour pairs, in the order of their radio buttons.
  enum Pair : int { kPairNormal, kPairSelected, kPairDisconnected, kPairCount };
  enum Role : int { kText, kBackground };

  CPageColor();
  CPageColor(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Takes the controls in and writes the three switches and the six
  // colours (nothing when the page was never loaded).
  void SaveSettings(CConfig* fallback) override;

  // The two swatches' clicks: the colour chooser on the chosen pair's
  // text colour (fully opened) or background colour (solid colours).
  void OnTextSwatch();
  void OnBackgroundSwatch();

  // The members.
  const wxColour& color(int pair, Role role) const { return colors_[pair][role]; }
  int chosen_pair() const { return pair_; }
  bool reverse_video() const { return reverse_video_; }
  bool ansi_colors() const { return ansi_colors_; }
  bool windows_colors() const { return windows_colors_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void ChooseFor(Role role);
  // The swatches show the chosen pair.
  void ShowPair();
  // The pair's radio buttons and the swatches are off while the desktop's
  // colours are used.
  void EnableColorChoice(bool windows_colors);
  void OnPairChosen(wxCommandEvent& event);
  void OnWindowsColors(wxCommandEvent& event);
  void OnSwatch(wxCommandEvent& event);

  wxColour colors_[kPairCount][2];
  bool reverse_video_ = false;
  bool ansi_colors_ = false;
  bool windows_colors_ = false;
  int pair_ = kPairNormal;
  CColorSwatchButton* swatches_[2] = {};

  wxDECLARE_DYNAMIC_CLASS(CPageColor);
};
