// The decoding of answer bodies. The client asks for no compression, but a console
// that compresses anyway is still read: gzip, and "deflate" (a zlib stream) as every
// HTTP client reads it. Apart from the transfer so that the transfer's callbacks only
// route bytes, and the one zlib stream a pooled handle keeps lives in one place.
//
// Kept rather than libcurl's own decoding (CURLOPT_ACCEPT_ENCODING "identity" still
// decodes what comes): libcurl 7.88 hands over a gzip answer cut short as if whole, and
// costs more per small call (callgrind, instructions in Do: 109k against 111k plain,
// 115k against 159k gzip).
//
// Internal to the client module. An Inflater belongs to one pooled handle and is used
// by the one thread running that handle's transfer; CodingOf is pure.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace client {

// How the body of the answer being read is encoded.
enum class Coding { kIdentity, kCompressed, kUnknown };

// The coding named by a Content-Encoding value.
Coding CodingOf(std::string_view contentEncoding);

// Decompresses gzip or zlib bodies, one answer after another. The stream is the
// handle's: made once and reset for every answer, where libcurl would make one, with a
// fresh 32 KiB window, for each answer (most of the CPU a small compressed answer
// costs).
class Inflater {
 public:
  // Takes `len` decoded bytes; false stops the transfer.
  using Sink = bool (*)(void* to, const char* data, size_t len);

  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // A new answer begins: none of its compressed bytes have arrived.
  void Begin() { started_ = ended_ = false; }
  // Decompresses one piece of the body into `sink`. False stops the transfer: the sink
  // refused, or the stream cannot be read and `error` says why.
  bool Feed(const char* data, size_t len, Sink sink, void* to, std::string& error);
  // Whether compressed bytes of this answer have arrived, and whether their stream ended.
  bool Started() const { return started_; }
  bool Ended() const { return ended_; }

 private:
  z_stream zs_{};
  bool ready_ = false;  // zs_ is initialised
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace client
