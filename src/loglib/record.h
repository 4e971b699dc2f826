// The compact record an entry builds on the caller's thread and the console formatter
// reads on the writer thread. Keeping the caller's side to plain copies of bytes and
// integers is the point: turning numbers into text and quoting happen off the hot path.
//
// Layout (native byte order, never leaves the process):
//   header: the creation time, int64 nanoseconds since the Unix epoch
//   fields, in call order: kind (1 byte), key length (u32), key, then the value:
//     text   length (u32), bytes
//     int    int64          uint   uint64          double  IEEE double
//     bool   1 byte         texts  count (u32), then length (u32) and bytes of each
//
// Pure functions over caller-owned buffers; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace loglib {

enum class fieldKind : uint8_t {
  text = 1,
  int64 = 2,
  uint64 = 3,
  float64 = 4,
  boolean = 5,
  texts = 6
};

void beginRecord(std::string& rec, int64_t unixNanos);
// A record that is one finished line (without its newline), written as it is: for the
// reports of components with a line format of their own, so that they share the one
// writer of standard error. Its header holds kVerbatim instead of a time.
inline constexpr int64_t kVerbatim = INT64_MIN;
void verbatimRecord(std::string& rec, std::string_view line);
// The line of a verbatim record; nothing for any other record.
std::optional<std::string_view> verbatimLine(std::string_view rec);
void appendText(std::string& rec, std::string_view key, std::string_view v);
void appendInt(std::string& rec, std::string_view key, int64_t v);
void appendUint(std::string& rec, std::string_view key, uint64_t v);
void appendDouble(std::string& rec, std::string_view key, double v);
void appendBool(std::string& rec, std::string_view key, bool v);
void appendTexts(std::string& rec, std::string_view key, std::span<const std::string> v);

// Walks a record. Every read is bounds-checked, because AsyncWriter::Write accepts
// arbitrary bytes: a malformed record makes next() fail instead of reading past the end.
class recordReader {
 public:
  explicit recordReader(std::string_view rec) : rest_(rec) {}

  std::optional<int64_t> time();

  struct field {
    fieldKind kind;
    std::string_view key;
    // The bytes of a text; for texts, the encoded list that nextText() walks.
    std::string_view text;
    uint32_t count = 0;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
  };
  // False at the end of the record; sets malformed() when it stopped on bad bytes.
  bool next(field& f);
  bool malformed() const { return malformed_; }

  // The elements of a texts field, one per call: pass the field's text, which is
  // consumed as it goes.
  static std::optional<std::string_view> nextText(std::string_view& list);

 private:
  bool take(void* dst, size_t n);
  bool takeBytes(std::string_view& dst);

  std::string_view rest_;
  bool malformed_ = false;
};

}  // namespace loglib
