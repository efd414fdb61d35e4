/*
 * Parses an AVI file held in memory into an AviInfo that records ids, offsets and lengths rather
 * than chunk data. AviRead checks the RIFF/AVI header, limits itself to the RIFF size and walks
 * the top-level chunks. hdrl goes to ReadHdrl, which reads avih and passes each strl list to
 * ReadStrl; the movi list goes to ReadMovi; idx1 entries are copied. Every walker reads a 4-byte
 * id and a little-endian 4-byte length, checks the length against the bytes left before using it,
 * and skips odd lengths by one pad byte.
 */
#include "avi_reader.h"

#include <cstring>

namespace ostrel::browse {

namespace {

// Caps on streams and on movi chunks or index entries, so a hostile length field cannot make the
// vectors grow without bound.
constexpr size_t kMaxStreams = 16;
constexpr size_t kMaxChunks = 1u << 22;

// Little-endian, as RIFF stores numbers.
uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
std::string Id(const uint8_t *p) { return std::string(reinterpret_cast<const char *>(p), 4); }
bool Is(const uint8_t *p, const char *id) { return std::memcmp(p, id, 4) == 0; }

// One stream list: strh, strf, and a vprp when present.
int ReadStrl(const uint8_t *p, size_t size, AviStreamInfo &s) {
  size_t off = 0;
  while (off + 8 <= size) {
    const uint8_t *c = p + off;
    uint32_t len = Get32(c + 4);
    // Written as size - off - 8 so it cannot overflow; the loop condition already keeps that
    // difference from going below zero.
    if (len > size - off - 8) return kAviTruncated;
    const uint8_t *d = c + 8;
    // Standard strh offsets: type, handler, scale at 20, rate at 24, length at 32, suggested
    // buffer at 36 and sample size at 44.
    if (Is(c, "strh") && len >= 48) {
      s.type = Id(d);
      s.handler = Id(d + 4);
      s.scale = Get32(d + 20);
      s.rate = Get32(d + 24);
      s.length = Get32(d + 32);
      s.suggestedBuffer = Get32(d + 36);
      s.sampleSize = Get32(d + 44);
    } else if (Is(c, "strf")) {
      // strf is read according to the type from the strh that came before it in the same list.
      if (s.type == "vids" && len >= 40) {
        s.width = Get32(d + 4);
        s.height = Get32(d + 8);
        s.bitCount = Get16(d + 14);
        s.compression = Id(d + 16);
        s.imageSize = Get32(d + 20);
      } else if (s.type == "auds" && len >= 16) {
        s.formatTag = Get16(d);
        s.channels = Get16(d + 2);
        s.samplesPerSecond = Get32(d + 4);
        s.avgBytesPerSecond = Get32(d + 8);
        s.blockAlign = Get16(d + 12);
        s.bitsPerSample = Get16(d + 14);
      }
    } else if (Is(c, "vprp") && len >= 24) {
      s.aspect = Get32(d + 20);
    }
    // For example, a chunk of length 5 is followed by one pad byte, so the next chunk starts 14
    // bytes on.
    off += 8 + static_cast<size_t>(len) + (len & 1);
  }
  return kAviOk;
}

int ReadHdrl(const uint8_t *p, size_t size, AviInfo &out) {
  size_t off = 0;
  bool avih = false;
  while (off + 8 <= size) {
    const uint8_t *c = p + off;
    uint32_t len = Get32(c + 4);
    if (len > size - off - 8) return kAviTruncated;
    if (Is(c, "avih") && len >= 40) {
      const uint8_t *d = c + 8;
      out.microsPerFrame = Get32(d);
      out.flags = Get32(d + 12);
      out.totalFrames = Get32(d + 16);
      out.streams = Get32(d + 24);
      out.width = Get32(d + 32);
      out.height = Get32(d + 36);
      avih = true;
    } else if (Is(c, "LIST") && len >= 4 && Is(c + 8, "strl")) {
      if (out.stream.size() >= kMaxStreams) return kAviTooMany;
      out.stream.emplace_back();
      int rc = ReadStrl(c + 12, len - 4, out.stream.back());
      if (rc != kAviOk) return rc;
    }
    off += 8 + static_cast<size_t>(len) + (len & 1);
  }
  // The stream lists are optional, but avih is required.
  return avih ? kAviOk : kAviNoHeader;
}

int ReadMovi(const uint8_t *data, size_t begin, size_t end, AviInfo &out) {
  size_t off = begin;
  while (off + 8 <= end) {
    uint32_t len = Get32(data + off + 4);
    if (len > end - off - 8) return kAviTruncated;
    if (out.chunks.size() >= kMaxChunks) return kAviTooMany;
    // The offset is that of the chunk's header within the whole buffer, so the data lies 8 bytes
    // later.
    out.chunks.push_back({Id(data + off), off, len});
    off += 8 + static_cast<size_t>(len) + (len & 1);
  }
  return kAviOk;
}

}  // namespace

int AviRead(const uint8_t *data, size_t size, AviInfo &out) {
  // Reset first, so after an error out holds only what was read before it.
  out = AviInfo{};
  if (data == nullptr || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) return kAviNotRiff;
  out.riffSize = Get32(data + 4);
  // The RIFF body may claim more than the file holds; read what is there and no further.
  size_t end = size;
  // For example, with riffSize 1000 and a 5000-byte buffer, end is 1008 and the trailing bytes are
  // ignored.
  if (static_cast<uint64_t>(out.riffSize) + 8 < end) end = static_cast<size_t>(out.riffSize) + 8;
  bool hdrl = false, movi = false;
  size_t off = 12;
  while (off + 8 <= end) {
    const uint8_t *c = data + off;
    uint32_t len = Get32(c + 4);
    if (len > end - off - 8) return kAviTruncated;
    if (Is(c, "LIST") && len >= 4 && Is(c + 8, "hdrl")) {
      int rc = ReadHdrl(c + 12, len - 4, out);
      if (rc != kAviOk) return rc;
      hdrl = true;
    } else if (Is(c, "LIST") && len >= 4 && Is(c + 8, "movi")) {
      // moviOffset and moviSize describe the list's data, which starts with "movi"; the chunks
      // themselves begin 4 bytes later.
      out.moviOffset = off + 8;
      out.moviSize = len;
      int rc = ReadMovi(data, off + 12, off + 8 + len, out);
      if (rc != kAviOk) return rc;
      movi = true;
    } else if (Is(c, "idx1")) {
      // Each index entry is 16 bytes: an id and three 32-bit values.
      if (len % 16 != 0) return kAviBadIndex;
      if (len / 16 > kMaxChunks) return kAviTooMany;
      out.hasIndex = true;
      for (size_t i = 0; i < len / 16; ++i) {
        const uint8_t *e = c + 8 + 16 * i;
        out.index.push_back({Id(e), Get32(e + 4), Get32(e + 8), Get32(e + 12)});
      }
    }
    off += 8 + static_cast<size_t>(len) + (len & 1);
  }
  // hdrl and movi are required, while idx1 is optional, as shown by hasIndex.
  if (!hdrl) return kAviNoHeader;
  if (!movi) return kAviNoMovi;
  return kAviOk;
}

}  // namespace ostrel::browse
