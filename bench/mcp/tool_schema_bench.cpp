// Checking a tool call's arguments beside parsing the same arguments text, as tools/call does
// both for every call:
// - a 1 MB zt_set_markdown call (goal: the check within 0.1x of the parse);
// - a zt_list_notes call of six arguments (goal: within 3x);
// - arrays of 10,000 and 100,000 numbers against an array of strings, every element failing
//   (goal: the larger within 15x of the smaller, that is linear).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/json.hpp"
#include "mcp/tool_catalog.hpp"
#include "mcp/tool_schema.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using wrenwin::JsonValue;

JsonValue parsed(const std::string& text) {
  JsonValue value;
  if (!JsonValue::parse(text, &value)) std::abort();
  return value;
}

// The schema of a tool of the shipped catalogue.
const JsonValue& shipped_schema(const std::string& name) {
  static const wren::mcp::ToolCatalog catalog = [] {
    wren::mcp::ToolCatalog read;
    std::string error;
    if (!read.read_tool_catalog(WREN_SHIPPED_AUTOMATION "/WrenfolioMCPTools.json", &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return read;
  }();
  for (const wren::mcp::ToolSpec& tool : catalog.tools)
    if (tool.name == name) return tool.input_schema;
  std::abort();
}

const JsonValue& tags_schema() {
  static const JsonValue schema = parsed(
      R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}}}})");
  return schema;
}

const std::string& set_markdown_call() {
  static const std::string text = [] {
    JsonValue arguments;
    arguments.set("zguid", "6F1C2B7E-0B7A-4B8E-9A51-2D0C6E1F3A90");
    arguments.set("markdown", wren::bench::mixed_markdown(1'000'000, 7));
    arguments.set("discard_attachments", false);
    return arguments.dump();
  }();
  return text;
}

const std::string kListNotesCall =
    R"({"label":"notes","tag":"work","starred":true,"color":"blue","sort":"title","limit":50})";

std::string numbers_call(int count) {
  std::string text = R"({"tags":[)";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "]}";
}

void run_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    JsonValue value;
    if (!JsonValue::parse(text, &value)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value.members.data());
  }
}

// The check of tools/call: the schema, then the refinements over the normalised arguments.
void run_check(benchmark::State& state, const JsonValue& schema, const std::string& text,
               bool accepted) {
  const JsonValue arguments = parsed(text);
  const JsonValue refinements = parsed(R"([{"test":{"not":{"defined":"never"}},"message":"x"}])");
  for (auto _ : state) {
    JsonValue normalized;
    std::string message;
    const bool ok = wren::mcp::validate_tool_arguments(schema, arguments, &normalized, &message) &&
                    wren::mcp::apply_refinements(refinements, normalized, &message);
    if (ok != accepted) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(normalized.members.data());
    benchmark::DoNotOptimize(message.data());
  }
}

void BM_ParseSetMarkdown(benchmark::State& state) { run_parse(state, set_markdown_call()); }
void BM_CheckSetMarkdown(benchmark::State& state) {
  run_check(state, shipped_schema("zt_set_markdown"), set_markdown_call(), true);
}
void BM_ParseListNotes(benchmark::State& state) { run_parse(state, kListNotesCall); }
void BM_CheckListNotes(benchmark::State& state) {
  run_check(state, shipped_schema("zt_list_notes"), kListNotesCall, true);
}
void BM_CheckFailingNumbers(benchmark::State& state) {
  run_check(state, tags_schema(), numbers_call(static_cast<int>(state.range(0))), false);
}

BENCHMARK(BM_ParseSetMarkdown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckSetMarkdown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseListNotes);
BENCHMARK(BM_CheckListNotes);
BENCHMARK(BM_CheckFailingNumbers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("1 MB set_markdown: check / parse", "BM_CheckSetMarkdown", "BM_ParseSetMarkdown", 0.1);
    r.ratio("six-argument list_notes: check / parse", "BM_CheckListNotes", "BM_ParseListNotes", 3);
    r.ratio("failing numbers: 100,000 / 10,000", "BM_CheckFailingNumbers/100000",
            "BM_CheckFailingNumbers/10000", 15);
  });
}
