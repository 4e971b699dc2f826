/*
 * Writes and reads the record layout. The append functions add a kind byte, a key with a length
 * prefix and the raw value to a caller-owned string, in native byte order. recordReader walks the
 * bytes back through take and takeBytes, which never read past the end. The first failure sets
 * malformed_, and every later next() call then stops. Writers call beginRecord before any append;
 * readers call time() before next().
 */
#include "loglib/record.h"

#include <cstring>
#include <limits>

namespace loglib {
namespace {

template <class T>
void appendRaw(std::string& rec, const T& v) {
  // Copies the value's bytes as they lie in memory, so the reader in the same process can memcpy
  // them back.
  rec.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Lengths are 32 bits to keep records small; a text beyond 4 GiB is cut at that
// length rather than corrupting the record.
void appendBytes(std::string& rec, std::string_view s) {
  // The prefix always equals the number of bytes appended: a 5-byte text writes 5 and then 5
  // bytes.
  const uint32_t n = s.size() > std::numeric_limits<uint32_t>::max()
                         ? std::numeric_limits<uint32_t>::max()
                         : static_cast<uint32_t>(s.size());
  appendRaw(rec, n);
  rec.append(s.data(), n);
}

void appendKey(std::string& rec, fieldKind kind, std::string_view key) {
  rec.push_back(static_cast<char>(kind));
  appendBytes(rec, key);
}

}  // namespace

void beginRecord(std::string& rec, int64_t unixNanos) {
  // Clearing lets one buffer be reused, and it keeps the header in the first 8 bytes.
  rec.clear();
  appendRaw(rec, unixNanos);
}

void verbatimRecord(std::string& rec, std::string_view line) {
  beginRecord(rec, kVerbatim);
  rec.append(line);
}

std::optional<std::string_view> verbatimLine(std::string_view rec) {
  int64_t head;
  // Fewer than 8 bytes cannot hold a header.
  if (rec.size() < sizeof head) return std::nullopt;
  std::memcpy(&head, rec.data(), sizeof head);
  if (head != kVerbatim) return std::nullopt;
  return rec.substr(sizeof head);
}

void appendText(std::string& rec, std::string_view key, std::string_view v) {
  appendKey(rec, fieldKind::text, key);
  appendBytes(rec, v);
}

void appendInt(std::string& rec, std::string_view key, int64_t v) {
  appendKey(rec, fieldKind::int64, key);
  appendRaw(rec, v);
}

void appendUint(std::string& rec, std::string_view key, uint64_t v) {
  appendKey(rec, fieldKind::uint64, key);
  appendRaw(rec, v);
}

void appendDouble(std::string& rec, std::string_view key, double v) {
  appendKey(rec, fieldKind::float64, key);
  appendRaw(rec, v);
}

void appendBool(std::string& rec, std::string_view key, bool v) {
  appendKey(rec, fieldKind::boolean, key);
  // Stored as 0 or 1; the reader treats any nonzero byte as true.
  rec.push_back(v ? 1 : 0);
}

void appendTexts(std::string& rec, std::string_view key, std::span<const std::string> v) {
  appendKey(rec, fieldKind::texts, key);
  appendRaw(rec, static_cast<uint32_t>(v.size()));
  for (const auto& s : v) appendBytes(rec, s);
}

// Copies and advances only when all n bytes are present; a short read leaves rest_ unchanged.
bool recordReader::take(void* dst, size_t n) {
  if (rest_.size() < n) return false;
  std::memcpy(dst, rest_.data(), n);
  rest_.remove_prefix(n);
  return true;
}

bool recordReader::takeBytes(std::string_view& dst) {
  uint32_t n;
  // Also checks the declared length against what is left: a length of 10 with 4 bytes left fails.
  if (!take(&n, sizeof n) || rest_.size() < n) return false;
  dst = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

std::optional<int64_t> recordReader::time() {
  int64_t t;
  // time() has to come first, because it consumes the 8-byte header; otherwise next() would parse
  // the header as a field.
  if (!take(&t, sizeof t)) {
    malformed_ = true;
    return std::nullopt;
  }
  return t;
}

bool recordReader::next(field& f) {
  // Once malformed, the reader stays stopped.
  if (rest_.empty() || malformed_) return false;
  uint8_t kind;
  bool ok = take(&kind, 1) && takeBytes(f.key);
  if (ok) {
    // A byte outside 1 to 6 reaches the default case and marks the record malformed.
    f.kind = static_cast<fieldKind>(kind);
    switch (f.kind) {
      case fieldKind::text:
        ok = takeBytes(f.text);
        break;
      case fieldKind::int64:
        ok = take(&f.i, sizeof f.i);
        break;
      case fieldKind::uint64:
        ok = take(&f.u, sizeof f.u);
        break;
      case fieldKind::float64:
        ok = take(&f.d, sizeof f.d);
        break;
      case fieldKind::boolean: {
        uint8_t b = 0;
        ok = take(&b, 1);
        f.b = b != 0;
        break;
      }
      case fieldKind::texts: {
        // Checked whole here, so that nextText() over a field that next() returned
        // cannot fail half-way through a line.
        const std::string_view start = rest_;
        ok = take(&f.count, sizeof f.count);
        for (uint32_t k = 0; ok && k < f.count; ++k) {
          std::string_view elem;
          ok = takeBytes(elem);
        }
        // For a count of 2 with "a" and "bc", 4 + 5 + 6 = 15 bytes were consumed; text is the 11
        // bytes after the count.
        if (ok) f.text = start.substr(sizeof f.count, start.size() - rest_.size() - sizeof f.count);
        break;
      }
      default:
        ok = false;
    }
  }
  // This flag is how callers tell bad bytes from the normal end of a record.
  if (!ok) malformed_ = true;
  return ok;
}

std::optional<std::string_view> recordReader::nextText(std::string_view& list) {
  uint32_t n;
  // Checks bounds by itself, because list is a view the caller passes in; nullopt at the end of
  // the list.
  if (list.size() < sizeof n) return std::nullopt;
  std::memcpy(&n, list.data(), sizeof n);
  // list.size() is at least 4 here, so the subtraction cannot wrap.
  if (list.size() - sizeof n < n) return std::nullopt;
  std::string_view s = list.substr(sizeof n, n);
  list.remove_prefix(sizeof n + n);
  return s;
}

}  // namespace loglib
