#include "tools/def.h"

#include <algorithm>

#include "utilz/embed.h"
#include "utilz/json.h"

// Each distinct schema text, packed: hundreds of small files.
#define BV_SCHEMA_TEXT(n, file) BV_EMBED_FILE_PACKED(bvSchemaText##n, BV_SCHEMA_DIR "/" file);
#define BV_SCHEMA_FILE(file, n)
#include "tools/schemas/index.inc"
#undef BV_SCHEMA_TEXT
#undef BV_SCHEMA_FILE

namespace tools {
namespace {

struct embeddedFile {
  const char* name;
  const char* begin;
  const char* end;
};

#define BV_SCHEMA_TEXT(n, file)
#define BV_SCHEMA_FILE(file, n) {file, bvSchemaText##n##Begin, bvSchemaText##n##End},
constexpr embeddedFile kEmbedded[] = {
#include "tools/schemas/index.inc"
};
#undef BV_SCHEMA_TEXT
#undef BV_SCHEMA_FILE

bool jsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::span<const SchemaFile> SchemaFiles() {
  static const auto* const files = [] {
    auto* v = new std::vector<SchemaFile>;
    v->reserve(std::size(kEmbedded));
    for (const embeddedFile& f : kEmbedded) {
      v->push_back({f.name, utilz::Embedded(f.begin, f.end)});
    }
    return v;
  }();
  return *files;
}

utilz::Result<std::string_view> ReadSchemaFile(std::span<const SchemaFile> files,
                                               std::string_view name) {
  const auto it =
      std::find_if(files.begin(), files.end(), [&](const SchemaFile& f) { return f.Name == name; });
  if (it == files.end()) {
    return utilz::Fail("open schemas/" + std::string(name) + ": file does not exist");
  }
  return it->Text;
}

std::vector<tooldef::ToolDef> ForPlane(std::string_view plane) {
  std::vector<tooldef::ToolDef> out;
  for (const tooldef::ToolDef& row : tooldef::Catalog()) {
    if (row.Plane == plane) out.push_back(row);
  }
  return out;
}

utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool) {
  return InputSchema(tool, SchemaFiles(), SchemaForm::Full);
}

utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool, SchemaForm form) {
  return InputSchema(tool, SchemaFiles(), form);
}

utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool,
                                       std::span<const SchemaFile> files) {
  return InputSchema(tool, files, SchemaForm::Full);
}

utilz::Result<std::string> InputSchema(const tooldef::ToolDef& tool,
                                       std::span<const SchemaFile> files, SchemaForm form) {
  auto text = ReadSchemaFile(files, form == SchemaForm::Lean ? "lean/" + tool.Schema : tool.Schema);
  if (!text) {
    return utilz::Fail(
        utilz::Error::Wrap("tool " + tool.Name + " has no input schema", text.error()));
  }
  auto compact = CompactJSON(*text);
  if (!compact) {
    return utilz::Fail(utilz::Error::Wrap("tool " + tool.Name + ": input schema", compact.error()));
  }
  return compact;
}

std::string LeanDescription(const tooldef::ToolDef& tool) {
  // The sentences are joined by single spaces; each goes with the space before it, or
  // after it when it comes first.
  struct Change {
    std::string_view from, to;
  };
  static constexpr Change changes[] = {
      {tooldef::kPagedSentence, ""},
      {tooldef::kTwoStepDryRun, ""},
      {tooldef::kTwoStepLocal, ""},
      {tooldef::kServiceSentence, tooldef::kLeanServiceSentence},
  };
  std::string out = tool.Description;
  for (const Change& c : changes) {
    const size_t at = out.find(c.from);
    if (at == std::string::npos) continue;
    if (!c.to.empty()) {
      out.replace(at, c.from.size(), c.to);
    } else if (at > 0 && out[at - 1] == ' ') {
      out.erase(at - 1, c.from.size() + 1);
    } else {
      out.erase(at, c.from.size() + (at + c.from.size() < out.size() ? 1 : 0));
    }
  }
  return out;
}

std::string PersonDescription(const tooldef::ToolDef& tool) {
  std::string out = tool.Description;
  for (auto [from, to] : {std::pair{tooldef::kTwoStepDryRun, tooldef::kPersonDryRun},
                          std::pair{tooldef::kTwoStepLocal, tooldef::kPersonLocal}}) {
    if (const size_t at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  }
  return out;
}

std::string WithoutConfirm(std::string schema) {
  // The generator writes the argument as a member of "properties" with string values
  // only, which the writer below spells exactly as the compact text does.
  auto parsed = utilz::ParseJSON(schema);
  if (!parsed || !parsed->is_object()) return schema;
  const auto* props = parsed->get_object().if_contains("properties");
  const auto* confirm =
      props && props->is_object() ? props->get_object().if_contains("confirm") : nullptr;
  if (confirm == nullptr) return schema;
  const std::string member = "\"confirm\":" + utilz::WriteJSON(*confirm, {.sortKeys = false});
  boost::json::value want = *parsed;
  want.get_object()["properties"].get_object().erase("confirm");
  // The same text may stand deeper (a body with a field of that name): the cut is the one
  // that leaves exactly the schema without the top-level argument.
  for (size_t at = schema.find(member); at != std::string::npos; at = schema.find(member, at + 1)) {
    size_t from = at, to = at + member.size();
    if (to < schema.size() && schema[to] == ',') {
      ++to;  // the first or a middle member takes the comma after it
    } else if (from > 0 && schema[from - 1] == ',') {
      --from;  // the last one the comma before it
    }
    std::string cut = schema;
    cut.erase(from, to - from);
    if (auto v = utilz::ParseJSON(cut); v && *v == want) return cut;
  }
  return schema;
}

utilz::Result<std::string> CompactJSON(std::string_view text) {
  // Parsing only validates: the output is cut from the text itself, so that nothing the
  // parser normalizes (escapes, number spellings, repeated keys) is touched.
  if (auto v = utilz::CheckJSON(text); !v) return utilz::Fail(v.error());
  // Written through a pointer into room made once: start-up compacts every tool's schema,
  // and a push_back per byte was most of that time.
  std::string out;
  out.resize_and_overwrite(text.size(), [text](char* p, size_t) {
    char* w = p;
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i++];
      if (jsonSpace(c)) continue;
      *w++ = c;
      if (c != '"') continue;
      // A string goes as it is, escapes included, up to its closing quote.
      while (i < text.size()) {
        const char s = text[i++];
        *w++ = s;
        if (s == '"') break;
        if (s == '\\' && i < text.size()) *w++ = text[i++];
      }
    }
    return static_cast<size_t>(w - p);
  });
  return out;
}

}  // namespace tools
