/*
 * Turns the suite's figures into text cells and prints them as a table fitted to its widest cells.
 * A NaN figure stands for one not measured: Ms, Rate and MiB show it as "-", Ratio and Percent as
 * an empty cell. Print measures the heading and every row before writing any line.
 */
#include "report.h"

#include <algorithm>
#include <cmath>

namespace suite {
namespace {

// Display width of UTF-8 text: continuation bytes take no column.
size_t width(const std::string& s) {
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "µs", three bytes, is
  // two columns.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string pad(const std::string& s, size_t w) {
  // Text as wide as w or wider gets no padding rather than an underflowing count.
  return s + std::string(w > width(s) ? w - width(s) : 0, ' ');
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string Ms(double ms) {
  if (std::isnan(ms)) return "-";
  if (ms < 1) return fixed(ms, 3) + " ms";
  if (ms < 100) return fixed(ms, 1) + " ms";
  return fixed(ms, 0) + " ms";
}

std::string Rate(double perSec) {
  if (std::isnan(perSec)) return "-";
  const std::string digits = fixed(perSec, 0);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that leaves a multiple of three digits after it: 5230 gives
    // "5,230", 1234567 gives "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out + "/s";
}

std::string MiB(double mib) {
  return std::isnan(mib) ? "-" : fixed(mib, 1) + " MiB";
}

std::string Ratio(double r) {
  return std::isnan(r) ? "" : fixed(r, 2) + "x";
}

std::string Percent(double p) {
  return std::isnan(p) ? "" : fixed(p, 0) + " %";
}

std::string Verdict(bool ok) {
  return ok ? "ok" : "MISS";
}

void Table::Print(std::FILE* out) const {
  const Row head{"#", "measure", "bv-mcp", "floor", "ratio", "target", ""};
  size_t w[7] = {};
  auto widen = [&](const Row& r) {
    const std::string* cells[] = {&r.item,  &r.what,   &r.program, &r.floor,
                                  &r.ratio, &r.target, &r.verdict};
    for (int i = 0; i < 7; ++i) w[i] = std::max(w[i], width(*cells[i]));
  };
  widen(head);
  for (const auto& r : rows_) widen(r);
  // The padding after an empty last cell is trimmed, so each line ends at its last text.
  auto line = [&](const Row& r) {
    std::string s = pad(r.item, w[0]) + "  " + pad(r.what, w[1]) + "  " + pad(r.program, w[2]) +
                    "  " + pad(r.floor, w[3]) + "  " + pad(r.ratio, w[4]) + "  " +
                    pad(r.target, w[5]) + "  " + r.verdict;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::fprintf(out, "%s\n", s.c_str());
  };
  line(head);
  // 12 is the six two-space gaps between the seven columns, so the rule under the heading spans
  // the whole table.
  size_t total = 12;
  for (size_t x : w) total += x;
  std::fprintf(out, "%s\n", std::string(total, '-').c_str());
  for (const auto& r : rows_) line(r);
}

}  // namespace suite
