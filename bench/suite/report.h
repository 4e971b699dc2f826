// The table the suite prints: one row per figure, the floor beside it where one applies,
// the ratio measured in the same run, the target and whether it was met.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace suite {

struct Row {
  std::string item;  // the figure's item number, on the first row of the item
  std::string what;
  std::string program;
  std::string floor;  // empty where no floor applies
  std::string ratio;
  std::string target;
  std::string verdict;  // "ok", "MISS" or empty where no target applies
};

class Table {
 public:
  void Add(Row r) { rows_.push_back(std::move(r)); }
  void Print(std::FILE* out) const;

 private:
  std::vector<Row> rows_;
};

// Text forms of the figures.
std::string Ms(double ms);        // "0.183 ms", "12.4 ms", "1532 ms"
std::string Rate(double perSec);  // "5,230/s"
std::string MiB(double mib);      // "12.3 MiB"
std::string Ratio(double r);      // "1.42x"
std::string Percent(double p);    // "83 %"
std::string Verdict(bool ok);

}  // namespace suite
