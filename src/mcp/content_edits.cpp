// The commands that change a note's text: replace_text, set_markdown, insert_markdown,
// apply_block, toggle_checkbox, add_tag and remove_tag. Each wraps one scripted change of the
// document; `edit_note` applies it in the editor that shows the note (one undo step, saved at
// once) or else to the stored note.
#include <memory>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/dialect/serialize.hpp"
#include "core/script/edits.hpp"
#include "core/script/markdown_body.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;
namespace script = core::script;

namespace {

// Label of the undo step an edit leaves in the editor; the same text is sent back as "undo", but
// only once the editor took the change.
constexpr const char16_t* kUndoName = u"Script edit";

// Runs the scripted change on the live document, then hands the outcome to the editor as a single
// change. Each check relies on refuse not returning, so nothing is applied after an error.
void edit_in_editor(const OpenEditor& open, const ScriptedChange& change,
                    const ChangeAnswer& answer, const Reply& reply) {
  editor::Editor& editor = *open.editor;
  // Kept as a copy: it serves the script as the cursor and is mapped onto the new text further
  // down.
  const core::edit::Selection before = editor.selection();
  script::Change result = change(editor.document(), drawing_of(open.attachments), before);
  if (!result.error.empty()) refuse(result.error);
  JsonValue object = json_object();
  // The command's own fields are filled in while the result is whole; applying the change moves
  // its blocks out.
  answer(object, result);
  bool applied = false;
  if (result.changed) {
    // Tested only when there is something to change, so an edit that alters nothing still gets an
    // answer from a read-only editor.
    if (editor.read_only()) refuse("the editor refused the change (is the note locked?).");
    // A caret named by the script becomes an empty selection there. Otherwise the old selection is
    // carried from the old text to the new, which needs both texts and so must be worked out
    // before the blocks are moved.
    const core::edit::Selection after =
        result.caret ? core::edit::Selection{*result.caret, *result.caret}
                     : script::map_selection(before, editor.plain_text(),
                                             core::dialect::editable_text(result.document));
    applied = editor.apply_change(
        core::edit::DocumentChange{std::move(result.document.blocks), after, kUndoName});
    if (applied) {
      open.view->save_all();
      put(object, "undo", to_utf8(kUndoName));
    }
  }
  put(object, "zguid", core::ascii_upper(shown_note_id(*open.view)));
  // Reports what the editor accepted, not what the script worked out: false also when apply_change
  // turned the change down.
  put(object, "changed", applied);
  put(object, "editor", open.kind);
  // Read after the change, so an edit of the title line shows in the answer.
  put(object, "title", to_utf8(core::dialect::document_title(editor.document())));
  reply(std::move(object));
}

// Edits the stored note when no editor shows it. The arguments come by value because the step
// given to store_then keeps its own copies; that step does the store work and returns a second
// one, which sends the reply.
void edit_in_store(const std::string& id, ScriptedChange change, ChangeAnswer answer, Reply reply) {
  store_then(reply, [id, change, answer, reply](core::NoteStore* store) -> UiStep {
    const std::string stored = resolve_zguid(*store, id);
    auto object = std::make_shared<JsonValue>(json_object());
    std::string title;
    bool changed = false;
    notes::SaveRequest request;
    request.note_id = stored;
    // Captures the locals around it by reference, so it may only run while write_note is running;
    // title and changed are read straight afterwards.
    request.change = [&](core::NoteStore& s, core::NotePackage& package) -> core::Result<bool> {
      // Has to come before the parse, which dereferences the markdown: a note without any is
      // refused just like an encrypted or locked one.
      if (package.content_enc || package.meta.lock || !package.markdown) refuse(kProtectedText);
      const core::dialect::Document document{core::dialect::parse(to_utf16(*package.markdown))};
      // There is no editor here and so no selection; the script gets nullopt and must cope without
      // a cursor.
      const script::Change result = change(document, drawing_of(package), std::nullopt);
      if (!result.error.empty()) refuse(result.error);
      answer(*object, result);
      title = package.meta.title;
      changed = result.changed;
      // False leaves the package as it was: neither its markdown nor its dates are touched, and
      // title keeps the stored one.
      if (!changed) return false;
      package.markdown = to_utf8(core::dialect::to_markdown(result.document));
      package.meta.modified = package.meta.date = s.now_ms();
      return true;
    };
    const notes::SaveOutcome saved = notes::write_note(store, request);
    // With changed set, the edit had been worked out and only the write failed, so the message
    // says so. A failure without a change is passed on in its own words below.
    if (!saved.saved && changed)
      refuse("the note was edited but could not be saved: " + notes::failure_words(saved));
    if (!saved.saved) refuse(saved.error);
    put(*object, "zguid", core::ascii_upper(stored));
    put(*object, "changed", changed);
    put(*object, "editor", "none");
    // Nothing was altered, so this path neither logs nor calls notify_changed.
    if (!changed) {
      put(*object, "title", title);
      return [object, reply] { reply(std::move(*object)); };
    }
    // The edit may have changed the title, so it is taken again from the written row; the title
    // from before the edit stands in when there is no row.
    if (std::optional<core::NoteListItem> row = store->item(stored)) title = row->title;
    put(*object, "title", title);
    notes::log("script edit " + stored);
    return [object, reply] {
      notes::notify_changed();
      reply(std::move(*object));
    };
  });
}

// A missing argument and an empty one both come out as empty text, so callers cannot tell them
// apart.
std::u16string opt_text(const Args& args, std::string_view name) {
  return to_utf16(args.opt_string(name).value_or(""));
}

}  // namespace

// Looks for an open editor first, so that the change works on the text shown there and not on the
// stored copy. Only when there is none does the store path run, with the id as it was given.
void edit_note(const std::string& id, ScriptedChange change, ChangeAnswer answer, Reply reply) {
  if (std::optional<OpenEditor> open = find_editor(trim_text(id))) {
    edit_in_editor(*open, change, answer, reply);
    return;
  }
  edit_in_store(id, std::move(change), std::move(answer), std::move(reply));
}

void replace_text(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::u16string find = to_utf16(args.require_string("find", true));
  if (find.empty()) refuse("replace_text: \"find\" is empty.");
  // Kept optional so that a forgotten "replace" is refused while an empty one is taken as a
  // deletion.
  const std::optional<std::string> replace = args.opt_string("replace");
  if (!replace) refuse("replace_text requires \"replace\" (the new text; \"\" deletes).");
  const bool all = args.opt_bool("all").value_or(false);
  const bool case_sensitive = args.opt_bool("case_sensitive").value_or(true);
  edit_note(
      id,
      [find, with = to_utf16(*replace), all, case_sensitive](const auto& document, const auto&,
                                                             const auto&) {
        return script::replace_text(document, find, with, all, case_sensitive);
      },
      [](JsonValue& a, const script::Change& c) { put(a, "replaced", c.count); }, std::move(reply));
}

void set_markdown(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::u16string markdown = to_utf16(args.require_string("markdown", true));
  const bool discard = args.opt_bool("discard_attachments").value_or(false);
  edit_note(
      id,
      [markdown, discard](const auto& document, const auto& is_drawing, const auto&) {
        return script::set_markdown(document, markdown, discard, is_drawing);
      },
      [](JsonValue& a, const script::Change& c) {
        // The length is given only for a change; an answer with "changed" false has no such field.
        if (c.changed) put(a, "length", c.length);
      },
      std::move(reply));
}

void insert_markdown(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::u16string markdown = to_utf16(args.require_string("markdown"));
  const std::string at =
      args.opt_one_of("at", {"start", "end", "after_heading", "cursor"}).value_or("end");
  const std::optional<std::string> heading = args.opt_string("heading");
  // A heading of blanks alone counts as missing.
  if (at == "after_heading" && (!heading || trim_text(*heading).empty()))
    refuse("insert_markdown: \"at\": \"after_heading\" needs \"heading\" (the heading's text).");
  // Also catches a heading sent without "at": "at" then falls back to "end", and the call is
  // refused instead of the heading being silently ignored.
  if (at != "after_heading" && heading)
    refuse("insert_markdown: \"heading\" is only read with \"at\": \"after_heading\".");
  edit_note(
      id,
      [markdown, at, heading = to_utf16(heading.value_or(""))](const auto& document, const auto&,
                                                               const auto& selection) {
        return script::insert_markdown(document, markdown, at, heading, selection);
      },
      [](JsonValue& a, const script::Change& c) {
        // Without a change there is no place to report, so all three fields stay out.
        if (!c.changed) return;
        put(a, "at", c.at);
        put(a, "location", c.location);
        put(a, "inserted", c.inserted);
      },
      std::move(reply));
}

void apply_block(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  std::vector<std::string_view> names(script::block_names().begin(), script::block_names().end());
  const std::optional<std::string> block = args.opt_one_of("block", names);
  // -1 stands for "no paragraph given", since 0 is a paragraph's index; toggle_checkbox uses the
  // same mark.
  const std::int64_t paragraph = args.opt_int("paragraph", 0).value_or(-1);
  const std::u16string match = opt_text(args, "match");
  if (!block)
    refuse(
        "apply_block requires \"block\": one of h1, h2, h3, p, bullet, numbered, checkbox, "
        "quote, code.");
  edit_note(
      id,
      [block = *block, paragraph, match](const auto& document, const auto& is_drawing,
                                         const auto&) {
        return script::apply_block(document, block, static_cast<std::int32_t>(paragraph), match,
                                   is_drawing);
      },
      [](JsonValue& a, const script::Change& c) {
        // Paragraph and type are reported even when the block already had the wanted type; "from"
        // appears only with a real change.
        put(a, "paragraph", c.paragraph);
        if (c.changed) put(a, "from", c.from);
        put(a, "type", c.type);
      },
      std::move(reply));
}

void toggle_checkbox(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  // Stays optional down to the script, which thus sees three cases: true, false and not given.
  const std::optional<bool> checked = args.opt_bool("checked");
  const std::optional<std::int64_t> index = args.opt_int("index", 0);
  // Goes by presence, so even an empty "match" beside "index" is refused. "paragraph" together
  // with "match" passes here and is left to the script.
  if (index && (args.has("paragraph") || args.has("match")))
    refuse("toggle_checkbox: give one of \"index\", \"paragraph\" or \"match\".");
  const std::int64_t paragraph = args.opt_int("paragraph", 0).value_or(-1);
  const std::u16string match = opt_text(args, "match");
  edit_note(
      id,
      [item = index.value_or(-1), paragraph, match, checked](const auto& document,
                                                             const auto& is_drawing, const auto&) {
        return script::toggle_checkbox(document, static_cast<std::int32_t>(item),
                                       static_cast<std::int32_t>(paragraph), match, checked,
                                       is_drawing);
      },
      [](JsonValue& a, const script::Change& c) {
        put(a, "paragraph", c.paragraph);
        put(a, "text", to_utf8(c.text));
        put(a, "checked", c.checked);
      },
      std::move(reply));
}

void add_tag(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::u16string tag = to_utf16(tag_argument(args.require_string("tag"), "add_tag"));
  edit_note(
      id,
      [tag](const auto& document, const auto&, const auto&) {
        return script::add_tag(document, tag);
      },
      [](JsonValue& a, const script::Change& c) { put(a, "tag", to_utf8(c.tag)); },
      std::move(reply));
}

void remove_tag(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::u16string tag = to_utf16(tag_argument(args.require_string("tag"), "remove_tag"));
  edit_note(
      id,
      [tag](const auto& document, const auto&, const auto&) {
        return script::remove_tag(document, tag);
      },
      [](JsonValue& a, const script::Change& c) {
        put(a, "tag", to_utf8(c.tag));
        put(a, "removed", c.count);
      },
      std::move(reply));
}

}  // namespace wren::mcp::cmd
