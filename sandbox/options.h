// The command line of bv-sandbox.
//
// Pure: the caller gives the arguments and a way to read files, and gets the options
// or an error that names the flag concerned.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sandbox/tokens.h"
#include "utilz/error.h"

namespace sandbox {

struct Options {
  bool help = false;
  int port = 0;  // 0: a free port, printed when listening
  bool http = false;
  std::string certFile, keyFile;  // both or neither; neither: a certificate is made
  std::string caOut;              // where a made CA certificate is written
  std::vector<Token> tokens;      // empty: the demo tokens
  std::string openapiFile;        // served at /openapi.json instead of the pinned document
  bool serveOpenApi = true;
  uint64_t seed = 1;
  int users = 120;
  bool control = true;
  bool log = false;
  std::string readyFile;  // written with the address once listening
};

using FileReader = std::function<utilz::Result<std::string>(const std::string&)>;

utilz::Result<Options> ParseArgs(const std::vector<std::string>& args, const FileReader& read);

// The usage text, ending in a line feed.
std::string Usage();

}  // namespace sandbox
