// The decompression of answers the console compresses unasked (see decode.h).
#include "client/decode.h"

#include "utilz/format.h"
#include "utilz/text.h"

namespace client {

// "deflate" is read as a zlib stream, as every HTTP client does.
Coding CodingOf(std::string_view v) {
  if (v.empty() || utilz::EqualFoldASCII(v, "identity")) return Coding::kIdentity;
  if (utilz::EqualFoldASCII(v, "gzip") || utilz::EqualFoldASCII(v, "x-gzip") ||
      utilz::EqualFoldASCII(v, "deflate")) {
    return Coding::kCompressed;
  }
  return Coding::kUnknown;
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&zs_);
}

bool Inflater::Feed(const char* data, size_t len, Sink sink, void* to, std::string& error) {
  z_stream& z = zs_;
  if (!started_) {
    started_ = true;
    // 32 + 15: a gzip or a zlib header, told apart by the stream itself.
    const int rc = ready_ ? inflateReset(&z) : inflateInit2(&z, 32 + MAX_WBITS);
    if (rc != Z_OK) {
      error = "the compressed answer could not be read: out of memory";
      return false;
    }
    ready_ = true;
  }
  if (ended_) return true;  // bytes after the end of the stream carry nothing
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(len);
  char out[16 * 1024];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof out - z.avail_out;
    if (produced && !sink(to, out, produced)) return false;
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      return true;  // all input taken: the rest comes with the next piece
    }
    if (rc != Z_OK) {
      error = utilz::Format("the compressed answer could not be read: %s",
                            z.msg ? z.msg : "corrupt data");
      return false;
    }
  }
}

}  // namespace client
