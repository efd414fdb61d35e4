/*
 * Builds a fixed-offset AVI header template and writes a whole AVI file through AviWriter. open()
 * creates a temporary file beside the target and buffers a header holding the estimated counts.
 * writeVideo and writeAudio go through writeChunk, which checks the 4 GiB limit, buffers the chunk
 * in out_ and records an index entry. finish() appends idx1 and flushes, rebuilds the header with
 * the real counts and sizes, writes it at offset 0, syncs and renames. Once the temporary file
 * exists, failures remove it, through fail() and abort() or directly when the rename fails.
 */
#include "avi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace ostrel::browse {

namespace {

// Little-endian: Put32(buf, 0, 0x11223344) stores the bytes 44 33 22 11.
void Put32(uint8_t *buf, size_t off, uint32_t v) {
  buf[off] = static_cast<uint8_t>(v);
  buf[off + 1] = static_cast<uint8_t>(v >> 8);
  buf[off + 2] = static_cast<uint8_t>(v >> 16);
  buf[off + 3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t *buf, size_t off, uint16_t v) {
  buf[off] = static_cast<uint8_t>(v);
  buf[off + 1] = static_cast<uint8_t>(v >> 8);
}

// append flushes when out_ plus a new piece would pass this, and pieces at least this large skip
// the buffer.
constexpr size_t kOutBuffer = 256 * 1024;

void PutId(uint8_t *buf, size_t off, const char *id) { std::memcpy(buf + off, id, 4); }

// The size written excludes the 8-byte head itself.
void PutChunk(uint8_t *buf, size_t off, const char *id, uint32_t size) {
  PutId(buf, off, id);
  Put32(buf, off + 4, size);
}

void PutList(uint8_t *buf, size_t off, uint32_t size, const char *type) {
  PutChunk(buf, off, "LIST", size);
  PutId(buf, off + 8, type);
}

// The trailer every layout shares: JUNK 260, the INFO list naming the writer, JUNK 1016, movi.
void PutTrailer(uint8_t *buf, size_t off) {
  // With off 4412 the INFO list lands at 4680 (4412+268), the second JUNK at 4712 (+32) and the
  // movi LIST at 5736 (+1024); the movi size stays zero from the memset until finish patches it.
  PutChunk(buf, off, "JUNK", 260);
  off += 8 + 260;
  PutList(buf, off, 24, "INFO");
  PutChunk(buf, off + 12, "ISFT", 12);
  std::memcpy(buf + off + 20, "Lavf52.39.0", 12);
  off += 8 + 24;
  PutChunk(buf, off, "JUNK", 1016);
  off += 8 + 1016;
  PutId(buf, off, "LIST");
  PutId(buf, off + 8, "movi");
}

// Aspect ratio as the vprp record holds it: numerator in the high half, denominator in the low.
uint32_t AspectWord(uint32_t w, uint32_t h) {
  // A zero dimension yields 0, as if there were no aspect.
  if (w == 0 || h == 0) return 0;
  // Example: 1920x1080 has gcd 120, giving 16:9 and the word 16<<16 | 9.
  uint32_t g = std::gcd(w, h);
  uint32_t x = w / g, y = h / g;
  // Halving both keeps the ratio roughly while fitting each half into 16 bits.
  while (x > 0xFFFF || y > 0xFFFF) {
    x /= 2;
    y /= 2;
  }
  return x << 16 | y;
}

}  // namespace

size_t AviHeaderSize(AviAudio audio) { return audio == AviAudio::kNone ? kAviHeaderSizeNoAudio : kAviHeaderSizeAudio; }

size_t AviMoviSizeOffset(AviAudio audio) {
  return audio == AviAudio::kNone ? kAviMoviSizeOffsetNoAudio : kAviMoviSizeOffsetAudio;
}

bool fillAviHeader(uint8_t *buf, size_t size, const AviHeaderParams &p) {
  const bool audio = p.audio != AviAudio::kNone;
  // fps is checked here as well because the avih field divides by it.
  if (buf == nullptr || size < AviHeaderSize(p.audio) || p.fps == 0) return false;
  // Zeroing first leaves every field not set below at 0, including the RIFF size at 4 and the movi
  // size.
  std::memset(buf, 0, AviHeaderSize(p.audio));
  const uint32_t w = p.width, h = p.height;

  PutId(buf, 0, "RIFF");
  PutId(buf, 8, "AVI ");
  PutList(buf, 12, audio ? 8908 : 4660, "hdrl");

  PutChunk(buf, 24, "avih", 56);
  // Microseconds per frame in integer steps: fps 30 gives (1000/30)*1000 = 33000, not 33333.
  Put32(buf, 32, (1000 / p.fps) * 1000);
  Put32(buf, 36, 25000);
  Put32(buf, 44, 2320);  // has index, interleaved, trust chunk type
  Put32(buf, 48, p.videoFrames);
  Put32(buf, 56, audio ? 2 : 1);
  Put32(buf, 60, 0x100000);
  Put32(buf, 64, w);
  Put32(buf, 68, h);

  PutList(buf, 88, 4316, "strl");
  PutChunk(buf, 100, "strh", 56);
  PutId(buf, 108, "vids");
  PutId(buf, 112, "MP42");
  Put32(buf, 128, 1);
  // Scale 1 at 128 and rate fps at 132 give a frame rate of rate/scale = fps.
  Put32(buf, 132, p.fps);
  Put32(buf, 140, p.videoFrames);
  Put32(buf, 144, 0x100000);
  Put32(buf, 148, 0xFFFFFFFFu);

  PutChunk(buf, 164, "strf", 40);
  Put32(buf, 172, 40);
  Put32(buf, 176, w);
  Put32(buf, 180, h);
  Put16(buf, 184, 1);
  Put16(buf, 186, 24);
  PutId(buf, 188, "MP42");
  // Computed in 64 bits before truncating: 640x480 gives 921600.
  Put32(buf, 192, static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 3));

  PutChunk(buf, 212, "JUNK", 4116);

  PutChunk(buf, 4336, "vprp", 68);
  Put32(buf, 4352, 10);  // vertical refresh
  Put32(buf, 4356, w);
  Put32(buf, 4360, h);
  Put32(buf, 4364, AspectWord(w, h));
  Put32(buf, 4368, w);
  Put32(buf, 4372, h);
  Put32(buf, 4376, 1);  // fields per frame
  Put32(buf, 4380, h);
  Put32(buf, 4384, w);
  Put32(buf, 4388, h);
  Put32(buf, 4392, w);

  // Without audio the trailer starts right after vprp: 4336 + 8 + 68 = 4412.
  if (!audio) {
    PutTrailer(buf, 4412);
    return true;
  }

  // With audio the second strl takes 4412, and its strf ends at 4488 + 8 + 40 = 4536, where the
  // JUNK goes.
  PutList(buf, 4412, 4240, "strl");
  PutChunk(buf, 4424, "strh", 56);
  PutId(buf, 4432, "auds");
  Put32(buf, 4464, p.audioLength);
  Put32(buf, 4468, 12288);
  Put32(buf, 4472, 0xFFFFFFFFu);
  PutChunk(buf, 4488, "strf", 40);
  if (p.audio == AviAudio::kMpeg) {
    // 32 kHz frames of 1152 samples: 250/9 frames a second.
    Put32(buf, 4452, 9);
    Put32(buf, 4456, 250);
    Put16(buf, 4496, 0x50);
    Put16(buf, 4498, 1);
    Put32(buf, 4500, 32000);
    Put32(buf, 4504, 8000);
    Put16(buf, 4508, 1152);
    Put16(buf, 4510, 0);
    Put16(buf, 4512, 22);  // MPEG-1 format extension, left zero
  } else {
    // G.711 mu-law: a sample is a byte, so the stream counts samples.
    Put32(buf, 4452, 1);
    Put32(buf, 4456, 8000);
    Put32(buf, 4476, 1);
    Put16(buf, 4496, 7);
    Put16(buf, 4498, 1);
    Put32(buf, 4500, 8000);
    Put32(buf, 4504, 8000);
    Put16(buf, 4508, 1);
    Put16(buf, 4510, 8);
    Put16(buf, 4512, 0);
  }
  PutChunk(buf, 4536, "JUNK", 4116);
  // The audio JUNK ends at 4536 + 8 + 4116 = 8660, where the trailer starts.
  PutTrailer(buf, 8660);
  return true;
}

// An unfinished file is removed when the writer is destroyed.
AviWriter::~AviWriter() { abort(); }

// Records the message and removes the temporary file; returning false lets callers write return
// fail(...).
bool AviWriter::fail(const std::string &what) {
  error_ = what;
  abort();
  return false;
}

// Loops over short writes and retries on EINTR; a zero return counts as failure so the loop cannot
// spin.
bool AviWriter::writeAll(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Example: with 200 KiB buffered, a 100 KiB piece first flushes and is then buffered alone; a 300
// KiB piece flushes and is written directly.
bool AviWriter::append(const void *data, size_t size) {
  if (out_.size() + size > kOutBuffer && !flush()) return false;
  // A piece as large as the buffer goes straight to the file (the buffer is empty by now).
  if (size >= kOutBuffer) return writeAll(data, size);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  out_.insert(out_.end(), p, p + size);
  return true;
}

bool AviWriter::flush() {
  if (out_.empty()) return true;
  const bool ok = writeAll(out_.data(), out_.size());
  // The buffer is dropped even when the write fails, since fail() follows anyway.
  out_.clear();
  return ok;
}

// Writes at an absolute offset without moving the file position; finish uses it to patch the
// header after everything else is appended.
bool AviWriter::pwriteAll(const void *data, size_t size, uint64_t offset) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool AviWriter::open(const std::string &targetPath, const AviHeaderParams &p) {
  // A previous unfinished file is discarded before a new one starts.
  abort();
  error_.clear();
  if (p.fps == 0) {
    error_ = "no frame rate";
    return false;
  }
  target_path_ = targetPath;
  params_ = p;
  movi_total_ = 0;
  video_chunks_ = audio_chunks_ = 0;
  audio_bytes_ = 0;
  index_.clear();
  out_.clear();
  out_.reserve(kOutBuffer);
  // Beside the target, so the final rename stays on one file system.
  std::string dir = ".";
  std::string name = targetPath;
  size_t slash = targetPath.rfind('/');
  if (slash != std::string::npos) {
    // A slash at position 0 keeps the root: "/a.avi" gives dir "/" and the template
    // "/.a.avi.XXXXXX".
    dir = targetPath.substr(0, slash == 0 ? 1 : slash);
    name = targetPath.substr(slash + 1);
  }
  std::string tmpl = dir + (dir.back() == '/' ? "" : "/") + "." + name + ".XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  fd_ = mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "cannot create " + tmpl + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp makes the file private (0600), and it stays so: a film from a camera in someone's home.
  temp_path_ = buf.data();
  // The header goes into the buffer first; finish later overwrites it at offset 0 with the real
  // counts.
  std::vector<uint8_t> header(AviHeaderSize(p.audio));
  if (!fillAviHeader(header.data(), header.size(), p) || !append(header.data(), header.size()))
    return fail("cannot write the header");
  return true;
}

bool AviWriter::writeChunk(const char id[4], const uint8_t *data, size_t size, uint8_t kind) {
  if (fd_ < 0) return false;
  // An empty or null chunk aborts the whole file, not only this call.
  if (size == 0 || (data == nullptr)) return fail("empty chunk");
  // RIFF pads odd chunks to even length: size 5 takes 6 bytes.
  const uint64_t padded = size + (size & 1);
  // RIFF sizes are 32-bit: the whole file, index included, must stay below 4 GiB.
  const uint64_t after = AviHeaderSize(params_.audio) + movi_total_ + 8 + padded + 16ull * (index_.size() + 1) + 8;
  if (after > 0xFFFFFFFFull) return fail("the file would pass 4 GiB");
  uint8_t head[8];
  std::memcpy(head, id, 4);
  Put32(head, 4, static_cast<uint32_t>(size));
  static const uint8_t kPad = 0;
  if (!append(head, 8) || !append(data, size) || ((size & 1) && !append(&kPad, 1)))
    return fail(std::string("write failed: ") + std::strerror(errno));
  movi_total_ += 8 + padded;
  // The unpadded size is kept; finish adds the pad back when it computes offsets.
  index_.push_back({static_cast<uint32_t>(size), kind});
  return true;
}

bool AviWriter::writeVideo(const uint8_t *data, size_t size, bool key) {
  // A key frame is recorded as kind 1, any other frame as kind 0.
  if (!writeChunk("00dc", data, size, key ? 1 : 0)) return false;
  ++video_chunks_;
  return true;
}

bool AviWriter::writeAudio(const uint8_t *data, size_t size) {
  // Audio sent to a file without an audio stream removes the file.
  if (params_.audio == AviAudio::kNone) return fail("audio in a file without an audio stream");
  if (!writeChunk("01wb", data, size, 2)) return false;
  ++audio_chunks_;
  audio_bytes_ += size;
  return true;
}

bool AviWriter::finish() {
  if (fd_ < 0) return false;
  // idx1 takes 8 bytes of head plus 16 per chunk.
  std::vector<uint8_t> idx(8 + 16 * index_.size());
  PutId(idx.data(), 0, "idx1");
  Put32(idx.data(), 4, static_cast<uint32_t>(16 * index_.size()));
  // Offsets count from the "movi" identifier, so the first chunk sits at 4; with chunks of 5 and
  // 10 bytes the offsets are 4 and 4 + 8 + 6 = 18.
  uint32_t offset = 4;
  for (size_t i = 0; i < index_.size(); ++i) {
    uint8_t *e = idx.data() + 8 + 16 * i;
    const IndexEntry &ie = index_[i];
    PutId(e, 0, ie.kind == 2 ? "01wb" : "00dc");
    // Kinds 1 and 2 both get the key flag, so every audio chunk is marked key.
    Put32(e, 4, ie.kind == 0 ? 0 : kAviIndexKeyFlag);
    Put32(e, 8, offset);
    Put32(e, 12, ie.size);
    offset += 8 + ie.size + (ie.size & 1);
  }
  // Everything must reach the file before pwriteAll patches the header.
  if (!append(idx.data(), idx.size()) || !flush()) return fail("\n write INDEX to avi fail 2!");

  // The counts as written: they are what the chunks hold, whatever was estimated up front.
  AviHeaderParams p = params_;
  p.videoFrames = video_chunks_;
  // The mu-law length counts bytes, one per sample; the MPEG length counts chunks, one per frame.
  p.audioLength = p.audio == AviAudio::kMulaw ? static_cast<uint32_t>(audio_bytes_) : audio_chunks_;
  const size_t hsize = AviHeaderSize(p.audio);
  std::vector<uint8_t> header(hsize);
  fillAviHeader(header.data(), header.size(), p);
  // The RIFF size is the file length minus 8: header, chunks, the 8-byte idx1 head and 16 bytes
  // per entry, less the RIFF head.
  Put32(header.data(), 4, static_cast<uint32_t>(movi_total_ + 16 * index_.size() + hsize - 8 + 8));
  // The movi LIST size counts the 4-byte "movi" type plus the chunks.
  Put32(header.data(), AviMoviSizeOffset(p.audio), static_cast<uint32_t>(movi_total_ + 4));
  if (!pwriteAll(header.data(), header.size(), 0)) return fail("cannot rewrite the header");
  // The data is synced before the rename, so the target is never replaced by a file whose data did
  // not reach disk.
  if (::fsync(fd_) != 0) return fail(std::string("fsync failed: ") + std::strerror(errno));
  ::close(fd_);
  fd_ = -1;
  if (::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
    error_ = std::string("cannot rename into place: ") + std::strerror(errno);
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  temp_path_.clear();
  return true;
}

// Safe to call repeatedly; buffered bytes not yet written are simply dropped.
void AviWriter::abort() {
  out_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace ostrel::browse
