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

TEST(LinkPolicy, OnlyWebMailAndNoteLinksOpenWithoutAQuestion) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"http://example.com", true},
      {u"HTTPS://example.com/a?attach=x", true},
      {u"wrenfolio://note?id=1", true},
      {u"mailto:a@b.example?subject=hi&body=attachment%20below", true},
      {u"MailTo:a@b.example?attach=/home/u/.ssh/id_rsa", false},
      {u"mailto:a@b.example?subject=x&Attachment=%2Fetc%2Fshadow", false},
      // Keys are judged decoded, and only those of a message open unasked.
      {u"mailto:a@b.example?%61ttach=/etc/passwd", false},
      {u"mailto:a@b.example?subject=x&%41TTACH%4dENT=/etc/passwd", false},
      {u"mailto:a@b.example?%2561ttach=/etc/passwd", false},
      {u"mailto:a@b.example?attach%=x", false},
      {u"mailto:a@b.example?X-Mailer=1", false},
      {u"mailto:a@b.example?in-reply-to=%3Cid%3E", false},
      {u"mailto:a@b.example?=x", false},
      {u"mailto:?To=a@b.example&CC=c@d.example&bcc=e@f.example&%73ubject=hi&Body=x&&", true},
      {u"mailto:a@b.example?", true},
      {u"mailto:a@b.example", true},
      {u"ms-word:ofe|u|https://example.com/d.docx", false},
      {u"vnd.libreoffice.command:.uno:Open", false},
      {u"smb://host/share", false},
      {u"apt:sl", false},
      {u"data:text/html,<script>x</script>", false},
      {u"javascript:alert(1)", false},
      {u"httpx://example.com", false},
  };
  for (const auto& [link, direct] : cases) EXPECT_EQ(opens_without_asking(link), direct) << to_utf8(link);
}

TEST(LinkPolicy, TheQuestionShowsTheWholeHostFirstAndCutsOnlyThePath) {
  const std::u16string long_link = u"https://example.com/" + std::u16string(230, u'w');
  const std::u16string cut_in_pair = std::u16string(199, u'a') + u"\U0001F600" + u"b";
  const std::u16string padded_host = u"bank.example" + std::u16string(300, u'-') + u".evil.test";
  const std::u16string login = std::u16string(300, u'a');
  const auto shown = [](std::u16string_view host, std::u16string_view address) {
    return u"\u2066" + std::u16string(host) + u"\u2069\n\u2066" + std::u16string(address) + u"\u2069";
  };
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"https://example.com", shown(u"example.com", u"https://example.com")},
      {u"https://User@EXAMPLE.com:8443/a?b#c",
       shown(u"example.com", u"https://User@example.com:8443/a?b#c")},
      // An override that would show "madeup:x" as a web address is written out.
      {u"madeup:x\u202Emoc.elpmaxe//:sptth", u"\u2066madeup:x<U+202E>moc.elpmaxe//:sptth\u2069"},
      {u"a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u2066i\u2067j\u2068k\u2069",
       u"\u2066a<U+061C>b<U+200E>c<U+200F>d<U+202A>e<U+202B>f<U+202C>g<U+202D>h<U+2066>i<U+2067>j"
       u"<U+2068>k<U+2069>\u2069"},
      {u"mailto:\u05D0@b.example", u"\u2066mailto:\u05D0@b.example\u2069"},
      {long_link, shown(u"example.com", long_link.substr(0, 200) + u"…")},
      {cut_in_pair, u"\u2066" + std::u16string(199, u'a') + u"…\u2069"},
      // The host is never cut, however long; a long login part gives way to it.
      {u"https://" + padded_host + u"/login", shown(padded_host, u"https://" + padded_host + u"…")},
      {u"https://" + login + u"@evil.test/x",
       shown(u"evil.test", u"https://" + login.substr(0, 40) + u"…@evil.test/x")},
      // A name that mixes scripts shows as the browser goes to it, its letters beside it; a
      // name in one script shows as it reads.
      {u"https://b\u0430nk.example/login",
       shown(u"xn--bnk-6cd.example (b\u0430nk.example)", u"https://xn--bnk-6cd.example/login")},
      {u"https://xn--bnk-6cd.example/", shown(u"xn--bnk-6cd.example (b\u0430nk.example)",
                                             u"https://xn--bnk-6cd.example/")},
      {u"https://B\u00FCcher.example/", shown(u"b\u00FCcher.example", u"https://b\u00FCcher.example/")},
      // A host in escapes or a number's other forms shows as the browser reads it.
      {u"https://%65vil.test/x", shown(u"evil.test", u"https://evil.test/x")},
      {u"http://0x7f.1:8080/", shown(u"127.0.0.1", u"http://127.0.0.1:8080/")},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(link_as_shown(link), expected) << to_utf8(link);
}

TEST(LinkPolicy, AskFirstWhenTheTextShowsAnotherSite) {
  struct Case {
    std::u16string shown, target;
    bool asks;
  } cases[] = {
      {u"https://bank.example.com/login", u"https://evil.example.net/steal", true},
      {u"www.bank.example.com", u"https://evil.example.net", true},
      {u"HTTP://Bank.Example.com", u"https://bank.example.com.@evil.example.net/", true},
      {u"https://bank.example.com", u"mailto:a@bank.example.com", true},
      // Invisible, format and look-alike characters before the address hide nothing.
      {u"\u200Bhttps://bank.example", u"https://evil.test/login", true},
      {u"\uFEFFhttps://bank.example", u"https://evil.test/login", true},
      {u"\u2060https://bank.example", u"https://evil.test/login", true},
      {u"\u2066https://bank.example\u2069", u"https://evil.test/login", true},
      {u"\u04BBttps://bank.example", u"https://evil.test/login", true},
      {u"https://bank\u200B.example", u"https://evil.test/login", true},
      {u"\u00ADhttps://ba\u200Cn\u180Ek\u200D.example\uFE0F\U000E0041", u"https://evil.test/", true},
      {u"\u061C\u202Ahttps://bank.example\u202C\U000E0001", u"https://evil.test/", true},
      // Full-width, superscript and other compatibility letters read as the plain ones.
      {u"\uFF48\uFF54\uFF54\uFF50\uFF53://bank.example", u"https://evil.test/", true},
      {u"\uFF42\uFF41\uFF4E\uFF4B\uFF0E\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45", u"https://evil.test/", true},
      {u"\u1D34\u1D40\u1D40\u1D3E\u02E2://bank.example", u"https://evil.test/", true},
      {u"bank\u2024example", u"https://evil.test/", true},
      // A login part that reads as a host is the host the reader sees.
      {u"https://bank.example@evil.test/", u"https://evil.test/", true},
      {u"https://bank.example:pin@evil.test/", u"https://evil.test/", true},
      // Slashes as a browser takes them, and an address in brackets.
      {u"https:\\\\bank.example", u"https://evil.test/", true},
      {u"https:/bank.example", u"https://evil.test/", true},
      {u"https:bank.example", u"https://evil.test/", true},
      {u"//bank.example", u"https://evil.test/", true},
      {u"<https://bank.example>", u"https://evil.test/", true},
      {u"(bank.example)", u"https://evil.test/", true},
      // A host without a scheme is an address too.
      {u"bank.example", u"https://evil.test/login", true},
      {u"Bank.Example/login", u"https://evil.test/login", true},
      {u"bank.example.com", u"https://evil.example.net", true},
      // Said secure, going plain.
      {u"https://bank.example", u"http://bank.example", true},
      {u"HTTPS://bank.example/pay", u"http://bank.example/pay", true},
      {u"https://example.com:1/x", u"http://www.example.com", true},
      // A look-alike target, however it is written, is another site.
      {u"https://bank.example", u"https://b\u0430nk.example", true},
      {u"https://bank.example", u"https://xn--bnk-6cd.example/", true},
      {u"https://b\u0430nk.example", u"https://b\u0430nk.example", true},
      {u"https://bucher.example", u"https://b\u00FCcher.example", true},
      // The same site, however written.
      {u"https://bank.example.com/login", u"https://BANK.example.com./other?x", false},
      {u" www.example.com ", u"https://user:pw@example.com:8443/a", false},
      {u"http://example.com:1/x", u"https://www.example.com", false},
      {u"http://bank.example", u"https://bank.example", false},
      {u"b\u0430nk.example", u"https://bank.example", false},
      {u"https://b\u200Bank.example", u"https://bank.example/", false},
      {u"https://b\u00FCcher.example", u"https://xn--bcher-kva.example/", false},
      {u"bank.example", u"http://bank.example", false},
      {u"https://\uFF42\uFF41\uFF4E\uFF4B.example", u"https://bank.example/", false},
      {u"https://bank\u3002example.", u"https://Bank.Example/", false},
      {u"https://user@bank.example", u"https://bank.example/", false},
      {u"<https://bank.example>", u"https://bank.example/", false},
      // A host written with escapes or as a number is the one a browser goes to.
      {u"https://bank.example", u"https://%62ank.example/", false},
      {u"https://%62ank.example", u"https://%62ank.example/", false},
      {u"https://bank.example", u"https://%65vil.test/", true},
      {u"http://127.0.0.1/", u"http://0x7f.1/", false},
      {u"http://127.0.0.1/", u"http://2130706433/", false},
      {u"http://127.0.0.1/", u"http://0177.0.0.1/", false},
      {u"http://0x7f.1/", u"http://10.0.0.1/", true},
      // Text that is no web address promises nothing.
      {u"my bank", u"https://evil.example.net", false},
      {u"e.g.", u"https://evil.example.net", false},
      {u"version 1.2", u"https://evil.example.net", false},
      {u"192.168.0.1", u"https://evil.example.net", false},
      {u"", u"https://evil.example.net", false},
      {u"our site", u"https://evil.example.net", false},
      {u"https://example.com", u"https://example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shows_another_host(c.shown, c.target), c.asks) << to_utf8(c.shown) << " -> " << to_utf8(c.target);
}

class MainViewLinks : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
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
  view->open_link(u"");
  view->open_link(u"file:///etc/passwd");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Open Link");
  EXPECT_EQ(shell.messages[0].text, u"Wrenfolio does not open links to files or programs on this PC.");
  view->open_link(u"www.example.com");
  view->open_link(u"mailto:a@b.example");
  EXPECT_EQ(launched, (std::vector<std::u16string>{u"http://www.example.com", u"mailto:a@b.example"}));

  view->open_link(u"wrenfolio://note?id=nothing-here");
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
    const std::u16string scheme = link.substr(0, link.find(u':') + 1);
    EXPECT_NE(shell.confirm_details[0].find(u"“" + scheme + u"”"), std::u16string::npos)
        << to_utf8(shell.confirm_details[0]);
    EXPECT_TRUE(shell.confirm_details[0].ends_with(u"\n\n" + link_as_shown(link)));
    shell.confirm_done[0](false);
    EXPECT_TRUE(launched.empty());
    view->open_link(link);
    ASSERT_EQ(shell.confirm_done.size(), 2u);
    shell.confirm_done[1](true);
    EXPECT_EQ(launched, std::vector<std::u16string>{link});
  }
  // The sheet's "Open" button asks the same question.
  const std::string id = create_note("hello\n");
  open(*view, id);
  view->set_focus(MainView::focus_editor);
  view->edit_link();
  ASSERT_EQ(shell.form_specs.size(), 1u);
  DialogValues values;
  values.fields.push_back(DialogField::text("url", u"", u"smb://host/share"));
  launched.clear();
  shell.form_specs[0].on_change(values, "open");
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(shell.confirm_done.size(), 3u);
  // And a web address its title does not show asks as a click on the link does.
  DialogValues spoofed;
  spoofed.fields.push_back(DialogField::text("title", u"", u"https://bank.example"));
  spoofed.fields.push_back(DialogField::text("url", u"", u"evil.test/login"));
  shell.form_specs[0].on_change(spoofed, "open");
  EXPECT_TRUE(launched.empty());
  ASSERT_EQ(shell.confirm_done.size(), 4u);
  EXPECT_EQ(shell.forms.back().text, u"This link opens a different address from the one its text shows:");
  EXPECT_EQ(shell.confirm_details.back(), link_as_shown(u"https://evil.test/login"));
  shell.confirm_done[3](false);
  EXPECT_TRUE(launched.empty());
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
  answer(DialogResult::ok, u"", u"example.com");
  const std::u16string linked = md(*view->shown_slot()->editor);
  EXPECT_NE(linked.find(u"[example.com](https://example.com)"), std::u16string::npos) << to_utf8(linked);

  // The caret sits on the new link: "Remove Link" with an empty title keeps its old text.
  view->edit_link();
  ASSERT_EQ(shell.forms.size(), 2u);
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
  struct Unhook {
    ~Unhook() { app_internal::set_core_hooks(nullptr); }
  } unhook;

  own->open_link(u"wrenfolio://note?id=" + to_utf16(target));
  ASSERT_TRUE(testing::loop_until([&] { return main_view->selected_ids == std::vector<std::string>{target}; }));
  EXPECT_EQ(shell.count("activate"), 1);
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
      "[https://bank.**example.org**](https://evil.example.net/b)\n");
  auto view = loaded_view();
  open(*view, id);
  editor::Editor& ed = *view->shown_slot()->editor;
  double ox = 0, oy = 0;
  view->editor_origin(ox, oy);
  const auto point_at = [&](std::int32_t offset) {
    const editor::Rect r = ed.caret_rect(offset);
    return std::pair<double, double>{ox + r.x + 2, oy + r.y + r.height / 2};
  };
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
  EXPECT_EQ(shell.confirm_details[0], link_as_shown(spoof));
  shell.confirm_done[0](false);
  EXPECT_TRUE(launched.empty());
  click(lx, ly);
  ASSERT_EQ(shell.confirm_done.size(), 2u);
  shell.confirm_done[1](true);
  EXPECT_EQ(launched, std::vector<std::u16string>{spoof});

  // The right half of a link split in two, by formatting or into two links with one target,
  // is judged with its left half.
  const std::u16string text = ed.plain_text();
  for (const std::u16string half : {u".com/login", u"example.org"}) {
    SCOPED_TRACE(to_utf8(half));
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
  const std::u16string longest = head + std::u16string(kLongestHandedLink - head.size(), u'x');
  view->open_link(longest + u"x");
  ASSERT_FALSE(shell.messages.empty());
  EXPECT_EQ(shell.messages.back().caption, u"Open Link");
  EXPECT_EQ(shell.messages.back().text,
            u"This link is too long to open: the system hands at most 128 KB to another application.");
  view->open_link(u"mailto:a@b.example?body=" + std::u16string(1 << 20, u'x'));
  EXPECT_TRUE(launched.empty());
  view->open_link(longest);
  EXPECT_EQ(launched, std::vector<std::u16string>{longest});
}

}  // namespace
}  // namespace wren
