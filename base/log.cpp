// Engine logging: the line sink, the debug settings file, dumps and the small helpers the log
// lines lean on.
#include "base/log.h"

#include "base/wsq_codes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_read.h"
#include "base/log_places.h"

std::atomic<uint32_t> debugLevel{kDefaultDebugLevel};
std::atomic<uint32_t> debugFilter{kDefaultDebugFilter};

namespace {

std::atomic<LogSink> g_log_sink{nullptr};

// The settings' debug_conf and packet_dump_dir, as the settings last handed them over.
struct LogPlaces {
  std::mutex mutex;
  std::string debug_conf;
  std::string packet_dump_dir;
};
LogPlaces &Places() {
  static LogPlaces places;
  return places;
}

// The log is read after a crash more than at any other time: whole lines reach the file as they
// are logged even when standard output is a file or a pipe, where the C library would otherwise
// keep up to a block of them back. Set before main() runs, before anything is written.
[[maybe_unused]] const bool g_stdout_line_buffered = [] { return setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0; }();

// Where a URL's user-info ends: the last '@' of the authority, which runs from just after "://"
// to the first blank, quote or control byte. An '@' past the host (in the path) makes more of the
// URL hidden, never less. 0 when there is none.
size_t UserInfoEnd(const char *text, size_t n, size_t from) {
  size_t at = 0;
  for (size_t i = from; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>') break;
    if (c == '?' || c == '#') break;
    if (c == '@') at = i;
  }
  return at;
}

// Calls `mask(from, to)` for the user-info of every URL in the text.
template <typename Mask>
void ForEachUserInfo(const char *text, size_t n, Mask mask) {
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (text[i] != ':' || text[i + 1] != '/' || text[i + 2] != '/') continue;
    const size_t from = i + 3;
    const size_t at = UserInfoEnd(text, n, from);
    if (at > from) {
      mask(from, at);
      i = at;
    }
  }
}

void WriteOut(const char *text, size_t len) {
  if (LogSink sink = g_log_sink.load(std::memory_order_acquire)) {
    sink(text, len);
    return;
  }
  fwrite(text, 1, len, stdout);
}

// Local-protocol framing needed to walk a viewer request (the reader's own layout).
constexpr uint8_t kVarNextTlvLen = 102;
constexpr uint8_t kVarAudioData = 178;
constexpr uint8_t kVarP2pTlvData = 249;
constexpr uint8_t kVarEnd = 254;

void MaskRange(unsigned char *data, size_t from, size_t to) {
  if (from < to) memset(data + from, '*', to - from);
}

// A raw camera TLV list: 2-byte big-endian code, 2-byte big-endian length, value.
void MaskCameraTlvList(unsigned char *v, size_t n) {
  size_t off = 0;
  while (off < n) {
    if (n - off < 4) {
      MaskRange(v, off, n);
      return;
    }
    uint16_t code = static_cast<uint16_t>((v[off] << 8) | v[off + 1]);
    size_t len = static_cast<size_t>((v[off + 2] << 8) | v[off + 3]);
    size_t value = off + 4;
    if (len > n - value) {
      // A list that does not add up may hide a secret anywhere in what is left.
      MaskRange(v, value, n);
      return;
    }
    if (IsSecretCameraCode(code)) MaskRange(v, value, value + len);
    off = value + len;
  }
}

}  // namespace

void SetLogSink(LogSink sink) { g_log_sink.store(sink, std::memory_order_release); }

int vprint_log(const char *fmt, va_list ap) {
  // With the log off nothing is formatted: callers on busy paths pay only this test.
  if ((debugFilter.load(std::memory_order_relaxed) & 1) == 0) return 0;
  // Every thread logs: the line is built in this call's own buffer, so lines never share storage.
  char line[256];
  va_list again;
  va_copy(again, ap);
  int r = vsnprintf(line, sizeof line, fmt, ap);
  if (r < 0) {
    va_end(again);
    return 0;
  }
  size_t len = static_cast<size_t>(r) < sizeof line ? static_cast<size_t>(r) : sizeof line - 1;
  if (memmem(line, len, "://", 3) == nullptr) {
    va_end(again);
    WriteOut(line, len);
    return 0;
  }
  // A URL's account is hidden in the whole line before it is cut, so a cut never leaves half an
  // account without the '@' that marks it.
  std::string whole(static_cast<size_t>(r) + 1, '\0');
  vsnprintf(whole.data(), whole.size(), fmt, again);
  va_end(again);
  whole.resize(static_cast<size_t>(r));
  std::string masked = MaskUrlUserInfo(whole);
  if (masked.size() > sizeof line - 1) masked.resize(sizeof line - 1);
  WriteOut(masked.data(), masked.size());
  return 0;
}

int print_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint_log(fmt, ap);
  va_end(ap);
  return 0;
}

std::string MaskUrlUserInfo(std::string_view text) {
  std::string out;
  size_t copied = 0;
  ForEachUserInfo(text.data(), text.size(), [&](size_t from, size_t to) {
    out.append(text.data() + copied, from - copied);
    out += "***";
    copied = to;
  });
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

void MaskUrlUserInfoInPlace(unsigned char *data, size_t n) {
  if (data == nullptr) return;
  ForEachUserInfo(reinterpret_cast<const char *>(data), n, [&](size_t from, size_t to) { MaskRange(data, from, to); });
}

// ---- Debug settings file -----------------------------------------------------------------------

int GetConfigParam(const char *text, const char *key, char *out, size_t out_size) {
  if (text == nullptr || key == nullptr || key[0] == '\0' || out == nullptr || out_size == 0) return 0;
  const char *at = strstr(text, key);
  if (at == nullptr) return 0;
  const char *value = at + strlen(key);
  const char *end = strchr(value, ';');
  if (end == nullptr) return 0;
  size_t len = static_cast<size_t>(end - value);
  if (len >= out_size) return 0;
  memcpy(out, value, len);
  out[len] = '\0';
  return 1;
}

int Hex2Decimal(const char *text) {
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  uint32_t result = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t weight = n - 1 - i;  // in hexadecimal digits
    if (weight >= 8) continue;  // beyond 32 bits
    char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    }
    result |= digit << (4 * weight);
  }
  return static_cast<int>(result);
}

int Binary2Decimal(const char *text) {
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  uint32_t result = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t weight = n - 1 - i;
    if (weight >= 32) continue;
    // Bytes from 0x80 up are below '0' as the file's chars were always read: they add nothing.
    int value = static_cast<signed char>(text[i]) - '0';
    if (value > 0) result |= static_cast<uint32_t>(value) << weight;
  }
  return static_cast<int>(result);
}

namespace {

// atoi's reading (leading blanks, a sign, digits up to the first other character) without its
// overflow: the number wraps as the 32-bit variables it lands in would.
uint32_t DecimalValue(const char *text) {
  const char *p = text;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - v : v;
}

uint32_t LevelValue(const char *value) {
  if (strlen(value) < 3) return DecimalValue(value);
  if (strncmp(value, "0x", 2) == 0) return static_cast<uint32_t>(Hex2Decimal(value + 2));
  if (strncmp(value, "bi", 2) == 0) return static_cast<uint32_t>(Binary2Decimal(value + 2));
  return DecimalValue(value);
}

}  // namespace

bool ParseDebugConf(const char *text, uint32_t *filter, uint32_t *level) {
  if (text == nullptr) return false;
  // Room for "bi" and 32 binary digits, the longest level worth writing.
  char destination[40];
  char level_text[40];
  if (!GetConfigParam(text, kDebugDestinationKey, destination, sizeof destination) || destination[0] == '\0') {
    return false;
  }
  if (!GetConfigParam(text, kDebugLevelKey, level_text, sizeof level_text) || level_text[0] == '\0') {
    return false;
  }
  if (filter != nullptr) *filter = DecimalValue(destination);
  if (level != nullptr) *level = LevelValue(level_text);
  return true;
}

long GetFileLen(FILE *f) {
  if (f == nullptr) return 0;
  long here = ftell(f);
  if (here < 0) return 0;
  if (fseek(f, 0, SEEK_END) != 0) return 0;
  long len = ftell(f);
  fseek(f, here, SEEK_SET);
  return len < 0 ? 0 : len;
}

bool EnableLogFilesCheckFrom(const char *path) {
  if (path == nullptr || path[0] == '\0') return false;
  // Only the first kDebugConfMaxBytes are read, and only from a regular file: a FIFO or a device
  // named here must not hang start-up.
  FileReadResult file = ReadRegularFile(path, kDebugConfMaxBytes, /*keep_prefix=*/true);
  if (file.status == FileReadStatus::NotRegular) {
    print_log("\n debug settings file %s is not a regular file, not used\n", path);
    return false;
  }
  if (file.status == FileReadStatus::Unreadable) {
    print_log("\n debug settings file %s cannot be read (%s), not used\n", path, file.why.c_str());
    return false;
  }
  if (file.bytes.empty()) return false;
  char buf[kDebugConfMaxBytes + 1] = {};
  memcpy(buf, file.bytes.data(), file.bytes.size());

  uint32_t filter = 0;
  uint32_t level = 0;
  if (!ParseDebugConf(buf, &filter, &level)) {
    print_log("\n debug settings file %s lacks \"%s\" or \"%s\", not used\n", path, kDebugDestinationKey,
              kDebugLevelKey);
    return false;
  }
  debugFilter.store(filter, std::memory_order_relaxed);
  debugLevel.store(level, std::memory_order_relaxed);
  if (LogOn(LOG_INFO)) print_log("\n debug settings from %s: destination %u, level 0x%x\n", path, filter, level);
  return true;
}

bool EnableLogFilesCheck() {
  std::string path;
  {
    LogPlaces &p = Places();
    std::lock_guard<std::mutex> lock(p.mutex);
    path = p.debug_conf;
  }
  return EnableLogFilesCheckFrom(path.c_str());
}

// ---- Helpers the log lines use -----------------------------------------------------------------

void FormatTime2String(uint32_t t, char *out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  time_t when = static_cast<time_t>(t != 0 ? t : wallclock_sec());
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) {
    out[0] = '\0';
    return;
  }
  snprintf(out, out_size, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

std::string FormatHexDump(const unsigned char *data, int n) {
  std::string text = "\n=====================\n";
  if (data != nullptr && n > 0) {
    text.reserve(text.size() + static_cast<size_t>(n) * 6 + 32);
    char item[8];
    for (int i = 0; i < n; ++i) {
      // The break comes before every byte whose count is a multiple of 16: the first row holds 15.
      if ((i + 1) % 16 == 0) text += '\n';
      int len = snprintf(item, sizeof item, " 0x%x", data[i]);
      text.append(item, static_cast<size_t>(len));
    }
  }
  text += "\n=====================";
  return text;
}

void HexDump(const unsigned char *data, int n) {
  std::string text = FormatHexDump(data, n);
  WriteOut(text.data(), text.size());
}

bool LogRateLimit(const void *site_key, int per_second) {
  if (per_second <= 0) return false;
  struct Site {
    bool used;
    const void *key;
    uint64_t second;
    int count;
  };
  // A handful of call sites log from input; when more compete, the longest-quiet one is forgotten.
  static std::mutex mutex;
  static Site sites[64] = {};
  uint64_t second = gettime_ms() / 1000;
  std::lock_guard<std::mutex> lock(mutex);
  Site *slot = nullptr;
  Site *victim = nullptr;
  for (Site &s : sites) {
    if (s.used && s.key == site_key) {
      slot = &s;
      break;
    }
    if (victim == nullptr || (victim->used && (!s.used || s.second < victim->second))) victim = &s;
  }
  if (slot == nullptr) {
    *victim = Site{true, site_key, second, 0};
    slot = victim;
  }
  if (slot->second != second) {
    slot->second = second;
    slot->count = 0;
  }
  if (slot->count >= per_second) return false;
  ++slot->count;
  return true;
}

void HexDumpLimited(const unsigned char *data, int n) {
  // One allowance for every dump: a return address would not name the caller reliably (an
  // optimised caller may jump here as a tail call), and dumps only help a person reading the log.
  static const char dump_key = 0;
  if (LogRateLimit(&dump_key, 2)) HexDump(data, n);
}

// ---- Viewer request dumps ----------------------------------------------------------------------

bool IsSecretVariable(uint8_t viewer_code) { return WsqVarIsSecret(viewer_code); }

bool IsSecretCameraCode(uint16_t camera_code) { return camera_code != 0 && WsqCameraCodeIsSecret(camera_code); }

void MaskSecretValues(unsigned char *data, size_t n) {
  if (data == nullptr || n < 6) return;
  const bool v2 = data[4] == 2;
  const size_t start = v2 ? 7 : 6;
  const size_t header = v2 ? 4 : 2;
  // The reader never looks past the length field; neither does the walk.
  size_t limit = 4 + static_cast<size_t>((data[2] << 8) | data[3]);
  if (limit > n) limit = n;
  size_t off = start;
  size_t pending_len = 0;
  while (off < limit) {
    if (limit - off < header) {
      MaskRange(data, off, limit);
      return;
    }
    uint16_t type;
    size_t len;
    if (v2) {
      type = static_cast<uint16_t>((data[off] << 8) | data[off + 1]);
      len = static_cast<size_t>((data[off + 2] << 8) | data[off + 3]);
    } else {
      type = data[off];
      len = data[off + 1];
    }
    if (pending_len != 0) {
      len = pending_len;
      pending_len = 0;
    }
    size_t value = off + header;
    if (type == kVarEnd) return;
    if (type == kVarAudioData) return;  // the reader stops at talk-back audio: nothing after it is read
    if (len > limit - value) {
      // The walk has lost the framing; whatever is left may be a secret.
      MaskRange(data, value, limit);
      return;
    }
    if (type <= 0xFF && IsSecretVariable(static_cast<uint8_t>(type))) {
      MaskRange(data, value, value + len);
    } else if (type == kVarP2pTlvData) {
      MaskCameraTlvList(data + value, len);
    } else if (type == kVarNextTlvLen && (len == 2 || len == 4)) {
      size_t real = 0;
      for (size_t i = 0; i < len; ++i) real = (real << 8) | data[value + i];
      pending_len = real;
    }
    off = value + len;
  }
}

namespace {

std::atomic<unsigned> g_dump_index{0};

// Creates each missing folder of path with mode 0700. Folders that exist are left as they are.
bool MakePrivateDirs(const std::string &path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetLogPlaces(const std::string &debug_conf, const std::string &packet_dump_dir) {
  LogPlaces &p = Places();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.debug_conf = debug_conf;
  p.packet_dump_dir = packet_dump_dir;
}

void LogOstrelPkt(const unsigned char *data, int n, int msgType) {
  if (!LogOn(LOG_PKT_DUMP) || data == nullptr || n < 0) return;
  std::vector<unsigned char> copy(data, data + n);
  MaskSecretValues(copy.data(), copy.size());
  // A download address may carry an account ("http://user:password@host/fw.bin"): the camera gets
  // it whole, the dump keeps only the rest of it.
  MaskUrlUserInfoInPlace(copy.data(), copy.size());

  std::string dir;
  {
    LogPlaces &p = Places();
    std::lock_guard<std::mutex> lock(p.mutex);
    dir = p.packet_dump_dir;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  char name[48];
  snprintf(name, sizeof name, "0x%x msg(%d).pkt", g_dump_index.fetch_add(1), msgType);
  std::string path = dir + "/" + name;
  if (!MakePrivateDirs(dir)) {
    print_log("\n failed to create file %s\n", path.c_str());
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    print_log("\n failed to create file %s\n", path.c_str());
    return;
  }
  // A file left by an earlier run keeps its old mode through O_TRUNC; dumps are private.
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < copy.size()) {
    ssize_t w = write(fd, copy.data() + done, copy.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
}

void StartDebugClientThread() {}
