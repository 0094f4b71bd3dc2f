/*
 * Checks the data behind a dialog form and the registry of open forms. A DialogSpec describes the
 * form, and DialogValues starts as a copy of its fields and then takes what the person enters;
 * retext_form later brings new texts into both without touching entered values. The registry
 * reaches open forms through their hooks, for a language change, for finishing one form and for
 * answering them all when the program ends. It is shared by the tests in the process, and hooks
 * hold references to a test's locals, so forms must be unregistered before the test returns.
 */
#include "dialogs/form_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/seed.hpp"

namespace {

using wren::DialogField;
using wren::DialogSpec;
using wren::DialogValues;

// The limits of -1e300 and 1e300 stand for no limit. Builders correct little: rows below 1 become
// 1 and a colour loses its top byte, but a number outside its limits is kept until a setter or
// clamp handles it.
TEST(FormRows, DefaultRowAndBuilders) {
  DialogField row;
  EXPECT_EQ(row.kind, 1);
  EXPECT_TRUE(row.key.empty() && row.label.empty() && row.content.empty());
  EXPECT_EQ(row.min, -1e300);
  EXPECT_EQ(row.max, 1e300);
  EXPECT_EQ(row.rgb, 0xFFFFFFu);
  EXPECT_TRUE(row.enabled);
  EXPECT_EQ(row.rows, 1);
  EXPECT_FALSE(row.chord_hook);

  EXPECT_EQ(DialogField::text_area("k", u"L", u"c", 0, true).rows, 1);
  EXPECT_EQ(DialogField::text_area("k", u"L", u"c", -2, false).rows, 1);
  DialogField area = DialogField::text_area("k", u"L", u"c", 5, true);
  EXPECT_EQ(area.kind, 3);
  EXPECT_EQ(area.rows, 5);
  EXPECT_TRUE(area.read_only);

  DialogField size = DialogField::number("size", u"Size", 500, 6, 72, 1, u"pt");
  EXPECT_EQ(size.kind, 4);
  EXPECT_EQ(size.value, 500);  // unclamped
  EXPECT_EQ(size.unit, u"pt");
  // A plain number leaves the slider limits open, while the slider builder below copies its own
  // limits into them.
  EXPECT_EQ(size.slider_min, -1e300);

  EXPECT_EQ(DialogField::color("c", u"Colour", 0xFF123456).rgb, 0x123456u);

  DialogField slider = DialogField::slider("s", u"S", 3, 1, 9, 0, u"");
  EXPECT_EQ(slider.kind, 10);
  EXPECT_EQ(slider.slider_min, 1);
  EXPECT_EQ(slider.slider_max, 9);

  DialogField keyed = DialogField::note("n", u"Text");
  EXPECT_EQ(keyed.key, "n");
  EXPECT_EQ(keyed.label, u"Text");
  EXPECT_EQ(DialogField::button("b", u"L", u"Go").content, u"Go");
  EXPECT_TRUE(DialogField::disclosure("d", u"More", true).checked);
  EXPECT_EQ(DialogField::section("s", u"General").kind, 11);
  EXPECT_EQ(DialogField::choice("c", u"L", {u"a", u"b"}, 1).selected, 1);

  // Copies share the chord hook.
  DialogField recorder = DialogField::text("k", u"Shortcut", u"");
  recorder.chord_hook = std::make_shared<wren::ChordHook>();
  DialogField copy = recorder;
  EXPECT_EQ(copy.chord_hook, recorder.chord_hook);
}

TEST(FormRows, ClampStepAndSliderRange) {
  struct ClampRow {
    double min, max, x, expected;
  };
  // When the limits are crossed the maximum wins: with 10 and 3, each input gives 3. NaN gives the
  // minimum, so it does not get through to the value.
  const ClampRow clamps[] = {
      {0, 10, -1, 0}, {0, 10, 11, 10}, {0, 10, 4.5, 4.5},        {10, 3, 0, 3},
      {10, 3, 5, 3},  {10, 3, 20, 3},  {0, 10, std::nan(""), 0}, {-1e300, 1e300, 1e301, 1e300},
  };
  for (const ClampRow& c : clamps) {
    DialogField row;
    row.min = c.min;
    row.max = c.max;
    EXPECT_EQ(row.clamp(c.x), c.expected) << c.min << ".." << c.max << " with " << c.x;
  }

  // The entries are for decimals -3 to 9, hence the index d + 3. Zero or fewer decimals step by 1,
  // and from six on the step stays at 0.000001.
  const double steps[] = {1,      1,       1,        1,        0.1,      0.01,    0.001,
                          0.0001, 0.00001, 0.000001, 0.000001, 0.000001, 0.000001};
  for (int d = -3; d <= 9; ++d) {
    DialogField row;
    row.decimals = d;
    EXPECT_EQ(row.step(), steps[d + 3]) << d;
  }

  // The first four numbers are the field's limits and its slider limits, the last two the range
  // expected from slider_range.
  struct RangeRow {
    double min, max, slider_min, slider_max, low, high;
  };
  // The slider limits narrow the field's, and open ends become -1e6 and 1e6. If the upper end is
  // then not above the lower, it becomes lower + 1: a minimum of 2e6 meets the default upper end
  // of 1e6 and gives 2e6 to 2e6 + 1.
  const RangeRow ranges[] = {
      {5, 5, -1e300, 1e300, 5, 6},    {-1e300, 1e300, -1e300, 1e300, -1e6, 1e6},
      {-1e300, 5, 10, 1e300, 10, 11}, {2e6, 1e300, -1e300, 1e300, 2e6, 2e6 + 1},
      {0, 100, 20, 50, 20, 50},
  };
  for (const RangeRow& r : ranges) {
    DialogField row;
    row.min = r.min;
    row.max = r.max;
    row.slider_min = r.slider_min;
    row.slider_max = r.slider_max;
    double low = 0, high = 0;
    row.slider_range(low, high);
    EXPECT_EQ(low, r.low);
    EXPECT_EQ(high, r.high);
  }

  DialogField price = DialogField::number("p", u"Price", 0, 0, 1e9, 2, u"");
  // Two decimals are allowed, but a trailing zero is not written.
  EXPECT_EQ(price.format(12.5), u"12.5");
}

// The first row has an empty key and two rows share the key "name", the two cases in which a
// lookup could pick the wrong row. Tests use the positions 5 and 6, so keep the order.
DialogValues sample_values() {
  DialogValues v;
  v.fields = {
      DialogField::note(u"no key"),
      DialogField::check("flag", u"Flag", true),
      DialogField::color("tint", u"Tint", 0xABCDEF),
      DialogField::choice("pick", u"Pick", {u"a", u"b", u"c"}, 1),
      DialogField::number("size", u"Size", 12, 6, 72, 0, u"pt"),
      DialogField::text("name", u"Name", u"first"),
      DialogField::text("name", u"Name again", u"second"),
  };
  return v;
}

TEST(FormValues, LookupsFindTheFirstKeyedRowAndAnswerDefaults) {
  DialogValues v = sample_values();
  EXPECT_EQ(v.find(""), nullptr);  // a key-less row is never found
  EXPECT_EQ(v.text("name"), u"first");
  EXPECT_TRUE(v.checked("flag"));
  EXPECT_EQ(v.color("tint"), 0xABCDEFu);
  EXPECT_EQ(v.selected_index("pick"), 1);
  EXPECT_EQ(v.number("size"), 12);

  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_FALSE(v.checked("missing"));
  EXPECT_EQ(v.color("missing"), 0u);
  EXPECT_EQ(v.selected_index("missing"), 0);
  EXPECT_EQ(v.number("missing"), 0);
  EXPECT_EQ(v.text("missing"), u"");

  // A copy to compare with: setters given an unknown key must change no row and add none.
  const DialogValues before = v;
  v.set_checked("missing", true);
  v.set_color("missing", 1);
  v.set_enabled("missing", false);
  v.set_number("missing", 1);
  v.set_text("missing", u"x");
  EXPECT_EQ(v.set_choices("missing", {u"x"}, 0), 0);
  // The first row's key is empty too, yet an empty key must not reach it.
  v.set_text("", u"x");
  ASSERT_EQ(v.fields.size(), before.fields.size());
  for (std::size_t i = 0; i < v.fields.size(); ++i) {
    EXPECT_EQ(v.fields[i].content, before.fields[i].content);
    EXPECT_EQ(v.fields[i].label, before.fields[i].label);
    EXPECT_EQ(v.fields[i].enabled, before.fields[i].enabled);
  }
}

TEST(FormValues, SettersMaskClampAndSelect) {
  DialogValues v = sample_values();
  v.set_color("tint", 0x12345678);
  EXPECT_EQ(v.color("tint"), 0x345678u);
  v.set_number("size", 500);
  // set_number clamps to the field's 6 to 72, unlike the builder, which keeps 500.
  EXPECT_EQ(v.number("size"), 72);
  v.set_text("name", u"changed");
  // Only the first row with the key is written, the same one the lookups read.
  EXPECT_EQ(v.fields[5].content, u"changed");
  EXPECT_EQ(v.fields[6].content, u"second");
  v.set_enabled("flag", false);
  EXPECT_FALSE(v.find("flag")->enabled);
  v.set_checked("flag", false);
  EXPECT_FALSE(v.checked("flag"));

  const std::vector<std::u16string> three = {u"x", u"y", u"z"};
  // The setter returns the index it ended up with: 7 is past the three choices and becomes 2, and
  // an empty list gives 0.
  EXPECT_EQ(v.set_choices("pick", three, 7), 2);
  EXPECT_EQ(v.set_choices("pick", {}, 1), 0);
  // An index of -1 asks to keep the current selection, which is still fitted to the new list: 5
  // becomes 2 and -4 becomes 0.
  v.find("pick")->selected = 1;
  EXPECT_EQ(v.set_choices("pick", three, -1), 1);  // kept
  v.find("pick")->selected = 5;
  EXPECT_EQ(v.set_choices("pick", three, -1), 2);  // kept, then clamped
  v.find("pick")->selected = -4;
  EXPECT_EQ(v.set_choices("pick", three, -1), 0);
  EXPECT_EQ(v.find("pick")->choices, three);
}

// Both conditions are needed. The last case keeps owner_usable set and changes only the kind,
// which is enough to turn the answer to false.
TEST(FormSpec, NeedsWin32OnlyForAnOwnerUsableButton) {
  DialogSpec spec;
  spec.fields = {DialogField::button("b", u"", u"Go")};
  EXPECT_FALSE(spec.needs_win32());
  spec.fields[0].owner_usable = true;
  EXPECT_TRUE(spec.needs_win32());
  spec.fields[0].kind = 3;
  EXPECT_FALSE(spec.needs_win32());
}

// A form in English and the same form after a language change.
DialogSpec english_form() {
  DialogSpec spec;
  spec.title = u"Title";
  spec.message = u"Message";
  spec.ok_text = u"Save";
  spec.fields = {
      DialogField::text("name", u"Name", u"typed"),
      DialogField::number("size", u"Size", 12, 0, 100, 0, u"pt"),
      DialogField::choice("mode", u"Mode", {u"One", u"Two", u"Three"}, 2),
      DialogField::check("flag", u"Flag", true),
      DialogField::color("tint", u"Tint", 0x112233),
      DialogField::button("go", u"Action", u"Run"),
  };
  spec.fields[0].tooltip = u"Tip";
  return spec;
}

// Has the same keys and kinds in the same order as english_form, so the layouts match. The values
// differ on purpose (0, false, empty, the first choice), so a test notices if one is copied along
// with the texts.
DialogSpec german_form() {
  DialogSpec spec = english_form();
  spec.title = u"Titel";
  spec.message = u"Nachricht";
  spec.ok_text = u"Sichern";
  spec.fields[0] = DialogField::text("name", u"Name (de)", u"");
  spec.fields[0].tooltip = u"Hinweis";
  spec.fields[1] = DialogField::number("size", u"Größe", 0, 0, 100, 0, u"pt");
  spec.fields[2] = DialogField::choice("mode", u"Modus", {u"Eins", u"Zwei", u"Drei"}, 0);
  spec.fields[3] = DialogField::check("flag", u"Schalter", false);
  spec.fields[4] = DialogField::color("tint", u"Farbe", 0);
  spec.fields[5] = DialogField::button("go", u"Aktion", u"Los");
  return spec;
}

TEST(FormRetext, SameLayoutTakesTextsAndKeepsValues) {
  DialogSpec spec = english_form();
  DialogValues values;
  // The values start as the form's rows and are then changed, so kept values can be told apart
  // from both the old form's and the fresh one's.
  values.fields = spec.fields;
  values.fields[0].content = u"user text";
  values.fields[1].value = 42;
  values.fields[3].checked = false;
  const DialogSpec fresh = german_form();

  ASSERT_TRUE(wren::retext_form(spec, values, fresh));
  EXPECT_EQ(spec.title, u"Titel");
  EXPECT_EQ(spec.message, u"Nachricht");
  EXPECT_EQ(spec.ok_text, u"Sichern");
  const DialogField* name = values.find("name");
  EXPECT_EQ(name->label, u"Name (de)");
  EXPECT_EQ(name->tooltip, u"Hinweis");
  // A text row's content is what the person typed and stays. The content of the button row checked
  // below is its caption, so it is replaced like a label.
  EXPECT_EQ(name->content, u"user text");
  EXPECT_EQ(values.number("size"), 42);
  EXPECT_EQ(values.find("size")->label, u"Größe");
  EXPECT_EQ(values.find("mode")->choices, (std::vector<std::u16string>{u"Eins", u"Zwei", u"Drei"}));
  // The selection is kept as an index: the third choice stays selected under its new name.
  EXPECT_EQ(values.selected_index("mode"), 2);
  EXPECT_FALSE(values.checked("flag"));
  EXPECT_EQ(values.color("tint"), 0x112233u);
  EXPECT_EQ(values.find("go")->content, u"Los");
  // The form's own rows follow, so the next re-text starts from them; their values stay.
  EXPECT_EQ(spec.fields[0].label, u"Name (de)");
  EXPECT_EQ(spec.fields[0].content, u"typed");

  // Choices are taken only when their count matches.
  DialogSpec four = german_form();
  four.fields[2].choices.push_back(u"Vier");
  ASSERT_TRUE(wren::retext_form(spec, values, four));
  EXPECT_EQ(values.find("mode")->choices.size(), 3u);
  EXPECT_EQ(values.find("mode")->label, u"Modus");

  // Re-texting from itself copies nothing it should not.
  EXPECT_TRUE(wren::retext_form(spec, values, spec));
  EXPECT_EQ(spec.title, u"Titel");

  // With no rows on either side nothing can match, and the answer is false.
  DialogSpec empty;
  DialogValues no_rows;
  EXPECT_FALSE(wren::retext_form(empty, no_rows, DialogSpec{}));
}

// When the rows no longer line up, a value row takes its texts from the fresh row with the same
// key and kind, provided there is exactly one. Rows without such a partner keep what they have, as
// do rows without a key.
TEST(FormRetext, ChangedRowsAreMatchedByUniqueKeyAndKind) {
  DialogSpec spec = english_form();
  DialogValues values;
  values.fields = spec.fields;
  // Two rows the form itself does not have, so the values no longer match its layout.
  values.fields.push_back(DialogField::note("added", u"Added by a callback"));
  values.fields.push_back(DialogField::note(u"key-less"));

  DialogSpec fresh = german_form();
  // "name" twice with one kind: left alone; "mode" twice with two kinds: the matching one.
  fresh.fields.push_back(DialogField::text("name", u"Doppelt", u""));
  fresh.fields.push_back(DialogField::check("mode", u"Falsche Art", false));
  fresh.fields.push_back(DialogField::note(u"ohne Schlüssel"));

  ASSERT_TRUE(wren::retext_form(spec, values, fresh));
  EXPECT_EQ(values.find("name")->label, u"Name");
  EXPECT_EQ(values.find("mode")->label, u"Modus");
  EXPECT_EQ(values.find("size")->label, u"Größe");
  EXPECT_EQ(values.find("added")->label, u"Added by a callback");
  EXPECT_EQ(values.fields.back().label, u"key-less");
  // The form's rows differ in layout from the fresh ones: they keep their texts.
  EXPECT_EQ(spec.fields[1].label, u"Size");
  // The form's title is taken even though its rows were left alone.
  EXPECT_EQ(spec.title, u"Titel");

  // Two value rows with the same key and kind both take the one match.
  DialogValues twice;
  twice.fields = {DialogField::check("a", u"A", false), DialogField::check("a", u"A again", true)};
  DialogSpec one;
  // The separator makes the layouts differ, so the rows are matched by key and not by position.
  one.fields = {DialogField::check("a", u"Ä", true), DialogField::separator()};
  ASSERT_TRUE(wren::retext_form(spec, twice, one));
  EXPECT_EQ(twice.fields[0].label, u"Ä");
  EXPECT_EQ(twice.fields[1].label, u"Ä");
  // The fresh row is checked, but only its texts are taken.
  EXPECT_FALSE(twice.fields[0].checked);

  // Nothing matched.
  DialogValues other;
  other.fields = {DialogField::check("x", u"X", false)};
  // Key "x" has no partner in the fresh form, so false tells the caller that the rows were not
  // re-texted.
  EXPECT_FALSE(wren::retext_form(spec, other, one));
  EXPECT_EQ(other.fields[0].label, u"X");
}

// The values and the form's own rows are compared with the fresh form separately. Here the single
// value row is matched by its key, while the six rows of the form match by position.
TEST(FormRetext, SpecRowsFollowOnlyWhenTheirLayoutMatches) {
  DialogSpec spec = english_form();
  DialogValues values;
  values.fields = {DialogField::text("name", u"Name", u"")};  // another layout than the form's
  const DialogSpec fresh = german_form();
  ASSERT_TRUE(wren::retext_form(spec, values, fresh));
  EXPECT_EQ(values.fields[0].label, u"Name (de)");
  EXPECT_EQ(spec.fields[5].content, u"Los");  // the form's own layout matches the fresh one
}

// A form registered for the length of one test.
struct Registered {
  std::int32_t id;
  ~Registered() { wren::unregister_form(id); }
};

TEST(FormRegistry, IdsCountUpAndAreNeverReused) {
  std::vector<int> calls;
  // Each hook records its tag, so the list shows which forms were called and in which order.
  auto hooks_for = [&calls](int tag) {
    wren::FormHooks hooks;
    hooks.retext = [&calls, tag] { calls.push_back(tag); };
    return hooks;
  };
  Registered a{wren::register_form(nullptr, nullptr, "xaml", nullptr, hooks_for(1))};
  Registered b{wren::register_form(nullptr, nullptr, nullptr, nullptr, hooks_for(2))};
  // Has no retext hook, so the language change must pass over it.
  Registered c{wren::register_form(nullptr, nullptr, "win32", nullptr, {})};
  Registered d{wren::register_form(nullptr, nullptr, "win32", nullptr, hooks_for(4))};
  EXPECT_GE(a.id, 1);
  // Ids are compared with the first one and not with fixed numbers, since other tests in the
  // process may have taken ids before.
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(c.id, a.id + 2);

  wren::forms_language_changed();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 4}));  // in order, only where set

  wren::unregister_form(b.id);
  // Closing the same form twice, or an id that was never given out, has no effect on the others.
  wren::unregister_form(b.id);
  wren::unregister_form(-5);
  calls.clear();
  wren::forms_language_changed();
  EXPECT_EQ(calls, (std::vector<int>{1, 4}));

  Registered e{wren::register_form(nullptr, nullptr, "xaml", nullptr, {})};
  // The fourth form had a.id + 3. The next id follows it although the second form's id is free
  // again, so an old id cannot come to mean a new form.
  EXPECT_EQ(e.id, a.id + 4);
}

// A form that waits for work elsewhere is ended through its values, from inside its own
// finish hook's unregistering too.
TEST(FormRegistry, AFormIsFinishedThroughItsValues) {
  DialogValues mine, other;
  std::vector<wren::DialogResult> results;
  // Captured by reference, because the id is known only after the hooks have been handed over.
  std::int32_t id = 0;
  wren::FormHooks hooks;
  std::string seen;
  // The hook reads its capture after its record is gone: a use after free if it ran from the
  // record itself, which the sanitizers show.
  hooks.finish = [&, tag = std::string(64, 'x')](wren::DialogResult result) {
    wren::unregister_form(id);
    results.push_back(result);
    seen = tag;
  };
  id = wren::register_form(nullptr, &mine, "win32", nullptr, std::move(hooks));
  // The form is found by the address of its values. No form was registered with this one, so
  // nothing is called.
  EXPECT_FALSE(wren::finish_form(&other, wren::DialogResult::other));
  EXPECT_TRUE(wren::finish_form(&mine, wren::DialogResult::other));
  EXPECT_EQ(results, std::vector<wren::DialogResult>{wren::DialogResult::other});
  EXPECT_EQ(seen.size(), 64u);
  // The hook unregistered the form during the first call, so there is no longer a form to finish.
  EXPECT_FALSE(wren::finish_form(&mine, wren::DialogResult::other));  // closed
}

// Three forms are registered in the order self, later, third. The first hook changes the registry
// while the language change is still going through it.
TEST(FormRegistry, AHookMayCloseAndOpenForms) {
  std::vector<std::string> calls;
  // The hook reads these ids when it runs, by which time both forms have been registered.
  std::int32_t later = 0, opened = 0;
  std::int32_t self = 0;
  wren::FormHooks first;
  first.retext = [&] {
    calls.push_back("first");
    // Closes its own form (destroying the record it was called through), a later one, and
    // opens a new one; a long capture makes a use after free show under the sanitizers.
    std::string padding(64, 'x');
    wren::unregister_form(self);
    wren::unregister_form(later);
    wren::FormHooks fresh;
    fresh.retext = [&calls] { calls.push_back("opened"); };
    opened = wren::register_form(nullptr, nullptr, "xaml", nullptr, std::move(fresh));
    calls.push_back(padding.substr(0, 1));
  };
  self = wren::register_form(nullptr, nullptr, "xaml", nullptr, std::move(first));
  wren::FormHooks second;
  second.retext = [&calls] { calls.push_back("later"); };
  later = wren::register_form(nullptr, nullptr, "win32", nullptr, std::move(second));
  wren::FormHooks third;
  third.retext = [&calls] { calls.push_back("third"); };
  Registered kept{wren::register_form(nullptr, nullptr, "win32", nullptr, std::move(third))};

  wren::forms_language_changed();
  // "x" shows that the first hook ran to its end after its record was gone. The form closed on the
  // way is not called, nor is the one opened on the way, while the third still gets its turn.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "x", "third"}));
  // No Registered guard holds this form, and its hook refers to the local list, so it has to be
  // closed by hand.
  wren::unregister_form(opened);
}

// A form of random rows, as a sheet opens it, and its values after the person changed one
// thing a control of that row can change.
struct DrawnForm {
  DialogSpec spec;
  DialogValues values;
  std::string changed;  // what was changed, for the failure's message
};

// Draws one to five rows from five sorts, copies them into the values and changes one row of the
// copy. The form keeps its starting values, which is what a change is later measured against.
DrawnForm draw_form(std::mt19937& random) {
  DrawnForm drawn;
  const int rows = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < rows; ++i) {
    const std::string key = "row" + std::to_string(i);
    switch (random() % 5) {
      case 0: drawn.spec.fields.push_back(DialogField::text(key, u"Text", u"a,b\n1,2")); break;
      case 1:
        drawn.spec.fields.push_back(DialogField::number(key, u"Size", 12, 1, 99, 0, u"pt"));
        break;
      case 2:
        drawn.spec.fields.push_back(DialogField::choice(key, u"Type", {u"bar", u"line", u"pie"}, 1));
        break;
      case 3: drawn.spec.fields.push_back(DialogField::check(key, u"Legend", false)); break;
      default: drawn.spec.fields.push_back(DialogField::color(key, u"Colour", 0x336699)); break;
    }
  }
  drawn.values.fields = drawn.spec.fields;
  DialogField& f = drawn.values.fields[random() % drawn.values.fields.size()];
  drawn.changed = f.key;
  // Each change must differ from the starting value, or the form would count as untouched: 12
  // becomes 13, choice 1 becomes 2, an unchecked box is checked and the colour becomes black.
  switch (f.kind) {
    case 3: f.content += u"\n3,4"; break;
    case 4: f.value += 1; break;
    case 5: f.selected = 2; break;
    case 6: f.checked = true; break;
    default: f.rgb = 0x000000; break;
  }
  return drawn;
}

// Ending the program from outside keeps what was typed into a form that saves it, and only
// that: an untouched form, a change taken back, a form that saves nothing and a change its
// validator refuses are all cancelled, as the close button would.
TEST(FormEnd, OnlyTypingIntoAFormThatSavesItIsAccepted) {
  const unsigned seed = wren::testing::test_seed(118);
  std::mt19937 random(seed);
  for (int round = 0; round < 300; ++round) {
    DrawnForm drawn = draw_form(random);
    // Puts the seed, the round and the changed row into the message of a failure, as the rows are
    // random.
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                 ", changed " + drawn.changed);
    DialogSpec& spec = drawn.spec;
    // Holds the same fields as the form, so there is nothing to save even where saving is on.
    const DialogValues untouched{spec.fields};
    spec.saves_typing = false;
    EXPECT_EQ(wren::answer_at_end(spec, drawn.values), wren::DialogResult::cancel);
    spec.saves_typing = true;
    EXPECT_EQ(wren::answer_at_end(spec, drawn.values), wren::DialogResult::ok);
    EXPECT_EQ(wren::answer_at_end(spec, untouched), wren::DialogResult::cancel);
    // A validator refuses by returning a message; the empty string returned further down means the
    // values are accepted.
    spec.validate = [](const DialogValues&) { return std::u16string(u"Not a number."); };
    EXPECT_EQ(wren::answer_at_end(spec, drawn.values), wren::DialogResult::cancel);
    spec.validate = [](const DialogValues&) { return std::u16string(); };
    EXPECT_EQ(wren::answer_at_end(spec, drawn.values), wren::DialogResult::ok);
  }
}

// Every open form is answered at the end, each after storing what was typed into it and not
// yet committed (the text of a text box); a form without values is cancelled.
TEST(FormEnd, EveryOpenFormIsAnsweredAfterItsTypingIsStored) {
  DialogSpec chart;
  chart.saves_typing = true;
  chart.fields = {DialogField::text_area("csv", u"Data (CSV):", u"a,1", 8, false)};
  DialogValues chart_values{chart.fields};
  // saves_typing is not set here, so the half-typed password is cancelled although its commit hook
  // stores it.
  DialogSpec password;
  password.fields = {DialogField::text("password", u"Password:", u"")};
  DialogValues password_values{password.fields};
  std::vector<std::pair<std::string, wren::DialogResult>> answers;
  std::int32_t chart_id = 0;
  wren::FormHooks chart_hooks;
  // The typed text reaches the values only here. If the answer were decided before this hook ran,
  // the values would still equal the form's fields and the chart would be cancelled.
  chart_hooks.commit = [&] {
    chart_values.set_text("csv", u"a,1\nb,2");
    return 1;
  };
  // The id is read when the hook runs, so it may be assigned after the hook is built. The form
  // leaves the registry while the others are still waiting for their answer.
  chart_hooks.finish = [&](wren::DialogResult result) {
    wren::unregister_form(chart_id);  // a sheet closes itself as it answers
    answers.emplace_back("chart", result);
  };
  wren::FormHooks password_hooks;
  password_hooks.commit = [&] {
    password_values.set_text("password", u"half typ");
    return 1;
  };
  password_hooks.finish = [&](wren::DialogResult result) { answers.emplace_back("password", result); };
  // A form with neither a spec nor values, and without a commit hook.
  wren::FormHooks chooser_hooks;
  chooser_hooks.finish = [&](wren::DialogResult result) { answers.emplace_back("chooser", result); };
  chart_id = wren::register_form(&chart, &chart_values, "xaml", nullptr, std::move(chart_hooks));
  Registered p{wren::register_form(&password, &password_values, "win32", nullptr,
                                   std::move(password_hooks))};
  Registered c{wren::register_form(nullptr, nullptr, "win32", nullptr, std::move(chooser_hooks))};
  EXPECT_TRUE(wren::answer_forms_at_end());
  using R = wren::DialogResult;
  // The answers come in the order of registration, and the chart closing itself does not make the
  // next form miss its turn.
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, R>>{
                         {"chart", R::ok}, {"password", R::cancel}, {"chooser", R::cancel}}));
  // The chart unregistered itself, so its id finds nothing. The other two are closed by their
  // guards.
  EXPECT_FALSE(wren::forms_testing::find_form(chart_id));
}

}  // namespace
