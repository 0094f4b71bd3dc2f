/*
 * Checks what a report contains before it is sent. make_feedback_report() and make_crash_report()
 * fill a Report, report_json() turns it into text, and the tests parse that text again to compare
 * members, their order and their lengths. The rest covers the pieces that feed a report: locale,
 * screen, system description, the pending crash file and the diagnostics setting. The screen query
 * is a process-wide hook, so each test that sets it clears it again.
 */
#include "feedback/report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/settings.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

using wrenfeedback::Attachment;
using wrenfeedback::Report;
using wrenwin::JsonValue;

// Bad JSON is recorded as a failure but does not stop the test; the value is returned anyway.
JsonValue parse(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(JsonValue::parse(text, &value, &error)) << error << "\n" << text;
  return value;
}

// Members are kept in the order they were read, so comparing this list also checks the order in
// which the report was written.
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& member : object.members) out.push_back(member.first);
  return out;
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t kept;
  } cases[] = {
      {std::string(19999, 'a') + "\xC3\xA9", 20000, 19999},  // 20,001 bytes, 2-byte end
      {std::string(20001, 'a'), 20000, 20000},
      {"abc", 3, 3},
      {"abc", 10, 3},
      {"\xE2\x82\xAC", 2, 0},  // the euro sign does not fit at all
      {"a\xE2\x82\xAC", 3, 1},
      {"a\xE2\x82\xAC", 4, 4},
      {"", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrenfeedback::utf8_prefix(c.text, c.limit).size(), c.kept) << c.limit;
}

TEST(ReportJson, FeedbackReportHasTheMembersInOrderAndItsAttachmentsInBase64) {
  Report report = wrenfeedback::make_feedback_report(
      "ciao", {{"a.png", "image/png", std::string("\x89PNG\0", 5)}, {"b.gif", "image/gif", "GIF"}},
      "palette", "ai-content");
  report.context.canvas = "cpu-dev";
  JsonValue json = parse(wrenfeedback::report_json(report));
  EXPECT_EQ(keys(json),
            (std::vector<std::string>{"type", "app", "bundle", "version", "os", "message", "ts",
                                      "build_type", "repo", "context", "images"}));
  EXPECT_EQ(json.find("type")->text, "feedback");
  EXPECT_EQ(json.find("app")->text, "Wrenfolio Linux");
  EXPECT_EQ(json.find("bundle")->text, wrenfeedback::kBundleId);
  EXPECT_EQ(json.find("version")->text, "1.0");
  EXPECT_EQ(json.find("message")->text, "ciao");
  EXPECT_EQ(json.find("build_type")->text, "direct");
  EXPECT_EQ(json.find("repo")->text, wrenfeedback::kRepositoryUrl);

  const JsonValue& images = *json.find("images");
  ASSERT_EQ(images.array_size(), 2u);
  EXPECT_EQ(keys(images.array_at(0)), (std::vector<std::string>{"name", "mime", "dataB64"}));
  // The image is the five bytes 89 50 4E 47 00, built with an explicit length because a zero byte
  // would end it early. The first three give "iVBO" and the last two "RwA=", so the zero is
  // encoded too.
  EXPECT_EQ(images.array_at(0).find("dataB64")->text, "iVBORwA=");
  EXPECT_EQ(images.array_at(1).find("name")->text, "b.gif");

  const JsonValue& context = *json.find("context");
  std::vector<std::string> context_keys = keys(context);
  // Guards the reads of the first two keys and the step back of three from the end.
  ASSERT_GE(context_keys.size(), 3u);
  EXPECT_EQ(context_keys[0], "source");
  EXPECT_EQ(context_keys[1], "category");
  EXPECT_EQ(context.find("category")->text, "ai-content");
  EXPECT_EQ(context.find("canvas")->text, "cpu-dev");
  EXPECT_EQ(context.find("engine")->text, "cairo");
  EXPECT_EQ(context.find("channel"), nullptr);
  // Only the two ends of the list are pinned down, because the members between them depend on the
  // machine that runs the test.
  EXPECT_EQ(std::vector<std::string>(context_keys.end() - 3, context_keys.end()),
            (std::vector<std::string>{"appName", "bundle", "build"}));
  EXPECT_EQ(context.find("appName")->text, "Wrenfolio Linux");
  EXPECT_EQ(context.find("build")->text, "2");
}

TEST(ReportJson, TimeIsWrittenAsPlainDigits) {
  Report report;
  report.ts = 1772719629123;
  std::string json = wrenfeedback::report_json(report);
  // The comma in the searched text shows that the number ends there, with neither a fraction nor
  // an exponent.
  EXPECT_NE(json.find("\"ts\":1772719629123,"), std::string::npos) << json;
}

TEST(ReportJson, EmptyRecordKeepsMessageAndTheFixedContextMembersOnly) {
  // A report with nothing filled in still has all its basic members, while unset context members,
  // the stack and the images are left out. Bundle, name and build are constants and appear
  // regardless.
  std::string json = wrenfeedback::report_json(Report{});
  EXPECT_EQ(json,
            "{\"type\":\"feedback\",\"app\":\"\",\"bundle\":\"example.wrenfolio.Wrenfolio\","
            "\"version\":\"\",\"os\":\"\",\"message\":\"\",\"ts\":0,\"build_type\":\"\","
            "\"repo\":\"\",\"context\":{\"appName\":\"Wrenfolio Linux\",\"bundle\":"
            "\"example.wrenfolio.Wrenfolio\",\"build\":\"2\"}}");
}

TEST(ReportJson, OverlongFieldsAreCutAtCharacterBoundaries) {
  Report report;
  // 199 letters and a 2-byte character make 201 bytes against a limit of 200, so the character
  // goes and 199 remain. The message meets the same edge at 20000.
  report.app = std::string(199, 'a') + "\xC3\xA9";
  report.version = std::string(150, 'v');
  report.os = std::string(300, 'o');
  report.message = std::string(19999, 'm') + "\xC3\xA9";
  report.stack = std::string(60000, 's');
  JsonValue json = parse(wrenfeedback::report_json(report));
  EXPECT_EQ(json.find("app")->text, std::string(199, 'a'));
  EXPECT_EQ(json.find("version")->text.size(), 100u);
  EXPECT_EQ(json.find("os")->text.size(), 200u);
  EXPECT_EQ(json.find("message")->text, std::string(19999, 'm'));
  EXPECT_EQ(json.find("stack")->text.size(), 50000u);
  EXPECT_EQ(keys(json).back(), "stack");
}

TEST(FeedbackReport, EmptyTextBecomesAttachmentOnlyWhenSomethingIsAttached) {
  // The substitute text depends on the attachments: without any, an empty message stays empty.
  std::vector<Attachment> one = {{"a.png", "image/png", "x"}};
  EXPECT_EQ(wrenfeedback::make_feedback_report("", one, "palette", "").message,
            "(attachment only)");
  JsonValue empty =
      parse(wrenfeedback::report_json(wrenfeedback::make_feedback_report("", {}, "palette", "")));
  EXPECT_EQ(empty.find("message")->text, "");
  EXPECT_EQ(empty.find("images"), nullptr);
  EXPECT_EQ(empty.find("context")->find("source")->text, "palette");
  EXPECT_EQ(empty.find("context")->find("category"), nullptr);
}

TEST(CrashReport, CarriesTheChannelAndAStackCutTo8000BytesAndNoUserContext) {
  wren::testing::ScopedEnvironment env;
  // Locale and screen are both made available here, so their absence from the context below shows
  // that a crash report leaves them out on purpose and not for lack of a value.
  env.set("LANG", "de_DE.UTF-8");
  wrenfeedback::set_screen_query([] { return wrenfeedback::ScreenInfo{1920, 1080, 96}; });
  Report report = wrenfeedback::make_crash_report("native crash: " + std::string(3000, 'x'),
                                                  std::string(9000, 'y'), "native-crash");
  wrenfeedback::set_screen_query(nullptr);
  EXPECT_EQ(report.type, "error");
  // The limit of 2000 includes the "native crash: " prefix.
  EXPECT_EQ(report.message.size(), 2000u);
  EXPECT_GT(report.ts, 0);
  JsonValue json = parse(wrenfeedback::report_json(report));
  EXPECT_EQ(json.find("images"), nullptr);
  // Crash reports cut the stack to 8000 bytes, well below the 50000 that report_json() allows.
  EXPECT_EQ(json.find("stack")->text.size(), 8000u);
  const JsonValue& context = *json.find("context");
  EXPECT_EQ(keys(context),
            (std::vector<std::string>{"host", "repo", "build_type", "channel", "version", "engine",
                                      "appName", "bundle", "build"}));
  EXPECT_EQ(context.find("channel")->text, "native-crash");
}

TEST(SystemContext, FillsLocaleAndScreenThroughTheSeam) {
  wren::testing::ScopedEnvironment env;
  env.set("LC_ALL", nullptr);
  // The character set and the modifier are cut off and the underscore becomes a hyphen, giving
  // "it-IT".
  env.set("LC_MESSAGES", "it_IT.UTF-8@euro");
  wrenfeedback::set_screen_query([] { return wrenfeedback::ScreenInfo{2560, 1440, 192}; });
  wrenfeedback::Context context = wrenfeedback::system_context("palette");
  // Clearing the hook also prepares the last check, where the screen text must be empty.
  wrenfeedback::set_screen_query(nullptr);
  EXPECT_EQ(context.source, "palette");
  EXPECT_EQ(context.locale, "it-IT");
  EXPECT_EQ(context.screen, "2560x1440@2x");
  EXPECT_EQ(context.keyboard, "");
  EXPECT_EQ(context.build_type, "direct");
  EXPECT_EQ(context.version, "1.0");
  EXPECT_FALSE(context.host.empty());
  EXPECT_EQ(wrenfeedback::system_context("").screen, "");  // no shell, no screen
}

// The factor is the DPI divided by 96 and rounded: 144 gives 1.5 and becomes 2, 120 gives 1.25 and
// becomes 1. It never falls below 1, so a DPI of 0 or 20 still yields 1. A width or height that is
// not positive gives no text at all.
TEST(SystemContext, ScreenScaleRoundsTheDpiToTheNearestWholeFactor) {
  struct Case {
    wrenfeedback::ScreenInfo screen;
    const char* text;
  } cases[] = {
      {{1920, 1080, 96}, "1920x1080@1x"},
      {{1920, 1080, 144}, "1920x1080@2x"},
      {{1920, 1080, 120}, "1920x1080@1x"},
      {{2560, 1440, 192}, "2560x1440@2x"},
      {{1920, 1080, 0}, "1920x1080@1x"},
      {{1920, 1080, 20}, "1920x1080@1x"},
      {{0, 1080, 96}, ""},
      {{1920, -1, 96}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wrenfeedback::screen_text(c.screen), c.text);
}

// An empty variable is passed over, but "C" and "POSIX" count as set: they end the search with no
// tag, even if a later variable names a language.
TEST(SystemContext, LocaleComesFromTheFirstSetVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* tag;
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE", "en_US", "fr-FR"},
      {"", "de_DE.ISO-8859-1", "en_US", "de-DE"},
      {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
      {nullptr, nullptr, "sr_RS@latin", "sr-RS"},
      {"C", "de_DE", "en_US", ""},
      {"C.UTF-8", nullptr, nullptr, ""},
      {nullptr, "POSIX", "en_US", ""},
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "ja", "ja"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrenfeedback::locale_tag(c.lc_all, c.lc_messages, c.lang), c.tag)
        << (c.lang ? c.lang : "-");
}

// Three numbers are always written: a fourth is dropped and absent ones become 0, so "6.5" turns
// into 6.5.0. A machine type that is not recognised is left out.
TEST(OsDescription, KernelReleaseAndMachine) {
  struct Case {
    const char* release;
    const char* machine;
    const char* text;
  } cases[] = {
      {"6.1.0-18-amd64", "x86_64", "Linux 6.1.0 x64"},
      {"5.15.90.1-microsoft-standard-WSL2", "x86_64", "Linux 5.15.90 x64"},
      {"6.5", "aarch64", "Linux 6.5.0 ARM64"},
      {"4.19.0", "i686", "Linux 4.19.0 x86"},
      {"6.8.0-rc1", "riscv64", "Linux 6.8.0"},
      {"", "", "Linux 0.0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrenfeedback::os_description(c.release, c.machine), c.text);
  // Without arguments the running system is described, so only the prefix can be compared.
  EXPECT_EQ(wrenfeedback::os_description().rfind("Linux ", 0), 0u);
}

// Blanks are trimmed at both ends but kept inside the line. Text with no visible line falls back
// to "native crash", so a report always has a summary.
TEST(PendingCrash, SummaryLineIsTheFirstNonBlankLineTrimmed) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"\n \t\r\n  Wrenfolio (Linux) - CRASH  x \t\r\ncausa: y\n", "Wrenfolio (Linux) - CRASH  x"},
      {"uno\ndue", "uno"},
      {"", "native crash"},
      {" \n\t\n\r\n", "native crash"},
  };
  for (const Case& c : cases) EXPECT_EQ(crash_summary_line(c.text), c.line);
}

TEST(PendingCrash, OnlyThisProgramsReportIsTakenAndAnEmptyFileIsRemoved) {
  wren::testing::TempFolder folder;
  std::filesystem::path file = folder / "wrenfolio-pending-crash.txt";
  std::string text = "unchanged";

  EXPECT_FALSE(take_pending_crash(folder.path().string(), &text));  // no file

  wren::testing::write_bytes(file, "");
  EXPECT_FALSE(take_pending_crash(folder.path().string(), &text));
  EXPECT_FALSE(std::filesystem::exists(file));

  wren::testing::write_bytes(file, "Some other program - CRASH\n");
  // The folder may be given with or without a trailing slash. A file from another program is left
  // alone and the caller's text is not touched.
  EXPECT_FALSE(take_pending_crash(folder.path().string() + "/", &text));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(text, "unchanged");

  std::string report = "\n\n  Wrenfolio (Linux) - CRASH  2026-03-05 14:07:09  pid=1 tid=1\n";
  wren::testing::write_bytes(file, report);
  EXPECT_TRUE(take_pending_crash(folder.path().string(), &text));
  // The text is returned in full, leading blank lines included, although recognising it has to
  // look past them. Removing the file means the same crash is not reported twice.
  EXPECT_EQ(text, report);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Diagnostics, SettingIsOnByDefault) {
  wren::testing::ScopedDataFolder data;
  EXPECT_TRUE(diagnostics_enabled());
  // Stored as a real false, which must win over the default on the very next read.
  wren::set_setting_bool("QJVSendDiagnosticLogs", false);
  EXPECT_FALSE(diagnostics_enabled());
}

}  // namespace
