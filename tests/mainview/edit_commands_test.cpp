/*
 * Looks commands up by id in the registry and checks when they are enabled, what reason or label
 * they give and what they do to a note. The ask helper collects a command's answers without
 * running it, and run carries it out; both need the commands registered first. Tests of the tables
 * pass no window record, while the fixture puts a real view with a focused editor behind one.
 * Pastes read from a FakeSource in place of the clipboard, and what the window would tell the user
 * is read back from the fixture's shell.
 */
#include "mainview/edit_commands.hpp"

#include <atomic>
#include <thread>
#include <utility>

#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "app/core_hooks.hpp"
#include "core/store/attachment_intake.hpp"
#include "foundation/settings.hpp"
#include "main_view_notes_fixture.hpp"

namespace wren {
namespace {

// The initialiser of a static local runs once in the process, so the commands are registered a
// single time however many tests call this. Each test gets here itself or through the fixture, and
// so can also run alone or in another order.
void register_once() {
  static const bool done = [] {
    register_save_commands();
    register_edit_commands();
    register_file_commands();
    register_format_commands();
    register_insert_commands();
    return true;
  }();
  (void)done;
}

// Commands that must be disabled both without a window record and with a record that has no view
// yet.
const char* const kViewCommands[] = {
    "undo", "redo", "cut", "copy", "paste", "delete", "paste-and-match-style", "copy-as-markdown",
    "find-and-replace", "find-next", "find-previous", "use-selection-for-find",
    "jump-to-selection", "export", "export-markdown", "share", "print"};

// The reason and label stay empty when the command has no function to fill them.
struct Answer {
  bool enabled;
  std::u16string reason;
  std::u16string label;
};

// A command without an enabled function counts as disabled. The reason is asked for whatever that
// answer was, so callers compare it where the command is disabled.
Answer ask(const char* id, AppWindow* record) {
  const AppCommand* command = find_command(id);
  EXPECT_TRUE(command) << id;
  // The ASSERT macros need a function returning void, so a missing command is reported above and
  // leaves here before the pointer is used.
  if (!command) return {};
  Answer a{command->enabled && command->enabled(record), {}, {}};
  if (command->disabled_reason) command->disabled_reason(&a.reason, record);
  if (command->label) command->label(&a.label, record);
  return a;
}

// Runs the command even if it is disabled; a test that cares asks first. A missing command ends
// this helper alone, and the test goes on.
void run(const char* id, AppWindow* record) {
  const AppCommand* command = find_command(id);
  ASSERT_TRUE(command && command->run) << id;
  command->run(record ? record->id : 1, record);
}

// A clipboard whose content is set through the public fields. It logs each question by name, so a
// test can see what a paste asked for.
class FakeSource final : public PasteSource {
 public:
  std::optional<std::string> markdown_;
  std::vector<std::u16string> files_;
  std::optional<ClipboardImage> png_;
  std::u16string text_;
  std::optional<std::string> html_;
  std::vector<std::string> asked;

  std::optional<std::string> markdown() override {
    // The comma operator logs the question first. While silent, the middle operand then counts the
    // read and yields nothing; otherwise the field is returned. The reads of text and HTML work
    // the same way, whereas the has_ questions, files, png and html_origin answer from their
    // fields even then.
    return note("markdown"), silent_ ? ++unanswered_, std::nullopt : markdown_;
  }
  bool has_files() override { return note("has_files"), !files_.empty(); }
  std::vector<std::u16string> files() override { return note("files"), files_; }
  bool has_image() override { return note("has_image"), png_.has_value(); }
  bool has_markdown() override { return note("has_markdown"), markdown_.has_value(); }
  bool has_text() override { return note("has_text"), !text_.empty(); }
  std::optional<ClipboardImage> png() override { return note("png"), png_; }
  std::u16string text() override {
    return note("text"), silent_ ? ++unanswered_, std::u16string() : text_;
  }
  std::optional<std::string> html() override {
    return note("html"), silent_ ? ++unanswered_, std::nullopt : html_;
  }
  // The address of the page the HTML was copied from; empty when the owner names none.
  std::string origin_;
  std::string html_origin() override { return note("html_origin"), origin_; }
  // An owner that has not answered: every read is counted as unanswered and finds nothing.
  bool silent_ = false;
  std::size_t unanswered_ = 0;
  // Hands over the count and sets it back to zero, so reads that one paste left unanswered are not
  // charged to the next.
  std::size_t take_unanswered() override { return std::exchange(unanswered_, 0); }

 private:
  void note(const char* question) { asked.push_back(question); }
};

TEST(EditCommandTables, EveryIdIsFoundOnceAndNoRecordMeansNoView) {
  register_once();
  for (const char* id : kViewCommands) {
    EXPECT_FALSE(ask(id, nullptr).enabled) << id;
    // A record whose view has not been made, as opposed to no record at all.
    AppWindow empty;
    EXPECT_FALSE(ask(id, &empty).enabled) << id;
  }
  EXPECT_EQ(ask("undo", nullptr).reason, u"No note is open.");
  EXPECT_EQ(ask("share", nullptr).reason, u"Select a note to share.");
  EXPECT_EQ(ask("export", nullptr).reason, u"No note is open.");
  EXPECT_EQ(ask("select-all", nullptr).reason, u"The notes are still loading.");
  EXPECT_EQ(ask("find", nullptr).reason, u"The notes are still loading.");
  EXPECT_EQ(ask("open", nullptr).reason, u"The notes are still opening.");
  EXPECT_TRUE(ask("page-setup", nullptr).enabled);
  EXPECT_EQ(ask("clear-recent", nullptr).reason, u"No recent files.");
  const char* const all[] = {"save", "create-sample-notes", "undo", "redo", "cut", "copy", "paste",
                             "delete", "select-all", "find", "paste-and-match-style",
                             "copy-as-markdown", "find-and-replace", "find-next", "find-previous",
                             "use-selection-for-find", "jump-to-selection", "open", "clear-recent",
                             "export", "export-markdown", "share", "page-setup", "print"};
  for (const char* id : all) {
    const AppCommand* command = find_command(id);
    ASSERT_TRUE(command) << id;
    EXPECT_STREQ(command->id, id);
  }
}

class EditCommands : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    register_once();
  }
  void TearDown() override {
    // The sources are locals of the tests, so the pointer must not outlive them, also when an
    // ASSERT leaves a test early.
    mainview_testing::set_paste_source(nullptr);
    MainViewNotes::TearDown();
  }
  // A window record over a view showing a note with `body`, its editor focused.
  editor::Editor& show(const std::string& body) {
    // The note is stored before the view is made, and the list has to be there before the note is
    // opened. The focus goes to the editor last, since edit commands are refused while the list
    // has it. The returned editor belongs to the view in the record: after resetting the view,
    // call this again for a new one.
    const std::string id = create_note(body);
    record.id = 1;
    record.view = make_view(1);
    record.view->set_size(1100, 600, 1);
    wait_for_list(*record.view);
    MainView::EditorSlot& slot = open(*record.view, id);
    record.view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  AppWindow record;
};

TEST_F(EditCommands, TheEditTableAnswersFromTheViewsState) {
  editor::Editor& e = show("hello world\n");
  MainView& v = *record.view;
  e.select(0, 0);
  // A row changes the state with its set function and then asks about one command. The state
  // carries over to the rows after it, so an empty set function means "as before" and the order of
  // the rows matters. For example, the selection of 0 to 5 made for "cut" is the one "copy" and
  // "delete" are asked about.
  struct Row {
    const char* state;
    std::function<void()> set;
    const char* id;
    bool enabled;
    std::u16string reason;
  };
  const Row rows[] = {
      {"caret", [] {}, "undo", false, u"There is nothing to undo."},
      {"caret", [] {}, "cut", false, u"Select some text first."},
      {"caret", [] {}, "copy", false, u"Select some text first."},
      {"caret", [] {}, "jump-to-selection", true, u""},
      {"selection", [&] { e.select(0, 5); }, "cut", true, u""},
      {"selection", [] {}, "copy", true, u""},
      {"selection", [] {}, "delete", true, u""},
      {"selection", [] {}, "copy-as-markdown", true, u""},
      {"selection", [] {}, "select-all", true, u""},
      {"locked against changes", [&] { e.set_read_only(true); }, "copy", true, u""},
      {"locked against changes", [] {}, "cut", false, u"Select some text first."},
      {"locked against changes", [] {}, "paste", false, u"The clipboard holds no text."},
      {"list focus", [&] { e.set_read_only(false); v.set_focus(MainView::focus_list); }, "cut", false,
       u"Click in the note to edit it."},
      {"list focus", [] {}, "copy", false, u"Click in the note to edit it."},
      {"list focus", [] {}, "select-all", true, u""},
      {"list focus", [] {}, "find-next", false, u"Click in the note to edit it."},
      {"search field", [&] { v.toggle_list_search(); }, "select-all", false,
       u"The search field cannot select its text yet."},
  };
  for (const Row& row : rows) {
    row.set();
    const Answer a = ask(row.id, &record);
    EXPECT_EQ(a.enabled, row.enabled) << row.state << ": " << row.id;
    // Enabled rows hold an empty reason that is not compared.
    if (!row.enabled) {
      EXPECT_EQ(a.reason, row.reason) << row.state << ": " << row.id;
    }
  }
}

TEST_F(EditCommands, APasteTakesTheFirstRenderingThatAddsSomething) {
  const std::string page =
      "<p>Hello <b>there</b></p>";
  struct Case {
    const char* name;
    std::function<void(FakeSource&)> fill;
    std::u16string markdown;
  };
  // Most cases offer a richer form beside the text. HTML that says the same as the text, apart
  // from spaces at the ends, adds nothing, so the text goes in with its spaces; HTML with the same
  // words but one of them bold does add something and wins. Files that cannot be read give way to
  // the text.
  const Case cases[] = {
      {"private Markdown", [](FakeSource& s) { s.markdown_ = "**own**"; s.text_ = u"own"; }, u"**own**\n"},
      {"files that cannot be read",
       [](FakeSource& s) { s.files_ = {u"/nonexistent/wrenfolio/x"}; s.text_ = u"x"; }, u"x\n"},
      {"PNG alone", [](FakeSource& s) { s.png_ = ClipboardImage{"png", "image/png"}; },
       u"![image.png](attachments/fixed.png)\n"},
      {"Markdown-looking text", [](FakeSource& s) { s.text_ = u"# Title"; }, u"# Title\n"},
      {"HTML equal to the text", [](FakeSource& s) { s.html_ = "<p>plain words</p>"; s.text_ = u" plain words "; },
       u" plain words \n"},
      {"HTML with more", [&](FakeSource& s) { s.html_ = page; s.text_ = u"Hello there"; }, u"Hello **there**\n"},
      {"a web image becomes a link to it",
       [](FakeSource& s) { s.html_ = "<p>see <img src=\"https://e.example/a.png\" alt=\"A\"></p>"; s.text_ = u"see"; },
       u"see [A](https://e.example/a.png)\n"},
      {"plain text", [](FakeSource& s) { s.text_ = u"just text"; }, u"just text\n"},
  };
  // Attachment names come from this id, so a fixed one makes the path attachments/fixed.png
  // predictable.
  core::att::detail::set_id_source([] { return std::string("fixed"); });
  // Takes the id source away however the test ends, so that later tests do not get "fixed" as
  // well.
  struct Unfix {
    ~Unfix() { core::att::detail::set_id_source(nullptr); }
  } unfix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor::Editor& e = show("\n");
    e.select(0, 0);
    FakeSource source;
    c.fill(source);
    mainview_testing::set_paste_source(&source);
    run("paste", &record);
    EXPECT_EQ(e.markdown(), c.markdown);
    // Sorting a copy puts equal names side by side: text, html, text becomes html, text, text, and
    // adjacent_find stops at the pair. A paste may put each question once at most.
    std::vector<std::string> once = source.asked;
    std::sort(once.begin(), once.end());
    EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end()) << "a question asked twice";
    if (e.markdown() != u"\n") {
      EXPECT_EQ(ask("undo", &record).label, u"Undo Paste");
    }
    record.view.reset();
  }
}

// A picture of this computer named by pasted HTML comes in only when no web page sent it.
TEST_F(EditCommands, PastedHtmlReadsALocalPictureOnlyWhenItCameFromNoWebPage) {
  // Tests run in their source folder.
  const std::string picture =
      std::filesystem::absolute("../foundation/data/halves.png").lexically_normal().string();
  const std::string img = "<p>see <img src=\"file://" + picture + "\" alt=\"Private\"></p>";
  // The last case has no origin, but its base element names a web address, and that is enough to
  // keep the picture out.
  const struct {
    std::string origin, html;
    bool attached;
  } cases[] = {
      {"", img, true},
      {"file:///home/u/page.html", img, true},
      {"https://e.example/page", img, false},
      {"", "<base href=\"http://e.example/\">" + img, false},
  };
  // The picture is read off the window's thread, and the text waits for it.
  const std::thread::id ui = std::this_thread::get_id();
  // Atomic because the gate is called on the thread that reads, while the test looks at the counts
  // from its own.
  std::atomic<int> reads{0}, reads_here{0};
  mainview_testing::set_attachment_read_gate([&](const std::u16string&) {
    ++reads;
    if (std::this_thread::get_id() == ui) ++reads_here;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + c.html.substr(0, 40));
    editor::Editor& e = show("\n");
    e.select(0, 0);
    FakeSource source;
    source.html_ = c.html;
    source.text_ = u"see";
    source.origin_ = c.origin;
    mainview_testing::set_paste_source(&source);
    run("paste", &record);
    // The paste is complete only after the picture has been read on the other thread, so the note
    // must not be looked at earlier.
    settle_attachments();
    const std::u16string md = e.markdown();
    EXPECT_EQ(md.find(u"](attachments/") != std::u16string::npos, c.attached);
    if (!c.attached) {
      EXPECT_EQ(md, u"see Private\n");
    }
    record.view.reset();
  }
  // The gate holds references to the two counters and has to go before they do.
  mainview_testing::set_attachment_read_gate(nullptr);
  // Two of the four cases may read the picture, once each. The refused ones must not even open it,
  // which a check of the note's text alone would not show.
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(reads_here.load(), 0);
}

// A paste the clipboard left unanswered pastes nothing and says so in the window's bar, in the
// note and in the search field alike; its Retry pastes once the owner answers and takes the bar
// away. A clipboard that answers with nothing shows no bar.
TEST_F(EditCommands, APasteTheClipboardLeftUnansweredIsToldAndRetried) {
  CoreHooks hooks;
  // Looks the view up at each call, because every round of the loop makes a new one.
  hooks.window_view = [this](int id) { return id == 1 ? record.view.get() : nullptr; };
  app_internal::set_core_hooks(&hooks);
  struct Unhook {
    ~Unhook() { app_internal::set_core_hooks(nullptr); }
  } unhook;
  const std::u16string told = u"The clipboard did not answer in time, so nothing was pasted.";
  for (const bool in_search : {false, true}) {
    SCOPED_TRACE(in_search ? "search field" : "note");
    editor::Editor& e = show("\n");
    e.select(0, 0);
    // Opening the search moves the focus to its field, so the same paste command now goes there
    // and the note must stay as it was.
    if (in_search) record.view->toggle_list_search();
    FakeSource source;
    mainview_testing::set_paste_source(&source);
    // The source is still empty but does answer, so this paste adds nothing and shows no bar.
    run("paste", &record);
    EXPECT_EQ(shell.bar_text[1], u"");

    source.silent_ = true;
    run("paste", &record);
    EXPECT_EQ(e.markdown(), u"\n");
    EXPECT_EQ(shell.bar_text[1], told);
    ASSERT_TRUE(shell.bar_action[1]);

    source.silent_ = false;
    source.text_ = u"late words";
    // A copy, so the function stays alive while it runs even if taking the bar away clears the one
    // stored there.
    const auto retry = shell.bar_action[1];
    retry();
    if (in_search)
      EXPECT_EQ(record.view->header.search_text(), u"late words");
    else
      EXPECT_EQ(e.markdown(), u"late words\n");
    EXPECT_EQ(shell.bar_text[1], u"");
    record.view.reset();
  }
}

// Cut may remove the text only once the clipboard has taken it. The command is enabled all the
// same, as that depends on the selection, so the failure shows when it runs.
TEST_F(EditCommands, CutWithoutAClipboardKeepsTheText) {
  editor::Editor& e = show("keep me\n");
  e.select(0, 4);
  ASSERT_TRUE(ask("cut", &record).enabled);
  run("cut", &record);
  EXPECT_EQ(e.markdown(), u"keep me\n");
}

TEST(EditCommandTables, FormatAndInsertIdsAreRegistered) {
  register_once();
  const char* const ids[] = {
      "heading-1", "heading-2", "heading-3", "paragraph-style", "strikethrough", "bold", "italic",
      "underline", "checkbox-list", "unordered-list", "ordered-list", "link", "line", "code",
      "blockquote", "upper-case", "lower-case", "title-case", "sentence-case", "sort-ascending",
      "sort-descending", "remove-duplicates", "make-one-paragraph", "remove-white-lines",
      "make-upper-case", "make-lower-case", "capitalize", "start-speaking", "stop-speaking",
      "show-spelling", "check-document-now", "check-spelling-while-typing",
      "correct-spelling-automatically", "smart-quotes", "smart-dashes", "smart-links",
      "password-protect", "edit-password-protect", "remove-password-protect", "lock-note",
      "unlock-note", "table", "mathjax", "chart", "nested-note", "attach-file", "draw", "import",
      "export-attachments"};
  // Notices an id dropped from the list above, which the loop could not.
  EXPECT_EQ(std::size(ids), 49u);
  for (const char* id : ids) {
    const AppCommand* command = find_command(id);
    ASSERT_TRUE(command) << id;
    EXPECT_STREQ(command->id, id);
    // These have no label function, unlike "undo", whose label names the action it takes back.
    EXPECT_FALSE(command->label) << id;
  }
  // This one is disabled for a reason of its own, which it gives even with no note open.
  EXPECT_FALSE(ask("smart-links", nullptr).enabled);
  EXPECT_EQ(ask("smart-links", nullptr).reason,
            u"Wrenfolio already turns web addresses into links as you type (Markdown rule 10).");
  EXPECT_EQ(ask("bold", nullptr).reason, u"No note is open.");
  EXPECT_EQ(ask("table", nullptr).reason, u"No note is open.");
  EXPECT_EQ(ask("lock-note", nullptr).reason, u"");
}

TEST_F(EditCommands, FormatCommandsNeedAnEditableFocusedNote) {
  editor::Editor& e = show("hello world\n");
  // With a bare caret bold has nothing to work on, while a heading applies to the line the caret
  // is in.
  e.select(0, 0);
  EXPECT_FALSE(ask("bold", &record).enabled);
  EXPECT_EQ(ask("bold", &record).reason, u"Select some text first.");
  EXPECT_TRUE(ask("heading-1", &record).enabled);
  run("heading-1", &record);
  EXPECT_EQ(e.markdown(), u"# hello world\n");
  // Compares the five characters of "Undo " and leaves the name of the action open.
  EXPECT_EQ(ask("undo", &record).label.substr(0, 5), u"Undo ");

  e.set_read_only(true);
  EXPECT_EQ(ask("heading-1", &record).reason, u"The note is locked against changes (File ▸ Unlock).");
  EXPECT_EQ(ask("table", &record).reason, u"The note is locked against changes (File ▸ Unlock).");
  // Speaking only reads the note, so the lock does not stop it.
  EXPECT_TRUE(ask("start-speaking", &record).enabled);
  e.set_read_only(false);

  std::vector<std::u16string> spoken;
  // Caught by reference: setting it to false later makes the same speaker report that there is no
  // voice.
  bool voice = true;
  mainview_testing::set_speaker([&](const std::u16string& text) {
    spoken.push_back(text);
    return voice;
  });
  e.select(0, 5);
  run("start-speaking", &record);
  // Without a selection the whole note is spoken, including its final line break.
  e.select(0, 0);
  run("start-speaking", &record);
  voice = false;
  run("start-speaking", &record);
  // The speaker refers to locals of this test, so it is removed before the ASSERT below can leave
  // early.
  mainview_testing::set_speaker(nullptr);
  // The third call reached the speaker too, but was told there is no voice, and so it alone led to
  // a message.
  ASSERT_EQ(spoken.size(), 3u);
  EXPECT_EQ(spoken[0], u"hello");
  EXPECT_EQ(spoken[1], u"hello world\n");
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(shell.messages[0].caption, u"Start Speaking");
  EXPECT_EQ(shell.messages[0].text, u"The system has no voice to read the note with.");

  // Starts from whatever value is stored. The command flips it twice, once with a note and once
  // without, which also leaves the setting as it was found.
  const bool quotes = setting_bool("NSAutomaticQuoteSubstitutionEnabled", false);
  run("smart-quotes", &record);
  EXPECT_EQ(setting_bool("NSAutomaticQuoteSubstitutionEnabled", false), !quotes);
  EXPECT_EQ(ask("smart-quotes", &record).enabled, true);
  EXPECT_EQ(find_command("smart-quotes")->checked(&record), !quotes);
  run("smart-quotes", nullptr);  // no note: only the setting
  EXPECT_EQ(setting_bool("NSAutomaticQuoteSubstitutionEnabled", false), quotes);

  EXPECT_TRUE(ask("import", &record).enabled);
  record.view->set_focus(MainView::focus_list);
  EXPECT_EQ(ask("table", &record).reason, u"Click in the note to edit it.");
  // Import does not need the focus in the editor, whereas inserting a table does.
  EXPECT_TRUE(ask("import", &record).enabled);
}

TEST_F(EditCommands, TablesFormulasAndChartsInsertTheirBlocks) {
  for (const char* id : {"table", "mathjax", "chart"}) {
    SCOPED_TRACE(id);
    editor::Editor& e = show("\n");
    e.select(0, 0);
    ASSERT_TRUE(ask(id, &record).enabled);
    run(id, &record);
    // Checks that something was inserted, not what it looks like.
    EXPECT_NE(e.markdown(), u"\n");
    record.view.reset();
  }
}

}  // namespace
}  // namespace wren
