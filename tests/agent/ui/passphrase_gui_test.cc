// The agent's passphrase dialogs under X: what each shows and hands back,
// when OK is enabled, Enter in the unlock prompt's empty entry, the question
// about an empty new passphrase, entries emptied however a dialog ends, and
// a full modal stack refusing the prompt.
#include <gtest/gtest.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/passphrase_wx.h"
#include "tests/agent/ui/dlg_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"

namespace {

using dlgtest::OkEnabled;
using dlgtest::Press;
using dlgtest::Script;
using dlgtest::Type;
using dlgtest::Value;

// Fixture for the modal prompts. A test builds its Script before it starts a prompt, because the
// prompt call does not return until the dialog has ended. Script steps return false while what
// they wait for has not happened yet, and true once they have done their part.
class PassphraseDialogs : public dlgtest::DialogSuite {
 protected:
  // True once the dialog is the active window with the focus on `id`.
  static bool ActiveWithFocusOn(wxDialog* dialog, int id) {
    // FindFocus gives null when no window of the program has the focus, so that is tested before
    // GetId. The dialogs share entry ids, so the top-level parent is compared too: the id alone
    // could belong to another dialog.
    wxWindow* focus = wxWindow::FindFocus();
    return dialog->IsActive() && focus && focus->GetId() == id &&
           wxGetTopLevelParent(focus) == dialog;
  }
};

// A missing window and one of another class both come out of wxDynamicCast as null. The
// placeholder then fails the caller's comparison with a readable message instead of crashing the
// test.
wxString StaticText(wxWindow* dialog, int id) {
  auto* text = wxDynamicCast(dialog->FindWindow(id), wxStaticText);
  return text ? text->GetLabelText() : wxString("<no text>");
}

TEST_F(PassphraseDialogs, EachPromptShowsItsInputsAndHandsBackWhatWasTyped) {
  {
    // Starts non-empty so that the final comparison also shows the prompt replaces the old
    // contents and does not append to them.
    std::string passphrase = "stale";
    Script script({[](CAgentDialog* d) {
      // Leaves the step undone until the window is active, so the checks and the picture see a
      // dialog that is really up.
      if (!d->IsActive()) return false;
      EXPECT_EQ(d->GetTitle(), "Kelvarin SSH Authentication Agent");
      EXPECT_EQ(StaticText(d, kIdUnlockReason), "Request to unlock the Agent");
      auto* picture = wxDynamicCast(d->FindWindow(wxID_STATIC), wxStaticBitmap);
      EXPECT_TRUE(picture && picture->GetBitmap().IsOk()) << "no picture of the locked agent";
      // C3 A9 is e-acute in UTF-8. The same bytes are expected back below, so the text has to
      // survive the way through the toolkit's strings unchanged.
      Type(d, kIdPassphraseEdit, "s\xC3\xA9same");
      kvtest::SaveScreenshot("unlock-207");
      Press(d, wxID_OK);
      return true;
    }});
    EXPECT_TRUE(RunUnlockPrompt(commands(), nullptr, "Request to unlock the Agent", &passphrase));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(passphrase, "s\xC3\xA9same");
  }
  {
    std::string passphrase;
    const std::string explanation = "Please choose a passphrase to protect this keypair.";
    Script script({[&](CAgentDialog* d) {
      EXPECT_EQ(StaticText(d, kIdNewPassphraseExplanation), explanation);
      // Both entries get the same text, since OK stays disabled while they differ.
      Type(d, kIdPassphraseEdit, "new one");
      Type(d, kIdSecondPassphraseEdit, "new one");
      kvtest::SaveScreenshot("new-139");
      Press(d, wxID_OK);
      return true;
    }});
    EXPECT_TRUE(RunNewPassphrasePrompt(commands(), nullptr, explanation, false, "", &passphrase));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(passphrase, "new one");
  }
  {
    std::string old_passphrase, new_passphrase;
    // Three entries feed two results: the first is the old passphrase, the second and third are
    // the new one and its repetition.
    Script script({[](CAgentDialog* d) {
      Type(d, kIdPassphraseEdit, "old");
      Type(d, kIdSecondPassphraseEdit, "newer");
      Type(d, kIdThirdPassphraseEdit, "newer");
      kvtest::SaveScreenshot("change-140");
      Press(d, wxID_OK);
      return true;
    }});
    EXPECT_TRUE(RunChangePassphrasePrompt(commands(), nullptr, &old_passphrase, &new_passphrase));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(old_passphrase, "old");
    EXPECT_EQ(new_passphrase, "newer");
  }
  {
    std::string passphrase;
    Script script({[](CAgentDialog* d) {
      // The title is the last argument of the call below, while the key's comment sits in an entry
      // of its own that can be read but not edited.
      EXPECT_EQ(d->GetTitle(), "id_rsa_work");
      EXPECT_EQ(Value(d, kIdKeyCommentEdit), "work laptop");
      EXPECT_FALSE(wxDynamicCast(d->FindWindow(kIdKeyCommentEdit), wxTextCtrl)->IsEditable());
      Type(d, kIdKeyPassphraseEdit, "key secret");
      kvtest::SaveScreenshot("key-182");
      Press(d, wxID_OK);
      return true;
    }});
    EXPECT_TRUE(
        RunKeyPassphrasePrompt(commands(), nullptr, "work laptop", &passphrase, "id_rsa_work"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(passphrase, "key secret");
  }
  // Cancel hands nothing back.
  {
    std::string passphrase;
    // The entry is filled before Cancel, so an empty result shows that typed text was held back,
    // not that there was none.
    Script script({[](CAgentDialog* d) {
      Type(d, kIdPassphraseEdit, "typed");
      Press(d, wxID_CANCEL);
      return true;
    }});
    EXPECT_FALSE(RunUnlockPrompt(commands(), nullptr, "reason", &passphrase));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(passphrase, "");
  }
}

// One dialog and the entries typed in turn, each with the OK state it
// must give.
struct OkState {
  // Entry id to text. A map is walked in ascending id order, so that is the typing order, whatever
  // order the case is written in.
  std::map<int, std::string> typed;
  bool ok;
};
struct OkCase {
  // Shown by SCOPED_TRACE when a check fails, to tell the table's rows apart.
  const char* name;
  // A factory, so that each dialog is created only when its case's turn comes.
  std::function<std::unique_ptr<CAgentDialog>()> make;
  std::vector<int> entries;
  bool ok_at_start;
  std::vector<OkState> states;
};

// A case types all its states into one dialog, so OK has to go off again as well as on: in the
// unlock prompt "x" enables it, "" disables it and a single space enables it once more.
TEST_F(PassphraseDialogs, OkIsEnabledOnlyWhileTheEntriesMakeSense) {
  const int p1 = kIdPassphraseEdit, p2 = kIdSecondPassphraseEdit, p3 = kIdThirdPassphraseEdit;
  // The pointer keeps its own class until both fields are set, because CAgentDialog is all the
  // cases see afterwards. The fields are filled before the dialog is run.
  auto new_passphrase = [this](bool empty_allowed) {
    auto* d = new CDlgNewAgentPassphrase(nullptr, &agent_->app());
    d->empty_allowed = empty_allowed;
    d->explanation = "explanation";
    return std::unique_ptr<CAgentDialog>(d);
  };
  // The tables pin down exact comparison: "a" with "A" and "a" with "a " both leave OK disabled,
  // so neither case nor trailing spaces are ignored. Each state names every entry of its dialog,
  // so none depends on text left by the one before. Two empty new entries pass only where
  // empty_allowed is set, which is also the one case where OK is enabled from the start.
  const OkCase cases[] = {
      {"unlock 207",
       [] { return std::unique_ptr<CAgentDialog>(new CDlgUnlockAgent(nullptr)); },
       {p1},
       false,
       {{{{p1, "x"}}, true}, {{{p1, ""}}, false}, {{{p1, " "}}, true}}},
      {"key passphrase 182",
       [] { return std::unique_ptr<CAgentDialog>(new CDlgKeyPassphrase(nullptr)); },
       {kIdKeyPassphraseEdit},
       false,
       {{{{kIdKeyPassphraseEdit, "k"}}, true}, {{{kIdKeyPassphraseEdit, ""}}, false}}},
      {"change 140",
       [] { return std::unique_ptr<CAgentDialog>(new CDlgChangeAgentPassphrase(nullptr)); },
       {p1, p2, p3},
       false,
       {{{{p1, ""}, {p2, "a"}, {p3, "a"}}, false},
        {{{p1, "o"}, {p2, "a"}, {p3, "b"}}, false},
        {{{p1, "o"}, {p2, "a"}, {p3, "A"}}, false},
        {{{p1, "o"}, {p2, "a"}, {p3, "a"}}, true},
        {{{p1, "o"}, {p2, ""}, {p3, ""}}, false},
        {{{p1, "o"}, {p2, "a"}, {p3, "a "}}, false}}},
      {"new 139, empty not allowed",
       [&] { return new_passphrase(false); },
       {p1, p2},
       false,
       {{{{p1, "a"}, {p2, "a"}}, true},
        {{{p1, "a"}, {p2, "ab"}}, false},
        {{{p1, ""}, {p2, ""}}, false},
        {{{p1, "\xC3\xA9"}, {p2, "\xC3\xA9"}}, true}}},
      {"new 139, empty allowed",
       [&] { return new_passphrase(true); },
       {p1, p2},
       true,
       {{{{p1, "a"}, {p2, ""}}, false},
        {{{p1, "a"}, {p2, "a"}}, true},
        {{{p1, ""}, {p2, ""}}, true}}},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAgentDialog> dialog = c.make();
    Script script({[&](CAgentDialog* d) {
      // Confirms that the script was handed the dialog made for this case and not some other one.
      EXPECT_EQ(d, dialog.get());
      for (int id : c.entries)
        EXPECT_TRUE(d->FindWindow(id)->HasFlag(wxTE_PASSWORD)) << "entry " << id << " unmasked";
      // Has to come before any typing, as it checks the state the dialog opens with.
      EXPECT_EQ(OkEnabled(d), c.ok_at_start) << "at start";
      for (size_t i = 0; i < c.states.size(); ++i) {
        // OK is read only after the last entry of the state is filled; the half-typed combinations
        // in between are not checked.
        for (const auto& entry : c.states[i].typed) Type(d, entry.first, entry.second);
        EXPECT_EQ(OkEnabled(d), c.states[i].ok) << "state " << i;
      }
      // Ends the dialog by Cancel because some cases finish in a state where OK is disabled, such
      // as the last one of the change dialog.
      Press(d, wxID_CANCEL);
      return true;
    }});
    EXPECT_EQ(commands().RunModalDialog(*dialog), wxID_CANCEL);
    EXPECT_TRUE(script.finished());
  }
}

// Real key events drive three steps: Enter on the empty entry, then a direct OK command and the
// letter x, then Enter again. Each step waits for the effect of the previous one, since simulated
// keys arrive later than the call that sends them.
TEST_F(PassphraseDialogs, EnterInTheUnlockPromptsEmptyEntryDoesNothing) {
  wxUIActionSimulator keys;
  int enters = 0;
  std::string passphrase;
  Script script({
      [&](CAgentDialog* d) {
        // Simulated keys go to whatever window has the focus, so nothing is sent before the entry
        // has it.
        if (!ActiveWithFocusOn(d, kIdPassphraseEdit)) return false;
        // Counts the Enter keys that reach the dialog; the toolkit acts on
        // one (the default button) right after this hook has seen it.
        d->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& event) {
          if (event.GetKeyCode() == WXK_RETURN) ++enters;
          // Passes the key on to its normal handling. Without this the hook would swallow every
          // Enter and the last one could not close the dialog.
          event.Skip();
        });
        keys.Char(WXK_RETURN);
        return true;
      },
      [&](CAgentDialog* d) {
        // Typing x before the first Enter had arrived could let that Enter find a filled entry and
        // accept it.
        if (enters < 1) return false;
        // Still open after the Enter.  The OK command itself, as a toolkit
        // that hands Enter to the default button sends it, is ignored too.
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(d->FindWindow(wxID_OK));
        // ProcessEvent runs the handlers at once and does not go through a mouse or key press, so
        // the command reaches the dialog although the button is disabled.
        d->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
        keys.Char('x');
        return true;
      },
      [&](CAgentDialog* d) {
        // Waits for the letter to land in the entry; an Enter that overtook it would be ignored
        // like the first.
        if (Value(d, kIdPassphraseEdit) != "x") return false;
        keys.Char(WXK_RETURN);
        return true;
      },
  });
  EXPECT_TRUE(RunUnlockPrompt(commands(), nullptr, "reason", &passphrase));
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.position();
  // One Enter ignored on the empty entry and one that accepted "x".
  EXPECT_EQ(enters, 2);
  EXPECT_EQ(passphrase, "x");
}

// The answer to the question about an empty new passphrase and what
// follows.
struct QuestionCase {
  const char* name;
  // What the recorded message box returns when the dialog asks its question.
  int answer;
  bool result;
  // Expected result, compared only when the prompt succeeds. In the "no" case it is also the text
  // typed on the second try.
  std::string passphrase;
};

TEST_F(PassphraseDialogs, AnEmptyNewPassphraseIsAcceptedOnlyAfterTheQuestion) {
  const std::string question = "Are you sure you want to export a key with an empty passphrase?";
  const QuestionCase cases[] = {
      {"yes accepts it", kAgentIdYes, true, ""},
      {"no goes back to the entries", kAgentIdNo, true, "typed after no"},
      {"cancel cancels", kAgentIdCancel, false, ""},
  };
  for (const QuestionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that the count of one box below covers this run alone.
    agent_->ui().boxes.clear();
    // One answer is enough even for "no": the second OK comes with a passphrase filled in and must
    // not ask again.
    agent_->ui().answers = {c.answer};
    // With "yes" the result has to become empty, which could not be told from an untouched string
    // if it started empty.
    std::string passphrase = "stale";
    std::vector<dlgtest::Step> steps = {
        [](CAgentDialog* d) {
          // Moves the focus off the first entry, so that finding it there after "no" shows the
          // dialog put it back. The request is repeated until the focus has arrived.
          d->FindWindow(kIdSecondPassphraseEdit)->SetFocus();
          return ActiveWithFocusOn(d, kIdSecondPassphraseEdit);
        },
        [](CAgentDialog* d) {
          Press(d, wxID_OK);
          return true;
        },
    };
    if (c.answer == kAgentIdNo) {
      // Only "no" keeps the dialog open, so only that case has a third step; with the other
      // answers it would never be reached and the script would stay unfinished.
      steps.push_back([&](CAgentDialog* d) {
        // Still open, the focus back in the new passphrase.
        if (!ActiveWithFocusOn(d, kIdPassphraseEdit)) return false;
        Type(d, kIdPassphraseEdit, c.passphrase);
        Type(d, kIdSecondPassphraseEdit, c.passphrase);
        Press(d, wxID_OK);
        return true;
      });
    }
    Script script(steps);
    EXPECT_EQ(RunNewPassphrasePrompt(commands(), nullptr, "Please choose a passphrase.", true,
                                     question, &passphrase),
              c.result);
    EXPECT_TRUE(script.finished()) << "stopped at step " << script.position();
    if (c.result) {
      EXPECT_EQ(passphrase, c.passphrase);
    }
    // Asserted, not just expected, because the next lines index the first box.
    ASSERT_EQ(agent_->ui().boxes.size(), 1u);
    EXPECT_EQ(agent_->ui().boxes[0].text, question);
    EXPECT_EQ(agent_->ui().boxes[0].flags, unsigned(kAgentBoxYesNoCancel | kAgentBoxIconQuestion));
  }
  // A passphrase that is not empty asks nothing.
  agent_->ui().boxes.clear();
  std::string passphrase;
  Script script({[](CAgentDialog* d) {
    Type(d, kIdPassphraseEdit, "p");
    Type(d, kIdSecondPassphraseEdit, "p");
    Press(d, wxID_OK);
    return true;
  }});
  EXPECT_TRUE(RunNewPassphrasePrompt(commands(), nullptr, "x", true, question, &passphrase));
  EXPECT_EQ(passphrase, "p");
  EXPECT_TRUE(agent_->ui().boxes.empty());
}

// A dialog, its entries and how it ends.
struct EndCase {
  const char* name;
  std::function<std::unique_ptr<CAgentDialog>()> make;
  std::vector<int> entries;
  // kEscape is a real key press, whereas the other two press the dialog's buttons.
  enum { kOk, kCancel, kEscape } end;
};

// The dialogs are run directly through RunModalDialog, not through the prompt functions, because
// the test has to keep the object and read its entries after the modal run is over.
TEST_F(PassphraseDialogs, EntriesAreEmptiedHoweverTheDialogEnds) {
  const int p1 = kIdPassphraseEdit, p2 = kIdSecondPassphraseEdit, p3 = kIdThirdPassphraseEdit;
  auto unlock = [] { return std::unique_ptr<CAgentDialog>(new CDlgUnlockAgent(nullptr)); };
  auto change = [] { return std::unique_ptr<CAgentDialog>(new CDlgChangeAgentPassphrase(nullptr)); };
  auto key = [] { return std::unique_ptr<CAgentDialog>(new CDlgKeyPassphrase(nullptr)); };
  auto fresh = [this] {
    return std::unique_ptr<CAgentDialog>(new CDlgNewAgentPassphrase(nullptr, &agent_->app()));
  };
  const EndCase cases[] = {
      {"unlock OK", unlock, {p1}, EndCase::kOk},
      {"unlock Cancel", unlock, {p1}, EndCase::kCancel},
      {"unlock Escape", unlock, {p1}, EndCase::kEscape},
      {"change OK", change, {p1, p2, p3}, EndCase::kOk},
      {"change Cancel", change, {p1, p2, p3}, EndCase::kCancel},
      {"new OK", fresh, {p1, p2}, EndCase::kOk},
      {"new Escape", fresh, {p1, p2}, EndCase::kEscape},
      {"key OK", key, {kIdKeyPassphraseEdit}, EndCase::kOk},
      {"key Cancel", key, {kIdKeyPassphraseEdit}, EndCase::kCancel},
  };
  wxUIActionSimulator keys;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAgentDialog> dialog = c.make();
    Script script({[&](CAgentDialog* d) {
      // The same text everywhere satisfies the rule that new passphrases match, so OK is enabled
      // in each dialog. Type replaces the contents, so a repeated step does no harm.
      for (int id : c.entries) Type(d, id, "secret words");
      if (c.end == EndCase::kOk) {
        Press(d, wxID_OK);
      } else if (c.end == EndCase::kCancel) {
        Press(d, wxID_CANCEL);
      } else {
        // The key needs an active window to go to; until then the step is tried again.
        if (!d->IsActive()) return false;
        keys.Char(WXK_ESCAPE);
      }
      return true;
    }});
    int answer = commands().RunModalDialog(*dialog);
    EXPECT_TRUE(script.finished());
    // Escape has to give the same answer as the Cancel button.
    EXPECT_EQ(answer, c.end == EndCase::kOk ? wxID_OK : wxID_CANCEL);
    for (int id : c.entries) EXPECT_EQ(Value(dialog.get(), id), "") << "entry " << id;
  }
}

// Opens nested modal levels up to the limit and runs the prompt from the innermost one. With a
// limit of 3, depths 0, 1 and 2 would each open a level and depth 3 would try the prompt.
TEST_F(PassphraseDialogs, AFullModalStackRefusesThePromptWithoutShowingIt) {
  CAgentApp& app = agent_->app();
  bool shown = false;
  // Starts at the opposite of the expected value, so the test also fails if the innermost level is
  // never reached.
  bool answered = true;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(int)> nest = [&](int depth) {
    if (depth < CAgentApp::kMaxModalDepth) {
      ASSERT_TRUE(app.RunModal([&] { nest(depth + 1); }));
      return;
    }
    // Expected never to run. If the prompt did appear, this would note it and close it, so that
    // the test fails instead of hanging.
    Script script({[&](CAgentDialog* d) {
      shown = true;
      d->EndModal(wxID_OK);
      return true;
    }});
    std::string passphrase;
    answered = RunUnlockPrompt(commands(), nullptr, "reason", &passphrase);
    // Gives a dialog that shows up late the chance to be noticed while the script still exists.
    kvtest::PumpPending(100);
  };
  nest(0);
  EXPECT_FALSE(answered);
  EXPECT_FALSE(shown);
  // Every level opened on the way down has been left again.
  EXPECT_EQ(app.ModalDepth(), 0);
}

}  // namespace
