// The commands that read notes, run through the channel against the notes service on a private
// data folder and main views registered as the application core would.
#include "commands_fixture.hpp"

namespace wren {
namespace {

using ReadCommands = CommandsTest;

// Each note is stored under the id exactly as given. A lower-case request finds the upper-case id,
// and the mixed-case one is found in its own spelling, while "mixed-2" matches neither "mixed-2"
// nor "MIXED-2" and is refused. Whatever the stored spelling, the answer gives the id in upper
// case.
TEST_F(ReadCommands, IdsResolveTrimmedInAnyCaseAndAnswerUpperCased) {
  create({"ABCDEF-1", "# Upper\n\nBody."});
  create({"MiXed-2", "# Mixed\n"});
  struct Case {
    std::string sent;
    std::string zguid;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {" abcdef-1\\n", "ABCDEF-1", ""},
      {"MiXed-2", "MIXED-2", ""},
      {"mixed-2", "",
       "no note has the zguid \u201cmixed-2\u201d (list_notes and search give them)."},
      {" \\t ", "", "the zguid is empty."},
  };
  for (const Case& c : cases) {
    // A blank zguid passes require_string only as a non-blank: use get_note's own refusal text
    // for the blank case through resolve_zguid directly.
    if (c.sent == " \\t ") {
      on_store([&](core::NoteStore& store) {
        try {
          // Here \t is a real tab, because this call skips the JSON parser; in c.sent it is still
          // a backslash and a letter.
          mcp::cmd::resolve_zguid(store, " \t ");
          ADD_FAILURE() << "an empty id resolved";
        } catch (const mcp::Refusal& r) {
          EXPECT_EQ(std::string(r.what()), c.error);
        }
      });
      continue;
    }
    // The id is pasted into the request as raw JSON, so the escape in " abcdef-1\n" becomes a real
    // newline only when the command is parsed, and trimming has to remove it along with the
    // leading space.
    const JsonValue a = ask(R"({"cmd":"get_note","zguid":")" + c.sent + R"("})");
    if (c.zguid.empty()) {
      EXPECT_EQ(text_of(a, "error"), c.error) << c.sent;
    } else {
      EXPECT_EQ(text_of(a, "zguid"), c.zguid) << c.sent;
      // No view has been added, so "editor" is "none" and "open" is a boolean; for a note shown in
      // a window "open" holds "main" or "detached" instead.
      EXPECT_EQ(text_of(a, "editor"), "none");
      EXPECT_EQ(a.find("open")->type, JsonValue::bool_type);
    }
  }
}

// Builds the row by hand, so values such as an unknown colour or a zero time can be tried without
// a store.
TEST_F(ReadCommands, SummaryOfHandMadeRows) {
  core::NoteListItem row;
  row.id = "ab-1";
  row.title = "Secret plans";
  row.snippet = "";
  row.date = 0;
  // The odd 999 ms are cut off, not rounded up: the answer says 09:07:00Z, not 09:07:01Z.
  row.modified = 1772701620999;  // 2026-03-05T09:07:00.999Z
  row.created = 0;
  row.color = "no-such-colour";
  row.tags = {"Work", "alpha"};
  row.locked = true;
  const JsonValue s = mcp::cmd::note_json(row);
  // The whole text is compared, so an added or missing key fails too. Zero times and the unknown
  // colour become null, the tags are lower-cased and sorted, and the locked row's title is
  // replaced.
  EXPECT_EQ(s.dump(true),
            R"({"color":null,"created":null,"locked":true,"modified":"2026-03-05T09:07:00Z",)"
            R"("pinned":false,"snippet":"","starred":false,"tags":["alpha","work"],)"
            R"("title":"Locked Note","trashed":false,"zguid":"AB-1"})");
  row.modified = 0;
  row.locked = false;
  row.color = "blue";
  const JsonValue open = mcp::cmd::note_json(row);
  EXPECT_EQ(open.find("modified")->type, JsonValue::null_type);
  EXPECT_EQ(text_of(open, "title"), "Secret plans");
  EXPECT_EQ(text_of(open, "color"), "blue");
  // An unlocked row has no "locked" key at all, rather than one set to false.
  EXPECT_EQ(open.find("locked"), nullptr);
}

TEST_F(ReadCommands, ListNotesFiltersSortsAndPages) {
  // The dates fall from 5000 to 1000, so newest first is also a, b, d, e once c is left out as
  // trash.
  create({"a-1", "# apple\n\nfruit salad", 5000, {"Work"}, true});
  create({"b-2", "# Banana\n\nyellow fruit", 4000, {"home"}});
  create({"c-3", "# cherry\n\ngone", 3000, {"work"}, false, true});
  create({"d-4", "# Lemon\n\nsecret", 2000}, true);
  create({"e-5", "# Mango\n\nsweet", 1000, {"old"}, false, false, "blue"});
  // The tag "old" loses its note.
  on_store([](core::NoteStore& store) {
    auto p = store.load("e-5");
    // A failed ASSERT inside this lambda returns from the lambda only; the test itself goes on.
    ASSERT_TRUE(p.ok());
    core::NotePackage package = std::move(p).value();
    package.markdown = "# Mango\n\nsweet";
    ASSERT_TRUE(store.save(std::move(package), 0).ok());
  });

  struct Case {
    // The tail of the request object with its leading comma: ,"trash":true gives
    // {"cmd":"list_notes","trash":true}.
    std::string args;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"A-1", "B-2", "D-4", "E-5"}},
      {R"(,"label":" Starred ")", {"A-1"}},
      {R"(,"label":"#Work")", {"A-1"}},
      {R"(,"label":"#Work","trash":true)", {}},
      {R"(,"label":"work","trash":false)", {"A-1"}},
      {R"(,"label":"trash","trash":false)", {}},
      {R"(,"trash":true)", {"C-3"}},
      {R"(,"starred":false)", {"B-2", "D-4", "E-5"}},
      {R"(,"label":"starred","starred":false)", {}},
      {R"(,"tag":"#WORK")", {"A-1"}},
      {R"(,"color":"Blue")", {"E-5"}},
      {R"(,"search":"fruit")", {"A-1", "B-2"}},
      {R"(,"search":"   ")", {"A-1", "B-2", "D-4", "E-5"}},
      {R"(,"sort":"title")", {"A-1", "B-2", "D-4", "E-5"}},
      {R"(,"sort":"title","limit":2,"offset":1)", {"B-2", "D-4"}},
  };
  // Filters must hold together, so label "trash" with "trash":false finds nothing. The row "#Work"
  // leaves trashed notes out, so adding "trash":true empties it although c-3 has that tag. A blank
  // search filters nothing, and sorting by title ignores case: "apple" comes before "Banana".
  for (const Case& c : cases) {
    const JsonValue a = ask(R"({"cmd":"list_notes")" + c.args + "}");
    EXPECT_EQ(ids_of(a), c.ids) << c.args << " " << a.dump(true);
  }
  const JsonValue paged = ask(R"({"cmd":"list_notes","limit":2})");
  // The total counts the matches before paging: four notes match, two are returned and more
  // remain.
  EXPECT_EQ(paged.find("total")->number, 4);
  EXPECT_TRUE(paged.find("has_more")->boolean);
  // An offset past the end is no error; it gives an empty page with the total unchanged.
  const JsonValue past = ask(R"({"cmd":"list_notes","offset":60})");
  EXPECT_EQ(past.find("count")->number, 0);
  EXPECT_EQ(past.find("total")->number, 4);
  EXPECT_FALSE(past.find("has_more")->boolean);
  // The locked note gives nothing of itself away.
  const JsonValue titled = ask(R"({"cmd":"list_notes","sort":"title"})");
  EXPECT_EQ(titled.dump().find("Lemon"), std::string::npos);
  EXPECT_EQ(text_of(titled.find("notes")->items[2], "title"), "Locked Note");

  // An unknown label is refused instead of giving an empty list. The tags named are those still in
  // use, so "old" must be gone.
  EXPECT_EQ(text_of(ask(R"({"cmd":"list_notes","label":"Nowhere"})"), "error"),
            "list_notes: no sidebar row \u201cNowhere\u201d. The rows are notes, recents, starred, "
            "trash, shared and the tags: home, work.");
  for (const char* bad : {R"("limit":0)", R"("limit":501)", R"("offset":-1)"})
    EXPECT_FALSE(ask(std::string(R"({"cmd":"list_notes",)") + bad + "}").find("ok")->boolean)
        << bad;
}

TEST_F(ReadCommands, SearchSkipsTheTrashAndKeepsTheNewest) {
  create({"a-1", "# One\n\nkiwi", 1000});
  create({"b-2", "# Two\n\nkiwi", 3000});
  create({"c-3", "# Three\n\nkiwi", 5000, {}, false, true});
  EXPECT_EQ(ids_of(ask(R"({"cmd":"search","query":"kiwi"})")),
            (std::vector<std::string>{"B-2", "A-1"}));
  // The limit applies after sorting by date: of three matches only c-3, dated 5000, is kept.
  EXPECT_EQ(ids_of(ask(R"({"cmd":"search","query":"kiwi","include_trash":true,"limit":1})")),
            (std::vector<std::string>{"C-3"}));
  // The query comes back with its trailing space, yet still finds both notes.
  const JsonValue a = ask(R"({"cmd":"search","query":"kiwi "})");
  EXPECT_EQ(text_of(a, "query"), "kiwi ");
  EXPECT_EQ(a.find("count")->number, 2);
}

TEST_F(ReadCommands, OpenNotesAreReadFromTheirEditorsUnsavedTypingIncluded) {
  create({"a-1", "# Shown\n\n[x] done\n[ ] todo"});
  create({"b-2", "# Detached\n\ntext"});
  MainView& main = add_view(1, "a-1");
  add_view(2, "b-2", true);
  MainView::EditorSlot* slot = main.shown_slot();
  ASSERT_TRUE(slot && slot->editor);
  // Editor positions do not count the heading's "# ": 5 is just after "Shown", so the typing gives
  // "ShownXYZ".
  slot->editor->set_selection(5, 5, false);
  slot->editor->insert_text(u"XYZ");

  JsonValue a = ask(R"({"cmd":"get_note","zguid":"a-1","blocks":true})");
  EXPECT_EQ(text_of(a, "editor"), "main");
  EXPECT_EQ(text_of(a, "open"), "main");
  EXPECT_NE(text_of(a, "markdown").find("ShownXYZ"), std::string::npos) << a.dump(true);
  std::string checks;
  for (const JsonValue& block : a.find("blocks")->items) {
    // Only checkbox blocks have this key; the others add their bare type to the string.
    const JsonValue* checked = block.find("checked");
    checks += text_of(block, "type") + (checked ? (checked->boolean ? "+" : "-") : "") + " ";
  }
  EXPECT_EQ(checks, "h1 empty checkbox+ checkbox- ");

  // A right-to-left selection: "location" is the smaller end.
  slot->editor->set_selection(9, 2, false);
  active = 1;
  a = ask(R"({"cmd":"current_note"})");
  EXPECT_EQ(text_of(a, "window"), "main");
  // The selection ran from 9 back to 2, hence location 2 and length 9 - 2 = 7.
  EXPECT_EQ(a.find("selection")->dump(true), R"({"length":7,"location":2})");
  EXPECT_EQ(text_of(ask(R"({"cmd":"ping"})"), "current_note"), "A-1");

  active = 2;
  a = ask(R"({"cmd":"current_note"})");
  EXPECT_EQ(text_of(a, "zguid"), "B-2");
  EXPECT_EQ(text_of(a, "window"), "detached");
  EXPECT_EQ(text_of(a, "editor"), "detached");
  EXPECT_EQ(text_of(ask(R"({"cmd":"list_notes","search":"text"})").find("notes")->items[0], "open"),
            "detached");
}

TEST_F(ReadCommands, ALockedNoteIsRefusedUntilUnlocked) {
  create({"a-1", "# Hidden title\n\nbody"}, true);
  const std::string refusal =
      "the note is protected with a password: open it in Wrenfolio and enter the password first.";
  EXPECT_EQ(text_of(ask(R"({"cmd":"get_note","zguid":"A-1"})"), "error"), "get_note: " + refusal);
  MainView& main = add_view(1, "a-1");
  active = 1;
  ASSERT_TRUE(main.shown_note_locked());
  EXPECT_EQ(text_of(ask(R"({"cmd":"current_note"})"), "error"), "current_note: " + refusal);
  // Where current_note refuses, ping still answers and gives null for the note.
  EXPECT_EQ(ask(R"({"cmd":"ping"})").find("current_note")->type, JsonValue::null_type);
  // Shown locked, without an editor, it still counts as open there.
  EXPECT_EQ(text_of(ask(R"({"cmd":"list_notes"})").find("notes")->items[0], "open"), "main");

  // What the unlock leaves in the slot: the real text in a writable editor.
  MainView::EditorSlot& slot = *main.shown_slot();
  slot.locked = false;
  slot.unlocked_protected = true;
  slot.editor->set_markdown(u"# Hidden title\n\nbody", false);
  const JsonValue a = ask(R"({"cmd":"get_note","zguid":"A-1"})");
  EXPECT_EQ(text_of(a, "title"), "Hidden title");
  // "locked" stays true after the unlock: it marks a protected note, not one that cannot be read.
  EXPECT_TRUE(a.find("locked")->boolean);
}

TEST_F(ReadCommands, NoEditorMeansNoCurrentNote) {
  add_view(1);
  active = 1;
  EXPECT_EQ(text_of(ask(R"({"cmd":"current_note"})"), "error"), "no note is open in an editor.");
  const JsonValue ping = ask(R"({"cmd":"ping"})");
  EXPECT_EQ(ping.dump(true),
            R"({"app":"Wrenfolio","build":"2","control":false,"current_note":null,)"
            R"("data_loaded":true,"ok":true,"protocol":"wrenfolio/1","version":"1.0"})");
}

TEST_F(ReadCommands, FailuresOfAJobOrAUiStepAnswerAtOnce) {
  struct Case {
    // True throws in the store job itself, false in the step that the job returns.
    bool in_job;
    std::string error;
  };
  for (const Case& c : {Case{true, "disk on fire"}, Case{false, "window gone"}}) {
    std::optional<JsonValue> answer;
    mcp::cmd::store_then([&](JsonValue a) { answer = std::move(a); },
                         [c](core::NoteStore*) -> mcp::cmd::UiStep {
                           if (c.in_job) throw std::runtime_error(c.error);
                           // The step runs after the job has returned, so it carries its own copy
                           // of the case.
                           return [c] { throw std::runtime_error(c.error); };
                         });
    ASSERT_TRUE(loop_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->dump(true), R"({"error":")" + c.error + R"(","ok":false})");
  }
}

// ping answers at once while the notes are still opening.
TEST(ReadCommandsOpening, PingAnswersWhileTheNotesOpen) {
  testing::ScopedDataFolder data;
  notes::notes_testing::reset();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  notes::StoreSteps steps = notes::default_store_steps();
  // Reconciling blocks until the promise is set, which keeps the service in its opening state
  // without relying on timing.
  steps.reconcile = [released](core::NoteStore&) {
    released.wait();
    return core::Result<notes::ReconcileSummary>(notes::ReconcileSummary{});
  };
  notes::notes_testing::set_store_steps(steps);
  notes::start();
  std::optional<std::string> answer;
  mcp::dispatch_json(R"({"cmd":"ping"})", [&](std::string a) { answer = std::move(a); });
  // EXPECT rather than ASSERT, so the release and the stop below still run after a failure.
  EXPECT_TRUE(loop_until([&] { return answer.has_value(); }));
  // Checked after the answer has come, this shows that ping did not wait for the store.
  EXPECT_EQ(notes::status(), notes::status_opening);
  EXPECT_NE(answer.value_or("").find(R"("current_note":null,"data_loaded":false)"),
            std::string::npos)
      << answer.value_or("");
  // This must come before stop(), as the reconcile step would otherwise still be waiting.
  release->set_value();
  notes::stop();
  notes::notes_testing::reset();
}

}  // namespace
}  // namespace wren
