// A static text that behaves like a web link: link colours and an
// underline, another colour while the mouse is over it and once it has been
// opened, a hand cursor, its target as the tooltip, and a click that opens
// the target (a web address or a local file) or explains why it could not.
//
//   auto* link = new CHyperLink(this, kIdLink, "", "https://example.org/");
//   CHyperLink::OpenLink(address);   // also on its own, without a control
//
// The control keeps its own size unless fit to text is on (the default):
// then it is sized to its text, keeping its right edge with wxALIGN_RIGHT,
// its centre with wxALIGN_CENTRE_HORIZONTAL, and its vertical centre with
// wxALIGN_CENTRE_VERTICAL in the style.
#pragma once

#include <wx/cursor.h>
#include <wx/font.h>
#include <wx/generic/stattextg.h>

#include <string>

class CHyperLink : public wxGenericStaticText {
 public:
  CHyperLink();
  // An empty text shows the target; an empty target takes the text.
  CHyperLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxString& target,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             long style = 0);
  ~CHyperLink() override;
  bool Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxString& target,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = 0);

  // Opens a target (UTF-8) as a click does, without a message: a code of
  // wxcommon/hyperlink.h, above 32 when it was handed over.
  static int OpenLink(const std::string& target);

  void SetURL(const wxString& target);
  wxString GetURL() const { return target_; }

  // An invalid colour (wxNullColour) for the hover colour means the
  // system's highlight colour.
  void SetLinkColors(const wxColour& link, const wxColour& visited, const wxColour& hover);
  wxColour GetLinkColor() const { return link_colour_; }
  wxColour GetVisitedLinkColor() const { return visited_colour_; }
  wxColour GetHoverLinkColor() const { return hover_colour_; }
  // The colour the text is drawn in now.
  wxColour GetTextColor() const;

  void MarkVisited(bool visited = true);
  bool IsVisited() const { return visited_; }
  bool IsHovering() const { return hovering_; }

  // An invalid cursor loads the default hand cursor.
  void SetHandCursor(const wxCursor& cursor);
  wxCursor GetHandCursor() const { return hand_cursor_; }

  void SetUnderlined(bool underlined);
  bool IsUnderlined() const { return underlined_; }

  void SetFitToText(bool fit);
  bool GetFitToText() const { return fit_to_text_; }

  // What a click does: opens the target; on failure a bell and the
  // explanation in a message box.
  void Click();

 private:
  void Init();
  void ApplyLinkFont();
  void ApplyColour();
  void FitToText();
  void OnMotion(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void EndHover();

  wxColour link_colour_;
  wxColour visited_colour_;
  wxColour hover_colour_;
  bool hovering_ = false;
  bool visited_ = false;
  bool underlined_ = true;
  bool fit_to_text_ = true;
  wxString target_;
  wxCursor hand_cursor_;
};
