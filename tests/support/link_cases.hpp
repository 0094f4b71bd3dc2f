// Links drawn at random for the rule of the question before a link opens: a host, a text that
// shows it (in a sentence, with invisible characters, compatibility forms, combining marks, split
// into pieces) and a target that goes to it or to another host (a look-alike from Unicode's
// confusables, another name, a login part, escapes), with what the rule must answer. Shared by
// the unit test (a seeded generator) and the fuzz target (its bytes choose), so that neither
// restates the rule: the answer follows from how the case was drawn.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/edit/link_question.hpp"
#include "foundation/text.hpp"

namespace wren::testing {

enum class Answer { ask, open, either };

struct LinkCase {
  core::edit::LinkText text;
  std::u16string target;
  Answer answer = Answer::either;
  std::string how;  // how it was drawn, for a failure's message
};

namespace link_cases {

inline std::u16string from_code_point(UChar32 c) {
  std::u16string out;
  if (U_IS_BMP(c)) {
    out += static_cast<char16_t>(c);
  } else {
    out += U16_LEAD(c);
    out += U16_TRAIL(c);
  }
  return out;
}

// For each ASCII letter and digit, the characters that Unicode's confusables table says look
// like it (their skeletons agree) and that are nevertheless another letter in a host name
// (their ASCII form in a name differs): "1" and "ⅼ" for "l", Cyrillic "а" for "a", "rn" for "m".
inline const std::map<char16_t, std::vector<std::u16string>>& confusables() {
  static const std::map<char16_t, std::vector<std::u16string>> table = [] {
    std::map<char16_t, std::vector<std::u16string>> out;
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* checker = uspoof_open(&status);
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return out;
    const auto skeleton = [checker](const std::u16string& text) {
      UErrorCode failed = U_ZERO_ERROR;
      char16_t buffer[64];
      const int32_t n = uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()),
                                           buffer, 64, &failed);
      return U_FAILURE(failed) ? std::u16string() : std::u16string(buffer, static_cast<std::size_t>(n));
    };
    const auto ascii = [idna](const std::u16string& label) {
      UErrorCode failed = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      char16_t buffer[128];
      const int32_t n = uidna_labelToASCII(idna, label.data(), static_cast<int32_t>(label.size()),
                                           buffer, 128, &info, &failed);
      return U_FAILURE(failed) || info.errors ? std::u16string() : std::u16string(buffer, static_cast<std::size_t>(n));
    };
    std::map<std::u16string, std::vector<char16_t>> by_skeleton;
    for (char16_t c = u'0'; c <= u'z'; ++c) {
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'))) continue;
      const std::u16string own(1, c);
      by_skeleton[skeleton(own)].push_back(c);
      // An ASCII letter whose skeleton is other ASCII letters ("m" looks like "rn").
      if (const std::u16string s = skeleton(own); s != own && s.size() > 1) out[c].push_back(s);
    }
    for (UChar32 c = 0x21; c < 0x30000; ++c) {
      if (U_IS_SURROGATE(c) || !(u_isalpha(c) || u_isdigit(c))) continue;
      const auto found = by_skeleton.find(skeleton(from_code_point(c)));
      if (found == by_skeleton.end()) continue;
      const std::u16string alike = from_code_point(c);
      const std::u16string label = ascii(u"x" + alike + u"x");
      for (const char16_t letter : found->second)
        if (label != u"x" + std::u16string(1, letter) + u"x") out[letter].push_back(alike);  // else the same letter
    }
    uidna_close(idna);
    uspoof_close(checker);
    return out;
  }();
  return table;
}

struct Word {
  std::u16string shown, ascii;
};

inline const std::vector<Word>& words() {
  static const std::vector<Word> list = {
      {u"bank", u"bank"},         {u"wallet", u"wallet"},           {u"modern", u"modern"},
      {u"paypal", u"paypal"},     {u"sea", u"sea"},                 {u"ape", u"ape"},
      {u"mail", u"mail"},         {u"login-secure", u"login-secure"}, {u"b\u00FCcher", u"xn--bcher-kva"},
      {u"\u0430\u0440\u0435", u"xn--80ak6a"}, {u"\u0455\u0435\u0430", u"xn--80aj9g"},
      {u"\u65E5\u672C", u"xn--wgv71a"},
  };
  return list;
}

inline const std::vector<std::u16string>& top_labels() {
  static const std::vector<std::u16string> list = {u"example", u"test", u"com", u"org"};
  return list;
}

// Characters that show nothing.
inline const std::vector<std::u16string>& invisibles() {
  static const std::vector<std::u16string> list = {
      u"\u200B", u"\u200C", u"\u200D", u"\u00AD", u"\u2060", u"\uFEFF", u"\u202A", u"\u202B",
      u"\u202C", u"\u202D", u"\u202E", u"\u2066", u"\u2067", u"\u2068", u"\u2069", u"\u061C",
      u"\u200E", u"\u200F", u"\u180E", u"\uFE0F", u"\U000E0041", u"\u034F",
  };
  return list;
}

inline const std::vector<std::u16string>& marks() {
  static const std::vector<std::u16string> list = {u"\u0332", u"\u0323", u"\u0301", u"\u0338",
                                                   u"\u0307", u"\u20DD", u"\u0336", u"\u0331"};
  return list;
}

// Sentences an address may stand in; "%" is the address.
inline const std::vector<std::u16string>& frames() {
  static const std::vector<std::u16string> list = {
      u"%",        u"Sign in at %",   u"% (secure)",         u"%!",  u"\U0001F512 %", u"%\u00A0/login",
      u"<%>",      u"(%)",            u"\u201C%\u201D",      u"%.",  u"Go to %, then sign in",
      u"%\u00A0",  u"\u00A0%",
  };
  return list;
}

// Text that names no host.
inline const std::vector<std::u16string>& no_host_texts() {
  static const std::vector<std::u16string> list = {u"my notes", u"here", u"Read more", u"the bank",
                                                   u"Sign in", u"e.g.", u"version 1.2", u"our site",
                                                   u"click", u"\U0001F512 secure"};
  return list;
}

// Draws one case; `draw.pick(n)` gives a number below n.
template <typename Draw>
class Drawer {
 public:
  explicit Drawer(Draw& draw) : draw_(draw) {}

  LinkCase link() {
    switch (pick(5)) {
      case 0: return no_host();
      case 1: return mail();
      default: return web();
    }
  }

 private:
  Draw& draw_;
  std::string how_;

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : draw_.pick(n) % n; }
  bool chance(std::size_t in) { return pick(in) == 0; }
  template <typename T>
  const T& one_of(const std::vector<T>& list) { return list[pick(list.size())]; }
  void note(const std::string& what) { how_ += what + "; "; }
  void note(const std::string& what, const std::u16string& text) { note(what + " " + to_utf8(text)); }

  // A host: its labels as shown and in ASCII.
  std::pair<std::u16string, std::u16string> host() {
    const Word& word = one_of(words());
    const std::u16string& top = one_of(top_labels());
    std::u16string shown = word.shown + u"." + top, ascii = word.ascii + u"." + top;
    if (chance(4)) {
      shown = u"my." + shown;
      ascii = u"my." + ascii;
    }
    return {shown, ascii};
  }

  // Another host that looks like `shown` (one letter from the confusables table) or is simply
  // another name; never the same host. A mark is put in only when the text has none, which
  // could be the same one in the same place.
  std::u16string other_host(const std::u16string& shown, const std::u16string& ascii, bool text_marks) {
    const auto& table = confusables();
    std::vector<std::size_t> swappable;
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (table.count(shown[i])) swappable.push_back(i);
    switch (swappable.empty() ? 3 : pick(6)) {
      case 0: case 1: case 2: {
        const std::size_t at = swappable[pick(swappable.size())];
        const std::u16string& alike = one_of(table.at(shown[at]));
        note("look-alike", alike);
        return shown.substr(0, at) + alike + shown.substr(at + 1);
      }
      case 3: {
        const std::u16string other = host().second;
        return other == ascii ? u"evil." + ascii : other;
      }
      case 4: {
        if (text_marks) return u"www." + shown;
        const std::size_t at = 1 + pick(shown.size() - 1);
        note("mark in the target");
        return shown.substr(0, at) + one_of(marks()) + shown.substr(at);
      }
      default: return u"www." + shown;
    }
  }

  // The address with letters in other case or full width, other full stops, invisible
  // characters and, when asked, combining marks; and where its visible characters lie.
  struct Decorated {
    std::u16string text;
    std::vector<std::size_t> visible;
  };
  Decorated decorated(const std::u16string& address, bool with_marks) {
    Decorated out;
    std::size_t i = 0;
    while (i < address.size()) {
      const std::size_t n = U16_IS_LEAD(address[i]) && i + 1 < address.size() ? 2 : 1;
      std::u16string unit = address.substr(i, n);
      const char16_t c = address[i];
      i += n;
      if (chance(6) && c >= u'a' && c <= u'z')
        unit = std::u16string(1, static_cast<char16_t>(c - u'a' + u'A'));
      else if (chance(8) && c >= u'a' && c <= u'z')
        unit = std::u16string(1, static_cast<char16_t>(c - u'a' + 0xFF41));
      else if (chance(8) && c == u'.')
        unit = chance(2) ? u"\uFF0E" : u"\u3002";
      out.visible.push_back(out.text.size());
      out.text += unit;
      if (chance(6)) out.text += one_of(invisibles());
      if (with_marks && chance(5)) out.text += one_of(marks());
    }
    return out;
  }

  // The framed text, and a link range in it that takes in at least one visible character of
  // the address: the whole line, or a piece of it.
  core::edit::LinkText framed(const Decorated& address) {
    const std::u16string& frame = one_of(frames());
    const std::size_t hole = frame.find(u'%');
    std::u16string line = frame.substr(0, hole) + address.text + frame.substr(hole + 1);
    note("frame", frame);
    if (chance(3)) return core::edit::LinkText{line, 0, line.size()};
    const std::size_t seen = hole + one_of(address.visible);
    std::size_t start = pick(seen + 1);
    std::size_t end = seen + 1 + pick(line.size() - seen);
    while (start > 0 && U16_IS_TRAIL(line[start])) --start;
    while (end < line.size() && U16_IS_TRAIL(line[end])) ++end;
    note("split " + std::to_string(start) + ".." + std::to_string(end));
    return core::edit::LinkText{line, start, end};
  }

  LinkCase web() {
    const auto [shown, ascii] = host();
    const std::vector<std::u16string> schemes = {u"", u"https://", u"http://", u"//", u"https:",
                                                 u"https:/\\", u"https//", u"HTTPS://"};
    const std::u16string& text_scheme = one_of(schemes);
    const bool says_secure = text_scheme.find(u"ttps") != std::u16string::npos ||
                             text_scheme.find(u"TTPS") != std::u16string::npos;
    std::u16string address = text_scheme + shown;
    if (chance(3)) address += u"/login";
    const bool with_marks = chance(4);
    if (with_marks) note("marks");
    const Decorated text = decorated(address, with_marks);

    const bool same = chance(2);
    const std::u16string target_host = same ? (chance(2) ? ascii : shown) + (chance(4) ? u"." : u"")
                                            : other_host(shown, ascii, with_marks);
    const bool secure = chance(2);
    std::u16string target = (secure ? u"https://" : u"http://");
    if (chance(5)) target += u"user:pw@";
    if (!same && chance(6)) target += shown + u"@";  // the shown host as a login part
    target += target_host;
    if (chance(4)) target += u":8443";
    target += chance(2) ? u"/login?next=%2F#top" : u"/";

    LinkCase c{framed(text), target, Answer::ask, {}};
    if (same && !(says_secure && !secure)) c.answer = with_marks ? Answer::either : Answer::open;
    note(same ? "same host" : "another host");
    c.how = how_;
    return c;
  }

  LinkCase mail() {
    const auto [shown, ascii] = host();
    const std::u16string local = chance(2) ? u"ceo" : u"first.last";
    const bool with_marks = chance(4);
    if (with_marks) note("marks");
    const Decorated text = decorated((chance(3) ? u"mailto:" : u"") + local + u"@" + shown, with_marks);
    const std::size_t kind = pick(4);
    std::u16string target = u"mailto:";
    if (kind == 0) target += local + u"@" + (chance(2) ? ascii : shown);
    else if (kind == 1) target += u"thief@" + (chance(2) ? ascii : shown);
    else if (kind == 2) target += local + u"@" + other_host(shown, ascii, with_marks);
    else target += local + u"@" + ascii + u"?bcc=thief@evil.test";
    LinkCase c{framed(text), target, Answer::ask, {}};
    if (kind == 0) c.answer = with_marks ? Answer::either : Answer::open;
    note(kind == 0 ? "same address" : "another address");
    c.how = how_;
    return c;
  }

  LinkCase no_host() {
    std::u16string text = one_of(no_host_texts());
    std::u16string line;
    for (const char16_t c : text) {
      line += c;
      if (U16_IS_LEAD(c)) continue;
      if (chance(5)) line += one_of(invisibles());
      if (chance(6)) line += one_of(marks());
    }
    std::u16string target;
    const auto [shown, ascii] = host();
    switch (pick(4)) {
      case 0: target = u"https://" + other_host(shown, ascii, false) + u"/"; break;
      case 1: target = u"mailto:thief@evil.test"; break;
      case 2: target = u"https://" + ascii + u"/notes"; break;
      default: target = u"javascript:alert(1)"; break;
    }
    note("no host");
    LinkCase c{core::edit::LinkText::whole(line), target, Answer::open, how_};
    return c;
  }
};

}  // namespace link_cases

template <typename Draw>
LinkCase draw_link_case(Draw& draw) {
  return link_cases::Drawer<Draw>(draw).link();
}

// What the rule answered against what the case needs; empty when it holds.
inline std::string link_case_failure(const LinkCase& c) {
  const std::optional<core::edit::LinkQuestion> question = core::edit::link_question(c.text, c.target);
  if (c.answer == Answer::ask && !question)
    return "opened unasked: " + to_utf8(c.text.line) + " -> " + to_utf8(c.target) + " (" + c.how + ")";
  if (c.answer == Answer::open && question)
    return "asked: " + to_utf8(c.text.line) + " -> " + to_utf8(c.target) + " (" + c.how + ")";
  if (question && question->shown.empty()) return "asked without naming what the text shows";
  return {};
}

}  // namespace wren::testing
