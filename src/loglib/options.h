// The logger's configuration and the options that edit it. Options are applied in the
// order given to a copy of the current settings, which is then validated; a logger
// never runs with settings that failed validation.
//
// Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "loglib/severity.h"
#include "loglib/writers.h"
#include "utilz/error.h"

namespace loglib {

// Where lines go. This program has one destination, the standard-error console.
enum class Destination : int { StderrConsole = 0 };

// The pending configuration that options edit.
struct Settings {
  // The sanitised software name, shown as the service field of every line.
  std::string name;
  // Capacity of the writer's queue in records: zero is an unbuffered hand-over, a
  // negative value means the default of 5000.
  int queueSize = 0;
  Severity threshold = Severity::Info;
  Destination destination = Destination::StderrConsole;
  // Never set by this program: lines carry no colour sequences and show UTC.
  bool color = false;
  bool localTime = false;
  // Where console lines go instead of standard error; empty means standard error.
  // Tests route lines through this.
  std::shared_ptr<LineWriter> lineWriter;
};

using LoggerOption = std::function<void(Settings&)>;

LoggerOption OptDestination(Destination d);
// Any value is accepted here, so that validation can refuse values outside 1 to 5.
LoggerOption OptSeverity(Severity s);
// Sanitises `name` and makes it the logger's name unless nothing is left of it.
LoggerOption OptSoftwareName(std::string_view name);
// Console lines go to `w` instead of standard error.
LoggerOption OptLineWriter(std::shared_ptr<LineWriter> w);

// Keeps the ASCII letters, digits, "-", "." and "_" of `name`, in order.
std::string sanitizeName(std::string_view name);

// Refuses a threshold that is SeverityNone or outside 1 to 5, and turns a negative
// queue size into the default.
utilz::Status validateSettings(Settings& s);

}  // namespace loglib
