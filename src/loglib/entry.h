// LogEntry: one log line being built by chaining field calls, then Write. An entry is
// either recording (it holds a record and the writer it will go to) or dropping (its
// severity was below the threshold, or the logger was closed): a dropping entry holds
// no buffer, and every call on it returns at once, without formatting its arguments.
//
// Fields keep their call order. By convention: Svc, Fn, Error when there is one, the
// caller's typed fields with lower-camel-case keys, Comment last.
//
// Thread-safety: an entry is built and written by one thread. Write hands the record
// to the asynchronous writer and takes no logger lock.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "loglib/severity.h"
#include "utilz/error.h"
#include "utilz/format.h"

namespace loglib {

class AsyncWriter;

class [[nodiscard]] LogEntry {
 public:
  // A dropping entry.
  LogEntry() = default;
  // A recording entry for `writer`, stamped now, starting with service=`service`.
  LogEntry(std::shared_ptr<AsyncWriter> writer, Severity level, std::string_view service);

  LogEntry(LogEntry&&) noexcept = default;
  LogEntry& operator=(LogEntry&&) noexcept = default;
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;
  ~LogEntry();

  bool Recording() const { return writer_ != nullptr; }

  // subsystem=name: the module that logs.
  LogEntry& Svc(std::string_view name) { return Str("subsystem", name); }
  // fn=name: the operation that logs.
  LogEntry& Fn(std::string_view name) { return Str("fn", name); }
  // error=the error's text; nothing when there is no error.
  LogEntry& Error(const utilz::Error& err) { return Str("error", err.Text()); }
  LogEntry& Error(const std::optional<utilz::Error>& err) { return err ? Error(*err) : *this; }

  LogEntry& Str(std::string_view key, std::string_view v) {
    if (Recording()) addText(key, v);
    return *this;
  }
  // A JSON array of the texts; nothing for an empty list.
  LogEntry& Strs(std::string_view key, const std::vector<std::string>& v) {
    if (Recording() && !v.empty()) addTexts(key, v);
    return *this;
  }

  // Integers of any width and sign in decimal (enumerations as their underlying
  // integer), floating point in the shortest form that reads back exactly, and the text
  // "NAN" for anything that is not a number, bool included.
  template <class T>
  LogEntry& Num(std::string_view key, const T& v) {
    if (!Recording()) return *this;
    if constexpr (std::same_as<T, bool>) {
      addText(key, "NAN");
    } else if constexpr (std::signed_integral<T>) {
      addInt(key, static_cast<int64_t>(v));
    } else if constexpr (std::unsigned_integral<T>) {
      addUint(key, static_cast<uint64_t>(v));
    } else if constexpr (std::same_as<T, float>) {
      addFloat(key, v);
    } else if constexpr (std::floating_point<T>) {
      addDouble(key, static_cast<double>(v));
    } else if constexpr (std::is_enum_v<T>) {
      return Num(key, static_cast<std::underlying_type_t<T>>(v));
    } else {
      addText(key, "NAN");
    }
    return *this;
  }

  LogEntry& Bool(std::string_view key, bool v) {
    if (Recording()) addBool(key, v);
    return *this;
  }

  // comment=the format with the arguments substituted at printf-style placeholders
  // (%s %d %v %q, see utilz::Format). The format always goes through substitution, so
  // "%%" gives "%" even without arguments; nothing is added for an empty format.
  template <class... A>
  LogEntry& Comment(std::string_view format, const A&... args) {
    if (Recording() && !format.empty()) addText("comment", utilz::Format(format, args...));
    return *this;
  }

  // Hands the record to the writer; a writer that refuses it (closed) loses the line
  // silently. Afterwards the entry is dropping, so a second Write does nothing.
  void Write();

 private:
  void addText(std::string_view key, std::string_view v);
  void addTexts(std::string_view key, const std::vector<std::string>& v);
  void addInt(std::string_view key, int64_t v);
  void addUint(std::string_view key, uint64_t v);
  void addDouble(std::string_view key, double v);
  void addFloat(std::string_view key, float v);
  void addBool(std::string_view key, bool v);

  std::shared_ptr<AsyncWriter> writer_;
  std::string rec_;
  Severity level_ = Severity::None;
};

}  // namespace loglib
