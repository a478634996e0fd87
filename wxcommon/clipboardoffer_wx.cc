// The clipboard's offer, kept from the owner-change notices of GTK's
// clipboard: each notice asks the new owner for its targets without
// waiting, and the answer replaces the offer.
#include "wxcommon/clipboardoffer_wx.h"

#include <gtk/gtk.h>

namespace {

struct OfferWatch {
  GtkClipboard* clipboard = nullptr;
  ClipboardOffer offer;
};

void OnTargets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
  auto* watch = static_cast<OfferWatch*>(data);
  // No owner, or one that did not answer: nothing is offered.
  watch->offer.text = atoms && gtk_targets_include_text(atoms, count);
  watch->offer.files = atoms && gtk_targets_include_uri(atoms, count);
}

void OnOwnerChange(GtkClipboard* clipboard, GdkEvent*, gpointer data) {
  gtk_clipboard_request_targets(clipboard, OnTargets, data);
}

// Lives as long as the program: GTK keeps calling it.
OfferWatch* Watch() {
  static OfferWatch* watch = [] {
    auto* w = new OfferWatch;
    w->clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    g_signal_connect(w->clipboard, "owner-change", G_CALLBACK(OnOwnerChange), w);
    gtk_clipboard_request_targets(w->clipboard, OnTargets, w);
    return w;
  }();
  return watch;
}

}  // namespace

ClipboardOffer CurrentClipboardOffer() { return Watch()->offer; }
