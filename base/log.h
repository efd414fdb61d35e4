// Engine logging: one printf-style sink, guarded per area by a bit of debugLevel.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Areas of debugLevel. A call site tests its bit first: if (debugLevel & LOG_NAT) print_log(...).
enum : uint32_t {
  LOG_ERR = 0x1,
  LOG_ERR_RESOURCE = 0x2,
  LOG_ERR_DETAIL = 0x4,
  LOG_NAT = 0x8,
  LOG_CHANNEL = 0x10,
  LOG_STATE = 0x20,
  LOG_INFO = 0x40,
  LOG_WINDOW = 0x80,
  LOG_TUNNEL = 0x100,
  LOG_UPNP = 0x200,
  LOG_LOOKUP = 0x400,
  LOG_KEEPALIVE = 0x800,
  LOG_SOCKET = 0x1000,
  LOG_UPGRADE = 0x2000,
  LOG_STATUS = 0x4000,
  LOG_PKT_DUMP = 0x20000,
  LOG_PLAYOUT = 0x40000,
  LOG_PLAYBACK = 0x80000,
  LOG_CONF = 0x400000,
};

// The level the engine runs with unless the debug settings file says otherwise.
constexpr uint32_t kDefaultDebugLevel = 0x8210F;
constexpr uint32_t kDefaultDebugFilter = 1;

// Read by every engine thread; written by Run and the settings reader.
extern std::atomic<uint32_t> debugLevel;
// Bit 0: log text goes to standard output.
extern std::atomic<uint32_t> debugFilter;

// Formats one line (cut at 255 characters) and writes it where debugFilter sends it. Returns 0.
int print_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// print_log for callers that hold their arguments as a va_list.
int vprint_log(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// True when the area's bit is set: `if (LogOn(LOG_NAT)) print_log(...)`.
inline bool LogOn(uint32_t area) { return (debugLevel.load(std::memory_order_relaxed) & area) != 0; }

// Reads the debug settings file named by the `debug_conf` setting into debugFilter/debugLevel.
// Returns true when the file was read and both keys parsed; then those values stand.
bool EnableLogFilesCheck();
// Same, from a given file path (tests).
bool EnableLogFilesCheckFrom(const char *path);

// Copies the text between `key` and the next ';' into out (NUL-terminated) and returns 1.
// Returns 0 and leaves out unchanged when the key or the ';' is missing, or when the value does
// not fit in out_size - 1 characters.
int GetConfigParam(const char *text, const char *key, char *out, size_t out_size);
// Hexadecimal digits (either case) to a number; other characters count 0.
int Hex2Decimal(const char *text);
// Base-2 digits to a number; each character's value above '0' is shifted to its position.
int Binary2Decimal(const char *text);
long GetFileLen(FILE *f);
void FormatTime2String(uint32_t t, char *out, size_t out_size);
void HexDump(const unsigned char *data, int n);
// Rate-limited form of HexDump for dumps triggered by what the network sends.
void HexDumpLimited(const unsigned char *data, int n);

// Dumps one viewer request into the `packet_dump_dir` setting's folder (0700, files 0600), with
// password and key values overwritten by '*'. Only under LOG_PKT_DUMP.
void LogOstrelPkt(const unsigned char *data, int n, int msgType);

// The unauthenticated remote debug console is not built: this does nothing.
void StartDebugClientThread();

// True at most `per_second` times a second per call site key; for log lines driven by input.
bool LogRateLimit(const void *site_key, int per_second = 5);

// ---- Additions beyond the logger's core -------------------------------------------------------

// Where print_log lines (and HexDump text) go instead of standard output; nullptr restores
// standard output. Lets tests see exactly what was logged without touching file descriptors.
using LogSink = void (*)(const char *line, size_t len);
void SetLogSink(LogSink sink);

// The debug settings file's two keys, each written as key, value and a closing ';'.
inline constexpr const char kDebugDestinationKey[] = "LogMsgDestination:";
inline constexpr const char kDebugLevelKey[] = "LogMsgLevel:";
// The reader keeps only this much of the file (the format is two short settings).
constexpr size_t kDebugConfMaxBytes = 199;

// Reads both settings from NUL-terminated text. True only when both keys were found with a
// non-empty value; then *filter and *level hold them. Nothing is written otherwise.
bool ParseDebugConf(const char *text, uint32_t *filter, uint32_t *level);

// The text HexDump prints, for callers that want it elsewhere.
std::string FormatHexDump(const unsigned char *data, int n);

// Viewer variables (and the camera codes they travel as) whose values never reach a dump or a
// log; the code table marks them.
bool IsSecretVariable(uint8_t viewer_code);
bool IsSecretCameraCode(uint16_t camera_code);

// The text with the user-info of every URL in it ("scheme://user:password@host/...") shown as
// "***", the rest of each URL as it was. print_log applies it to every line.
std::string MaskUrlUserInfo(std::string_view text);
// The same in place for binary dumps whose framing must not move: each byte of a user-info part
// becomes '*'.
void MaskUrlUserInfoInPlace(unsigned char *data, size_t n);

// Overwrites with '*' every secret value of a viewer request (version 1 or 2), including the
// secret settings inside a raw camera TLV list (variable 249). Walks the TLVs the way the
// request reader does; whatever cannot be walked (a TLV running past the end) is masked too.
void MaskSecretValues(unsigned char *data, size_t n);
