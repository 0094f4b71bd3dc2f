/*
 * Checks which link targets are completed, refused, questioned or opened, first through the plain
 * policy functions and then through a MainView. The fixture swaps the launcher for one that
 * records each URI and the beeper for a counter, so a test can tell a launch from a refusal.
 * Messages, forms and confirmations collect in shell, and a test plays the user by calling the
 * callbacks stored there. Those lists grow until a test clears them, so the indexes used below
 * depend on the order of the calls.
 */
#include "app/core_hooks.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/link_policy.hpp"

namespace wren {
namespace {

TEST(LinkPolicy, WebAddressesAreCompletedOrRefused) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"example.com", u"https://example.com"},
      {u"  http://example.com/a b  ", u"http://example.com/a b"},  // a space after the host is fine
      {u"mailto:someone@example.com", u"mailto:someone@example.com"},
      {u"mailto:", u""},
      {u"   ", u""},
      {u"exa mple.com", u""},
      {u"https://", u""},
      {u"https:///path", u""},
      {u"ftp://host?x", u"ftp://host?x"},
  };
  for (const auto& [typed, expected] : cases)
    EXPECT_EQ(normalize_web_address(typed), expected) << to_utf8(typed);
}

TEST(LinkPolicy, FilesProgramsAndSystemPlacesStayClosed) {
  const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
      {u"www.example.com", u"http://www.example.com"},
      {u"WWW.example.com", std::nullopt},  // no colon: no scheme
      {u"C:\\Windows\\notepad.exe", std::nullopt},
      {u"notes/readme.txt", std::nullopt},
      {u"FiLe:///etc/passwd", std::nullopt},
      {u"SHELL:startup", std::nullopt},
      {u"Ms-Settings:privacy", std::nullopt},
      {u"mailto:a@b.example?subject=$(rm -rf ~);`x`|y", u"mailto:a@b.example?subject=$(rm -rf ~);`x`|y"},
      {u"https://example.com", u"https://example.com"},
      {u"zoommtg://join", u"zoommtg://join"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(external_link(target), expected) << to_utf8(target);
}

class MainViewLinks : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    // Both hooks capture this, so TearDown has to replace them with empty ones; otherwise they
    // would outlive the fixture they point into.
    foundation_testing::set_launcher([this](const ExternalLaunch& launch) {
      launched.push_back(to_utf16(launch.uri));
      return true;
    });
    mainview_testing::set_beeper([this] { ++beeps; });
  }
  void TearDown() override {
    foundation_testing::set_launcher({});
    mainview_testing::set_beeper({});
    MainViewNotes::TearDown();
  }
  // Plays the user closing the one open form with the given fields. The callback is copied out and
  // the list emptied before the call, so a form opened from inside it is again the only entry for
  // the next answer. A failing ASSERT leaves this helper only, not the test that called it.
  void answer(DialogResult result, std::u16string title, std::u16string url) {
    ASSERT_EQ(shell.form_done.size(), 1u);
    DialogValues values;
    values.fields.push_back(DialogField::text("title", u"", std::move(title)));
    values.fields.push_back(DialogField::text("url", u"", std::move(url)));
    auto done = shell.form_done.back();
    shell.form_done.clear();
    done(result, values);
  }
  std::vector<std::u16string> launched;
  int beeps = 0;
};

TEST_F(MainViewLinks, OpeningRefusesLocalTargetsAndHandsTheRestOver) {
  auto view = loaded_view();
  // Two calls but one message below: the empty link is dropped without a word, and only the file
  // link is explained.
  view->open_link(u"");
  view->open_link(u"file:///etc/passwd");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Open Link");
  EXPECT_EQ(shell.messages[0].text, u"Wrenfolio does not open links to files or programs on this PC.");
  view->open_link(u"www.example.com");
  view->open_link(u"mailto:a@b.example");
  EXPECT_EQ(launched, (std::vector<std::u16string>{u"http://www.example.com", u"mailto:a@b.example"}));

  view->open_link(u"wrenfolio://note?id=nothing-here");
  // Whether the note exists is known only after the store has been asked, so the message is
  // expected once the store has settled.
  settle_store();
  settle_store();
  ASSERT_EQ(shell.messages.size(), 2u);
  EXPECT_EQ(shell.messages[1].text, u"No note matches this wrenfolio:// link.");
}

TEST_F(MainViewLinks, OtherSchemesAskFirstAndCancelRunsNothing) {
  auto view = loaded_view();
  for (const std::u16string link :
       {u"ms-word:ofe|u|https://example.com/d.docx", u"mailto:a@b.example?attach=/etc/passwd",
        u"madeup:x\u202Emoc.elpmaxe//:sptth"}) {
    SCOPED_TRACE(to_utf8(link));
    launched.clear();
    shell.confirm_done.clear();
    shell.confirm_details.clear();
    shell.forms.clear();
    view->open_link(link);
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(shell.confirm_done.size(), 1u);
    EXPECT_EQ(shell.forms.back().text, u"Open this link with another application?");
    // The scheme keeps its colon: in "ms-word:ofe|u|..." the colon is at 7, so the first 8
    // characters, "ms-word:", must stand in quotes in the details.
    const std::u16string scheme = link.substr(0, link.find(u':') + 1);
    EXPECT_NE(shell.confirm_details[0].find(u"“" + scheme + u"”"), std::u16string::npos)
        << to_utf8(shell.confirm_details[0]);
    EXPECT_TRUE(shell.confirm_details[0].ends_with(u"\n\n" + link_as_shown(link)));
    shell.confirm_done[0](false);
    EXPECT_TRUE(launched.empty());
    view->open_link(link);
    ASSERT_EQ(shell.confirm_done.size(), 2u);
    shell.confirm_done[1](true);
    // The launcher gets the raw link, not the form that link_as_shown made for reading.
    EXPECT_EQ(launched, std::vector<std::u16string>{link});
  }
  // The sheet's "Open" button asks the same question.
  const std::string id = create_note("hello\n");
  open(*view, id);
  view->set_focus(MainView::focus_editor);
  view->edit_link();
  // Confirmations are logged in shell.forms but not in form_specs, so the link sheet is the only
  // spec even after the six questions of the loop.
  ASSERT_EQ(shell.form_specs.size(), 1u);
  DialogValues values;
  values.fields.push_back(DialogField::text("url", u"", u"smb://host/share"));
  launched.clear();
  shell.form_specs[0].on_change(values, "open");
  EXPECT_TRUE(launched.empty());
  // Two questions are left from the last round of the loop, and this is the third.
  EXPECT_EQ(shell.confirm_done.size(), 3u);
  // And a web address its title does not show asks as a click on the link does.
  DialogValues spoofed;
  spoofed.fields.push_back(DialogField::text("title", u"", u"https://bank.example"));
  // Typed without a scheme, the address is completed to https before it is compared and shown, as
  // the details below prove.
  spoofed.fields.push_back(DialogField::text("url", u"", u"evil.test/login"));
  shell.form_specs[0].on_change(spoofed, "open");
  EXPECT_TRUE(launched.empty());
  ASSERT_EQ(shell.confirm_done.size(), 4u);
  EXPECT_EQ(shell.forms.back().text, u"This link opens a different address from the one its text shows:");
  // U+2066 and U+2069 isolate the quoted text, so direction marks in it cannot reorder the
  // sentence around it.
  EXPECT_EQ(shell.confirm_details.back(), link_as_shown(u"https://evil.test/login") +
                                              u"\n\nIts text shows \u2066https://bank.example\u2069.");
  shell.confirm_done[3](false);
  EXPECT_TRUE(launched.empty());
  // A refusal is not remembered: the same link asks again, and only the accepted question launches
  // it.
  shell.form_specs[0].on_change(spoofed, "open");
  ASSERT_EQ(shell.confirm_done.size(), 5u);
  shell.confirm_done[4](true);
  EXPECT_EQ(launched, std::vector<std::u16string>{u"https://evil.test/login"});
}

TEST_F(MainViewLinks, TheSheetLinksTheCaretAndRemovesTheLinkKeepingItsText) {
  const std::string id = create_note("hello\n");
  auto view = loaded_view();
  open(*view, id);
  view->set_focus(MainView::focus_editor);
  view->edit_link();
  ASSERT_EQ(shell.forms.size(), 1u);
  EXPECT_EQ(shell.forms[0].caption, u"Link");
  // With no title given, the typed address becomes the link's text, while its target gets the
  // completed form.
  answer(DialogResult::ok, u"", u"example.com");
  const std::u16string linked = md(*view->shown_slot()->editor);
  EXPECT_NE(linked.find(u"[example.com](https://example.com)"), std::u16string::npos) << to_utf8(linked);

  // The caret sits on the new link: "Remove Link" with an empty title keeps its old text.
  view->edit_link();
  ASSERT_EQ(shell.forms.size(), 2u);
  // The result "other" stands for the "Remove Link" button. A title of blanks counts as empty, so
  // the old text survives.
  answer(DialogResult::other, u"  ", u"");
  const std::u16string plain = md(*view->shown_slot()->editor);
  EXPECT_EQ(plain.find(u"]("), std::u16string::npos) << to_utf8(plain);
  EXPECT_NE(plain.find(u"example.com"), std::u16string::npos) << to_utf8(plain);
}

TEST_F(MainViewLinks, TheSheetsOpenButtonRefusesOnlyWhatIsNoWebAddress) {
  const std::string id = create_note("hello\n");
  auto view = loaded_view();
  open(*view, id);
  view->set_focus(MainView::focus_editor);
  view->edit_link();
  ASSERT_EQ(shell.form_specs.size(), 1u);
  const auto on_change = shell.form_specs[0].on_change;
  ASSERT_TRUE(on_change);
  struct Case {
    std::u16string url;
    std::u16string launched;  // empty: a beep
  };
  const Case cases[] = {
      {u"example.com", u"https://example.com"}, {u"mailto:a@b.example", u"mailto:a@b.example"},
      {u"file:///etc/passwd", u""},             {u"FILE://host/x", u""},
      {u"", u""},                               {u"exa mple.com", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.url));
    launched.clear();
    beeps = 0;
    DialogValues values;
    values.fields.push_back(DialogField::text("url", u"", c.url));
    // The second argument names the control that was used; "open" is the button. Here a file link
    // is answered by a beep, where open_link would show a message.
    on_change(values, "open");
    EXPECT_EQ(launched, c.launched.empty() ? std::vector<std::u16string>{}
                                           : std::vector<std::u16string>{c.launched});
    EXPECT_EQ(beeps, c.launched.empty() ? 1 : 0);
  }
  DialogValues typed;
  typed.fields.push_back(DialogField::text("url", u"", u"example.com"));
  launched.clear();
  on_change(typed, "url");  // typing in a field opens nothing
  EXPECT_TRUE(launched.empty());
}

TEST_F(MainViewLinks, ANoteLinkInAWindowOfItsOwnShowsTheNoteInTheMainWindow) {
  const std::string first = create_note("first\n");
  const std::string target = create_note("target\n");
  auto main_view = std::make_unique<MainView>(2);
  main_view->set_size(1100, 600, 1);
  wait_for_list(*main_view);
  auto own = std::make_unique<MainView>(1);
  own->set_size(800, 600, 1);
  CoreHooks hooks;
  hooks.main_window = [] { return 2; };
  hooks.window_view = [&](int window) { return window == 2 ? main_view.get() : own.get(); };
  app_internal::set_core_hooks(&hooks);
  // Declared after hooks and the views, so it is destroyed before them, also when an ASSERT
  // returns early. The global pointer to the local hooks is thus cleared while they still exist.
  struct Unhook {
    ~Unhook() { app_internal::set_core_hooks(nullptr); }
  } unhook;

  own->open_link(u"wrenfolio://note?id=" + to_utf16(target));
  ASSERT_TRUE(testing::loop_until([&] { return main_view->selected_ids == std::vector<std::string>{target}; }));
  EXPECT_EQ(shell.count("activate"), 1);
  // The 2 is the main window's number from the hooks, although the link was opened in window 1.
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "activate 2"), shell.calls.end());
  (void)first;
}

// A link whose text shows one site and goes to another tells where it goes on hover and asks
// before it opens, naming the real target; a link longer than a program may be given says so.
TEST_F(MainViewLinks, ALinkShowsWhereItGoesAndAsksWhenItsTextSaysOtherwise) {
  const std::u16string spoof = u"https://evil.example.net/steal";
  const std::string id = create_note(
      "see [https://bank.example.com/login](" + to_utf8(spoof) +
      ") and [the bank](https://bank.example.com/login)\n\n"
      "[https://bank.example](https://evil.example.net/a)[.com/login](https://evil.example.net/a) "
      "[https://bank.**example.org**](https://evil.example.net/b) "
      "[https://bank.example](https://bank.example/)[/login](https://evil.test/login)\n");
  auto view = loaded_view();
  open(*view, id);
  editor::Editor& ed = *view->shown_slot()->editor;
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  // Turns an offset in the plain text into a point in the view: the editor's origin plus the
  // caret's place, two units to the right to land on the character behind it, at half its height.
  const auto point_at = [&](std::int32_t offset) {
    const editor::Rect r = ed.caret_rect(offset);
    return std::pair<double, double>{ox + r.x + 2, oy + r.y + r.height / 2};
  };
  // "see " takes offsets 0 to 3, so 8 lies inside the link's "https" and 1 lies in plain text,
  // which has no tooltip.
  const auto [lx, ly] = point_at(8);
  EXPECT_EQ(view->tooltip_at(lx, ly), link_as_shown(spoof));
  const auto [px, py] = point_at(1);
  EXPECT_EQ(view->tooltip_at(px, py), u"");

  const auto click = [&](double x, double y) {
    CanvasPointer p;
    p.x = x;
    p.y = y;
    view->pointer_down(p);
    view->pointer_up(p);
  };
  click(lx, ly);
  EXPECT_TRUE(launched.empty());
  ASSERT_EQ(shell.confirm_done.size(), 1u);
  EXPECT_EQ(shell.forms.back().caption, u"Open Link");
  EXPECT_EQ(shell.forms.back().text, u"This link opens a different address from the one its text shows:");
  // The question names only scheme and host of the shown address; the "/login" of the link's text
  // is left out.
  EXPECT_EQ(shell.confirm_details[0],
            link_as_shown(spoof) + u"\n\nIts text shows \u2066https://bank.example.com\u2069.");
  shell.confirm_done[0](false);
  EXPECT_TRUE(launched.empty());
  click(lx, ly);
  ASSERT_EQ(shell.confirm_done.size(), 2u);
  shell.confirm_done[1](true);
  EXPECT_EQ(launched, std::vector<std::u16string>{spoof});

  // The right half of a link split in two, by formatting or into two links with one target
  // or two, is judged with its left half.
  const std::u16string text = ed.plain_text();
  for (const std::u16string half : {u".com/login", u"example.org", u"/login"}) {
    SCOPED_TRACE(to_utf8(half));
    // ".com/login" and "/login" also occur in the first link, so the last match is taken. Three
    // characters further on, the click lands well inside the right half.
    const auto [hx, hy] = point_at(static_cast<std::int32_t>(text.rfind(half)) + 3);
    const std::size_t asked = shell.confirm_done.size();
    click(hx, hy);
    ASSERT_EQ(shell.confirm_done.size(), asked + 1);
    EXPECT_EQ(shell.forms.back().text, u"This link opens a different address from the one its text shows:");
    shell.confirm_done.back()(false);
  }
  EXPECT_EQ(launched, std::vector<std::u16string>{spoof});

  // Text that promises no address opens as before.
  launched.clear();
  const std::u16string plain = ed.plain_text();
  const auto [bx, by] = point_at(static_cast<std::int32_t>(plain.find(u"the bank")) + 2);
  const std::size_t asked = shell.confirm_done.size();
  click(bx, by);
  EXPECT_EQ(shell.confirm_done.size(), asked);
  EXPECT_EQ(launched, std::vector<std::u16string>{u"https://bank.example.com/login"});

  // One byte past what a program may be given is refused with the reason, asked or not.
  launched.clear();
  const std::u16string head = u"mailto:a@b.example?body=";
  // Filled up to exactly the limit. The text is ASCII, so its UTF-16 length equals its length in
  // bytes.
  const std::u16string longest = head + std::u16string(kLongestHandedLink - head.size(), u'x');
  view->open_link(longest + u"x");
  ASSERT_FALSE(shell.messages.empty());
  EXPECT_EQ(shell.messages.back().caption, u"Open Link");
  EXPECT_EQ(shell.messages.back().text,
            u"This link is too long to open: the system hands at most 128 KB to another application.");
  view->open_link(u"mailto:a@b.example?body=" + std::u16string(1 << 20, u'x'));
  EXPECT_TRUE(launched.empty());
  // The limit itself is still allowed, and the link arrives whole.
  view->open_link(longest);
  EXPECT_EQ(launched, std::vector<std::u16string>{longest});
}

}  // namespace
}  // namespace wren
