// Data files compiled in as they are, by the assembler: a megabyte of JSON costs the
// compiler nothing, and the file in the repository stays the one copy of the data.
//
// The compiler's dependency list cannot see an .incbin, so the CMake file that builds a
// source using these macros lists the embedded files as that source's OBJECT_DEPENDS.
#pragma once

#include <cstddef>
#include <string_view>

// At namespace scope, followed by a semicolon: the bytes of the file at `path` (a string
// literal, absolute) in read-only data from symbol##Begin up to symbol##End, starting on
// a 16-byte boundary and followed by a NUL byte outside the range (the bytes read as a C
// string too).
#define BV_EMBED_FILE(symbol, path) BV_EMBED_FILE_AS(symbol, path, ".balign 16\n", ".byte 0\n")

// The same, packed right after what comes before and without the NUL byte: for a set of
// many small files.
#define BV_EMBED_FILE_PACKED(symbol, path) BV_EMBED_FILE_AS(symbol, path, "", "")

// clang-format off
#define BV_EMBED_FILE_AS(symbol, path, before, after) \
  __asm__(".section .rodata\n"                        \
          before                                      \
          ".globl " #symbol "Begin\n"                 \
          ".hidden " #symbol "Begin\n"                \
          #symbol "Begin:\n"                          \
          ".incbin \"" path "\"\n"                    \
          ".globl " #symbol "End\n"                   \
          ".hidden " #symbol "End\n"                  \
          #symbol "End:\n"                            \
          after                                       \
          ".previous\n");                             \
  extern "C" const char symbol##Begin[];              \
  extern "C" const char symbol##End[]
// clang-format on

namespace utilz {

// The bytes between the two symbols of an embedded file.
inline std::string_view Embedded(const char* begin, const char* end) {
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace utilz
