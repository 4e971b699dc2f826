// Whole-file reading with error texts in the usual form ("open PATH: no such file or
// directory"), for the token file and the CA certificate file.
#pragma once

#include <string>

#include "utilz/error.h"

namespace utilz {

Result<std::string> ReadFile(const std::string& path);

// strerror(err) with a lower-case first letter, as error texts here are written.
std::string ErrnoText(int err);

}  // namespace utilz
