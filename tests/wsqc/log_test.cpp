// The engine logger: the debug settings file, the small converters, line cutting, hex dumps,
// rate limiting and the private, masked dumps of viewer requests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "local/tlv.h"
#include "wsqc/engine_state.h"

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void CaptureLines(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(line, len);
}

uint64_t g_log_ms = 0;
uint64_t LogClock() { return g_log_ms; }

std::string MakeTempDir() {
  std::string pattern = testing::TempDir() + "ostrel-log-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  EXPECT_NE(mkdtemp(buf.data()), nullptr);
  return std::string(buf.data());
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

unsigned Mode(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class LogTest : public testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    saved_level_ = debugLevel.load();
    saved_filter_ = debugFilter.load();
    {
      std::lock_guard<std::mutex> lock(g_lines_mutex);
      g_lines.clear();
    }
    SetLogSink(CaptureLines);
    debugFilter = 1;
    dir_ = MakeTempDir();
  }
  void TearDown() override {
    SetLogSink(nullptr);
    SetClockSource(nullptr);
    debugLevel = saved_level_;
    debugFilter = saved_filter_;
    SetCurrentSettings(Settings());
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    return g_lines;
  }
  std::string AllText() {
    std::string all;
    for (const std::string &l : Lines()) all += l;
    return all;
  }

  uint32_t saved_level_ = 0;
  uint32_t saved_filter_ = 0;
  std::string dir_;
};

// ---- Debug settings file -----------------------------------------------------------------------

struct DebugConfRow {
  const char *name;
  std::string text;
  bool parsed;
  uint32_t filter;
  uint32_t level;
};

const std::vector<DebugConfRow> &DebugConfRows() {
  static const std::vector<DebugConfRow> rows = {
      {"lower-case hex", "LogMsgDestination:1;LogMsgLevel:0x8210f;", true, 1, 0x8210F},
      {"upper-case hex counts", "LogMsgDestination:1;LogMsgLevel:0x8210F;", true, 1, 0x8210F},
      {"binary 101", "LogMsgDestination:1;LogMsgLevel:bi101;", true, 1, 5},
      {"binary 1", "LogMsgDestination:1;LogMsgLevel:bi1;", true, 1, 1},
      {"short value is decimal", "LogMsgDestination:1;LogMsgLevel:12;", true, 1, 12},
      {"long decimal", "LogMsgDestination:0;LogMsgLevel:2319;", true, 0, 2319},
      {"one key per line", "LogMsgLevel:7;\nLogMsgDestination:1;\n", true, 1, 7},
      {"space after colon reads as decimal", "LogMsgDestination:1;LogMsgLevel: 0x8210f;", true, 1, 0},
      {"bare 0x is decimal", "LogMsgDestination:1;LogMsgLevel:0x;", true, 1, 0},
      {"missing destination", "LogMsgLevel:0x8210f;", false, 0, 0},
      {"missing level", "LogMsgDestination:1;", false, 0, 0},
      {"level without ';'", "LogMsgDestination:1;LogMsgLevel:0x8210f", false, 0, 0},
      {"destination without ';'", "LogMsgDestination:1 LogMsgLevel:5", false, 0, 0},
      {"empty destination", "LogMsgDestination:;LogMsgLevel:5;", false, 0, 0},
      {"empty level", "LogMsgDestination:1;LogMsgLevel:;", false, 0, 0},
      {"value too long for its buffer", "LogMsgDestination:1;LogMsgLevel:bi" + std::string(40, '1') + ";", false, 0,
       0},
      {"garbage", "\x01\x02;;::LogMsg", false, 0, 0},
  };
  return rows;
}

TEST_F(LogTest, DebugConfTextTable) {
  for (const DebugConfRow &row : DebugConfRows()) {
    uint32_t filter = 0xAAAA;
    uint32_t level = 0xBBBB;
    EXPECT_EQ(ParseDebugConf(row.text.c_str(), &filter, &level), row.parsed) << row.name;
    if (row.parsed) {
      EXPECT_EQ(filter, row.filter) << row.name;
      EXPECT_EQ(level, row.level) << row.name;
    } else {
      EXPECT_EQ(filter, 0xAAAAu) << row.name;
      EXPECT_EQ(level, 0xBBBBu) << row.name;
    }
  }
}

// The same rows through a real file: parsed values land in the globals, otherwise they stay.
TEST_F(LogTest, DebugConfFileTable) {
  const std::string path = dir_ + "/debug.conf";
  for (const DebugConfRow &row : DebugConfRows()) {
    WriteFile(path, row.text);
    debugFilter = 1;
    debugLevel = 0x12345;
    EXPECT_EQ(EnableLogFilesCheckFrom(path.c_str()), row.parsed) << row.name;
    if (row.parsed) {
      EXPECT_EQ(debugFilter.load(), row.filter) << row.name;
      EXPECT_EQ(debugLevel.load(), row.level) << row.name;
    } else {
      EXPECT_EQ(debugFilter.load(), 1u) << row.name;
      EXPECT_EQ(debugLevel.load(), 0x12345u) << row.name;
    }
  }
}

TEST_F(LogTest, DebugConfFileAbsentEmptyOrNotAFile) {
  debugLevel = 0x12345;
  EXPECT_FALSE(EnableLogFilesCheckFrom((dir_ + "/absent.conf").c_str()));
  WriteFile(dir_ + "/empty.conf", "");
  EXPECT_FALSE(EnableLogFilesCheckFrom((dir_ + "/empty.conf").c_str()));
  EXPECT_FALSE(EnableLogFilesCheckFrom(dir_.c_str()));
  // A FIFO must not block the reader.
  const std::string fifo = dir_ + "/fifo.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(EnableLogFilesCheckFrom(fifo.c_str()));
  EXPECT_FALSE(EnableLogFilesCheckFrom(""));
  EXPECT_FALSE(EnableLogFilesCheckFrom(nullptr));
  EXPECT_EQ(debugLevel.load(), 0x12345u);
}

// Only the head of the file is read; keys written past it do not count.
TEST_F(LogTest, DebugConfKeysPastTheReadLimitAreNotSeen) {
  const std::string path = dir_ + "/debug.conf";
  const std::string keys = "LogMsgDestination:1;LogMsgLevel:9;";
  WriteFile(path, std::string(kDebugConfMaxBytes - keys.size(), '#') + keys);
  EXPECT_TRUE(EnableLogFilesCheckFrom(path.c_str()));
  EXPECT_EQ(debugLevel.load(), 9u);
  WriteFile(path, std::string(kDebugConfMaxBytes - keys.size() + 1, '#') + keys);
  EXPECT_FALSE(EnableLogFilesCheckFrom(path.c_str()));
}

TEST_F(LogTest, DebugConfPathComesFromTheSetting) {
  const std::string path = dir_ + "/my-debug.conf";
  WriteFile(path, "LogMsgDestination:1;LogMsgLevel:0x20001;");
  Settings s;
  ASSERT_TRUE(s.set("debug_conf", path));
  SetCurrentSettings(s);
  EXPECT_TRUE(EnableLogFilesCheck());
  EXPECT_EQ(debugLevel.load(), 0x20001u);
  ASSERT_TRUE(s.set("debug_conf", dir_ + "/none.conf"));
  SetCurrentSettings(s);
  EXPECT_FALSE(EnableLogFilesCheck());
}

// ---- Converters ------------------------------------------------------------------------------

TEST(LogConverters, GetConfigParamTable) {
  const struct {
    const char *text;
    const char *key;
    size_t out_size;
    int result;
    const char *out;  // what out holds afterwards
  } rows[] = {
      {"a:1;b:22;", "b:", 16, 1, "22"},
      {"k: x ;", "k:", 16, 1, " x "},
      {"k:1;k:2;", "k:", 16, 1, "1"},
      {"k:;", "k:", 16, 1, ""},
      {"k:1;", "q:", 16, 0, "unchanged"},
      {"k:1", "k:", 16, 0, "unchanged"},
      {"k:12345;", "k:", 6, 1, "12345"},
      {"k:123456;", "k:", 6, 0, "unchanged"},
      {"k:1;", "", 16, 0, "unchanged"},
      {"", "k:", 16, 0, "unchanged"},
  };
  for (const auto &row : rows) {
    char out[32] = "unchanged";
    EXPECT_EQ(GetConfigParam(row.text, row.key, out, row.out_size), row.result) << row.text;
    EXPECT_STREQ(out, row.out) << row.text;
  }
  char out[8] = "x";
  EXPECT_EQ(GetConfigParam(nullptr, "k:", out, sizeof out), 0);
  EXPECT_EQ(GetConfigParam("k:1;", nullptr, out, sizeof out), 0);
  EXPECT_EQ(GetConfigParam("k:1;", "k:", nullptr, 8), 0);
  EXPECT_EQ(GetConfigParam("k:1;", "k:", out, 0), 0);
  EXPECT_STREQ(out, "x");
}

TEST(LogConverters, Hex2DecimalTable) {
  const struct {
    const char *text;
    uint32_t value;
  } rows[] = {
      {"", 0},
      {"0", 0},
      {"8210f", 0x8210F},
      {"8210F", 0x8210F},
      {"ff", 0xFF},
      {"aBcD", 0xABCD},
      {"FfFfFfFf", 0xFFFFFFFF},
      {"g1", 0x01},
      {"1g", 0x10},
      {"123456789", 0x23456789},
  };
  for (const auto &row : rows) EXPECT_EQ(static_cast<uint32_t>(Hex2Decimal(row.text)), row.value) << row.text;
  EXPECT_EQ(Hex2Decimal(nullptr), 0);
}

TEST(LogConverters, Binary2DecimalTable) {
  const struct {
    const char *text;
    uint32_t value;
  } rows[] = {
      {"", 0},
      {"0", 0},
      {"1", 1},
      {"101", 5},
      {"1000", 8},
      {"2", 2},     // a digit above 1 adds its value at its place
      {"20", 4},
      {"/1", 1},    // below '0' adds nothing
      {"\xff" "1", 1},
      {"11111111111111111111111111111111", 0xFFFFFFFF},
      {"111111111111111111111111111111111", 0xFFFFFFFF},  // a 33rd place is beyond the word
  };
  for (const auto &row : rows) EXPECT_EQ(static_cast<uint32_t>(Binary2Decimal(row.text)), row.value) << row.text;
  EXPECT_EQ(Binary2Decimal(nullptr), 0);
}

TEST(LogConverters, GetFileLenRestoresThePosition) {
  EXPECT_EQ(GetFileLen(nullptr), 0);
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite("0123456789012345678901234567890123456", 1, 37, f), 37u);
  ASSERT_EQ(fseek(f, 5, SEEK_SET), 0);
  EXPECT_EQ(GetFileLen(f), 37);
  EXPECT_EQ(ftell(f), 5);
  fclose(f);
}

TEST(LogConverters, FormatTime2String) {
  const uint32_t t = 1700000000;
  time_t when = t;
  struct tm local {};
  ASSERT_NE(localtime_r(&when, &local), nullptr);
  char expect[16];
  snprintf(expect, sizeof expect, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  char out[16] = {};
  FormatTime2String(t, out, sizeof out);
  EXPECT_STREQ(out, expect);

  char now[16] = {};
  FormatTime2String(0, now, sizeof now);
  int h = -1, m = -1, sec = -1;
  char tail = 0;
  EXPECT_EQ(sscanf(now, "%2d:%2d:%2d%c", &h, &m, &sec, &tail), 3) << now;
  EXPECT_EQ(strlen(now), 8u) << now;
  EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec <= 60) << now;

  char small[4] = "zzz";
  FormatTime2String(t, small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(expect, 3));

  char untouched[4] = "zzz";
  FormatTime2String(t, untouched, 0);
  EXPECT_STREQ(untouched, "zzz");
  FormatTime2String(t, nullptr, 16);  // nothing to write into: nothing happens
}

// ---- Lines and dumps -------------------------------------------------------------------------

TEST_F(LogTest, LongLineIsCutAt255) {
  const std::string text(300, 'x');
  EXPECT_EQ(print_log("%s", text.c_str()), 0);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], std::string(255, 'x'));
}

TEST_F(LogTest, FilterBitZeroOffWritesNothing) {
  debugFilter = 0;
  EXPECT_EQ(print_log("\n hidden %d\n", 1), 0);
  debugFilter = 2;
  EXPECT_EQ(print_log("\n hidden %d\n", 2), 0);
  EXPECT_TRUE(Lines().empty());
  debugFilter = 3;
  print_log("\n shown %d\n", 3);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "\n shown 3\n");
}

// Lines built at once on several threads each arrive whole.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) print_log("thread %d line %d %s", t, i, std::string(100 + t, 'a' + t).c_str());
    });
  }
  for (std::thread &th : threads) th.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string &line : lines) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << line;
    char expect[256];
    snprintf(expect, sizeof expect, "thread %d line %d %s", t, i, std::string(100 + t, 'a' + t).c_str());
    EXPECT_EQ(line, expect);
  }
}

TEST_F(LogTest, HexDumpOf17BytesHas15ThenTwoValues) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
  const std::string expect =
      "\n=====================\n"
      " 0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa 0xb 0xc 0xd 0xe\n"
      " 0xf 0x10"
      "\n=====================";
  EXPECT_EQ(FormatHexDump(bytes, 17), expect);
  debugFilter = 0;  // dumps are written whatever the filter says
  HexDump(bytes, 17);
  EXPECT_EQ(AllText(), expect);
  EXPECT_EQ(FormatHexDump(bytes, 0), "\n=====================\n\n=====================");
  EXPECT_EQ(FormatHexDump(nullptr, 17), "\n=====================\n\n=====================");
  EXPECT_EQ(FormatHexDump(bytes, -3), "\n=====================\n\n=====================");
}

TEST_F(LogTest, RateLimitAllowsNPerSecondPerSite) {
  g_log_ms = 50'000;
  SetClockSource(LogClock);
  static const int site_a = 0;
  static const int site_b = 0;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(LogRateLimit(&site_a, 3)) << i;
  EXPECT_FALSE(LogRateLimit(&site_a, 3));
  EXPECT_TRUE(LogRateLimit(&site_b, 3));  // another site keeps its own allowance
  g_log_ms += 999;
  EXPECT_FALSE(LogRateLimit(&site_a, 3));
  g_log_ms += 1;
  EXPECT_TRUE(LogRateLimit(&site_a, 3));
  EXPECT_FALSE(LogRateLimit(&site_a, 0));
}

// One call site, as a checksum failure handler would be.
__attribute__((noinline)) void DumpFromOneSite(const unsigned char *bytes) { HexDumpLimited(bytes, 2); }

TEST_F(LogTest, HexDumpLimitedDropsAFlood) {
  g_log_ms = 90'000;
  SetClockSource(LogClock);
  const unsigned char bytes[2] = {0xAB, 0xCD};
  for (int i = 0; i < 10; ++i) DumpFromOneSite(bytes);
  size_t dumps = Lines().size();
  EXPECT_GE(dumps, 1u);
  EXPECT_LT(dumps, 10u);
  for (int i = 0; i < 10; ++i) DumpFromOneSite(bytes);
  EXPECT_EQ(Lines().size(), dumps);  // the same second: nothing more
  g_log_ms += 1000;
  for (int i = 0; i < 10; ++i) DumpFromOneSite(bytes);
  EXPECT_EQ(Lines().size(), 2 * dumps);
}

// ---- Secrets in viewer request dumps ---------------------------------------------------------

// A version-1 viewer request: AB CD, length, version 1, type, TLVs, closing TLV.
std::vector<uint8_t> Request(uint8_t type, const std::vector<std::vector<uint8_t>> &tlvs) {
  std::vector<uint8_t> body = {1, type};
  for (const auto &t : tlvs) body.insert(body.end(), t.begin(), t.end());
  body.insert(body.end(), {254, 1, 0});
  std::vector<uint8_t> d = {0xAB, 0xCD, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::vector<uint8_t> TextTlv(uint8_t type, const std::string &text) {
  std::vector<uint8_t> t = {type, static_cast<uint8_t>(text.size() + 1)};
  t.insert(t.end(), text.begin(), text.end());
  t.push_back(0);
  return t;
}

bool Contains(const std::vector<uint8_t> &d, const std::string &s) {
  return std::search(d.begin(), d.end(), s.begin(), s.end()) != d.end();
}

// Every byte outside the masked spans is kept; every byte inside them is '*'.
void ExpectMasked(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                  const std::vector<std::pair<size_t, size_t>> &spans, const char *name) {
  ASSERT_EQ(before.size(), after.size()) << name;
  for (size_t i = 0; i < before.size(); ++i) {
    bool in_span = false;
    for (auto [from, to] : spans) in_span |= i >= from && i < to;
    if (in_span) {
      EXPECT_EQ(after[i], '*') << name << " byte " << i;
    } else {
      EXPECT_EQ(after[i], before[i]) << name << " byte " << i;
    }
  }
}

// The camera code of each secret is the one the settings translation pairs it with.
TEST(LogSecrets, TableMatchesTheCodeTranslation) {
  struct SecretVariable {
    uint8_t viewer_code;
    uint16_t camera_code;
    const char *name;
  };
  constexpr SecretVariable kSecretVariables[] = {
      {3, 5, "WSQ_VAR_VIDEO_PLAY_PASSWORD"},  {15, 0, "WSQ_VAR_ADMIN_PASSWORD"},
      {27, 0, "WSQ_VAR_FTP_USERNAME"},        {28, 0, "WSQ_VAR_FTP_PASSWORD"},
      {94, 22, "WSQ_VAR_WIFI_WEP_KEY"},        {96, 24, "WSQ_VAR_WIFI_WPA_KEY"},
      {110, 4, "WSQ_VAR_LOGIN_PASSWORD"},      {132, 34, "WSQ_VAR_PPPOE_USERNAME"},
      {133, 35, "WSQ_VAR_PPPOE_PASSWORD"},     {141, 43, "WSQ_VAR_SMTP_USERNAME"},
      {142, 44, "WSQ_VAR_SMTP_PASSWORD"},      {238, 98, "WSQ_VAR_NAS_ACCESS_ACCOUNT"},
      {239, 99, "WSQ_VAR_NAS_ACCESS_PASSWORD"}, {240, 100, "WSQ_VAR_DROPBOX_TOKEN"},
      {241, 101, "WSQ_VAR_DROPBOX_TOKEN_SECRET"},
  };
  for (const SecretVariable &s : kSecretVariables) {
    EXPECT_TRUE(IsSecretVariable(s.viewer_code)) << s.name;
    EXPECT_EQ(WsqTLVVarTypeToP2pTLVVarType(s.viewer_code), s.camera_code) << s.name;
    if (s.camera_code != 0) {
      EXPECT_TRUE(IsSecretCameraCode(s.camera_code)) << s.name;
      EXPECT_EQ(P2pTLVVarTypeToWsqTLVVarType(s.camera_code), s.viewer_code) << s.name;
    }
  }
  EXPECT_FALSE(IsSecretVariable(1));
  EXPECT_FALSE(IsSecretVariable(14));  // the admin account's name is not a secret
  EXPECT_FALSE(IsSecretCameraCode(0));
  EXPECT_FALSE(IsSecretCameraCode(19));  // network name
}

TEST(LogSecrets, MaskTable) {
  // Raw camera list inside variable 249: code 19 (network name) then code 24 (WPA key).
  std::vector<uint8_t> camera = {0, 19, 0, 5, 'h', 'o', 'm', 'e', 0, 0, 24, 0, 4, 'k', 'e', 'y', 0};
  std::vector<uint8_t> camera_tlv = {249, static_cast<uint8_t>(camera.size())};
  camera_tlv.insert(camera_tlv.end(), camera.begin(), camera.end());
  // Variable 102 announces a 300-byte password; its own length byte holds only 300 % 256.
  std::vector<uint8_t> long_secret = {102, 2, 0x01, 0x2C, 15, 44};
  long_secret.insert(long_secret.end(), 300, 'p');

  struct Row {
    const char *name;
    std::vector<uint8_t> data;
    std::vector<std::pair<size_t, size_t>> spans;
  };
  std::vector<Row> rows;
  rows.push_back({"video password", Request(3, {{1, 1, 4}, TextTlv(2, "001002003"), TextTlv(3, "pw")}), {{23, 26}}});
  rows.push_back({"admin and Wi-Fi key",
                  Request(102, {TextTlv(14, "admin"), TextTlv(15, "s3cret"), TextTlv(96, "wpa-key")}),
                  {{16, 23}, {25, 33}}});
  rows.push_back({"camera list inside 249", Request(253, {{248, 1, 1}, camera_tlv}), {{9 + 2 + 13, 9 + 2 + 17}}});
  rows.push_back({"length announced by 102", Request(126, {long_secret}), {{12, 312}}});
  {
    // The password claims 50 bytes where only 5 remain: all 5 are hidden.
    std::vector<uint8_t> d = {0xAB, 0xCD, 0x00, 0x09, 1, 126, 15, 50, 'a', 'b', 'c', 'd', 'e'};
    rows.push_back({"truncated secret", d, {{8, 13}}});
  }
  {
    // A harmless code whose length runs past the end: what is left may hide a secret.
    std::vector<uint8_t> d = {0xAB, 0xCD, 0x00, 0x09, 1, 126, 17, 50, 'a', 'b', 'c', 'd', 'e'};
    rows.push_back({"lost framing", d, {{8, 13}}});
  }
  {
    // Version 2: two-byte type and length.
    std::vector<uint8_t> d = {0xAB, 0xCD, 0x00, 0x11, 2, 0x00, 0x7E, 0x00, 0x0F, 0x00, 0x04,
                              'p',  'w',  'd',  0,    0x00, 0xFE, 0x00, 0x01, 0x00};
    d[3] = static_cast<uint8_t>(d.size() - 4);
    rows.push_back({"version 2", d, {{11, 15}}});
  }
  {
    // Bytes after the closing TLV and past the length field are not part of the request.
    std::vector<uint8_t> d = Request(126, {TextTlv(15, "x")});
    d.insert(d.end(), {15, 2, 'z', 0});
    rows.push_back({"after the end", d, {{8, 10}}});
  }
  rows.push_back({"close request", {0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF0, 0xFE, 0x00, 0x00}, {}});
  rows.push_back({"too short", {0xAB, 0xCD, 0x00}, {}});

  for (const Row &row : rows) {
    std::vector<uint8_t> d = row.data;
    MaskSecretValues(d.data(), d.size());
    ExpectMasked(row.data, d, row.spans, row.name);
  }
  MaskSecretValues(nullptr, 10);  // nothing to mask: nothing happens
}

TEST_F(LogTest, PacketDumpIsPrivateAndMasked) {
  const std::string dumps = dir_ + "/run/ostrel/packets";
  Settings s;
  ASSERT_TRUE(s.set("packet_dump_dir", dumps));
  SetCurrentSettings(s);
  debugLevel = debugLevel.load() | LOG_PKT_DUMP;

  const std::vector<uint8_t> request =
      Request(126, {{1, 1, 6}, TextTlv(14, "admin"), TextTlv(15, "s3cret!"), TextTlv(110, "login-pw")});
  LogOstrelPkt(request.data(), static_cast<int>(request.size()), 126);

  std::vector<std::string> names = ListDir(dumps);
  ASSERT_EQ(names.size(), 1u);
  unsigned index = 0;
  char rest[32] = {};
  ASSERT_EQ(sscanf(names[0].c_str(), "0x%x msg(126%31s", &index, rest), 2) << names[0];
  EXPECT_STREQ(rest, ").pkt") << names[0];
  char expect_name[48];
  snprintf(expect_name, sizeof expect_name, "0x%x msg(126).pkt", index);
  EXPECT_EQ(names[0], expect_name);
  const std::string file = dumps + "/" + names[0];
  std::string bytes = ReadFile(file);
  std::vector<uint8_t> dumped(bytes.begin(), bytes.end());
  ASSERT_EQ(dumped.size(), request.size());
  EXPECT_FALSE(Contains(dumped, "s3cret"));
  EXPECT_FALSE(Contains(dumped, "login-pw"));
  EXPECT_TRUE(Contains(dumped, "admin"));
  EXPECT_TRUE(Contains(dumped, "********"));  // "s3cret!" and its NUL
  std::vector<uint8_t> masked = request;
  MaskSecretValues(masked.data(), masked.size());
  EXPECT_EQ(dumped, masked);

  EXPECT_EQ(Mode(dir_ + "/run"), 0700u);
  EXPECT_EQ(Mode(dir_ + "/run/ostrel"), 0700u);
  EXPECT_EQ(Mode(dumps), 0700u);
  EXPECT_EQ(Mode(file), 0600u);

  // Each dump gets a file of its own.
  LogOstrelPkt(request.data(), static_cast<int>(request.size()), 56);
  EXPECT_EQ(ListDir(dumps).size(), 2u);
}

TEST_F(LogTest, PacketDumpOnlyUnderItsBit) {
  const std::string dumps = dir_ + "/packets";
  Settings s;
  ASSERT_TRUE(s.set("packet_dump_dir", dumps));
  SetCurrentSettings(s);
  debugLevel = kDefaultDebugLevel & ~LOG_PKT_DUMP;
  const std::vector<uint8_t> request = Request(56, {});
  LogOstrelPkt(request.data(), static_cast<int>(request.size()), 56);
  EXPECT_TRUE(ListDir(dumps).empty());
}

TEST_F(LogTest, PacketDumpThatCannotBeWrittenIsLogged) {
  WriteFile(dir_ + "/blocker", "a file where the folder should be");
  Settings s;
  ASSERT_TRUE(s.set("packet_dump_dir", dir_ + "/blocker/packets"));
  SetCurrentSettings(s);
  debugLevel = LOG_PKT_DUMP;
  const std::vector<uint8_t> request = Request(56, {});
  LogOstrelPkt(request.data(), static_cast<int>(request.size()), 56);
  EXPECT_NE(AllText().find("failed to create file"), std::string::npos) << AllText();
}

// ---- Accounts in URLs ----------------------------------------------------------------------------

TEST(LogUrls, UserInfoIsHiddenAndTheRestOfTheUrlStays) {
  struct Row {
    const char *in, *out;
  };
  const Row rows[] = {
      {"http://user:password@host/fw.bin", "http://***@host/fw.bin"},
      {"get ftp://u@10.0.0.2:21/a?b=c#d now", "get ftp://***@10.0.0.2:21/a?b=c#d now"},
      {"two: http://a:b@h1/ and https://c:d@h2", "two: http://***@h1/ and https://***@h2"},
      {"an '@' in the password: http://u:p@ss@host/x", "an '@' in the password: http://***@host/x"},
      {"a '/' in the password hides the host too: http://u:p/s@host/x", "a '/' in the password hides the host too: http://***@host/x"},
      {"no account: http://host/fw@2.bin", "no account: http://***@2.bin"},
      {"no account, no '@': http://host/fw.bin", "no account, no '@': http://host/fw.bin"},
      {"'@' after the query: http://host/p?mail=a@b", "'@' after the query: http://host/p?mail=a@b"},
      {"quoted \"http://u:p@h\" ends at the quote", "quoted \"http://***@h\" ends at the quote"},
      {"a bare user@host is no URL", "a bare user@host is no URL"},
      {"cut short: http://user:pass", "cut short: http://user:pass"},
      {"empty user-info http://@host", "empty user-info http://@host"},
      {"", ""},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(MaskUrlUserInfo(r.in), r.out) << r.in;
    std::string same(r.in);
    MaskUrlUserInfoInPlace(reinterpret_cast<unsigned char *>(same.data()), same.size());
    EXPECT_EQ(same.size(), strlen(r.in));
    EXPECT_EQ(same.find(":password@"), std::string::npos) << same;
    EXPECT_EQ(same.find("u:p"), std::string::npos) << same;
  }
  std::string inPlace = "x http://user:pw@h/f y";
  MaskUrlUserInfoInPlace(reinterpret_cast<unsigned char *>(inPlace.data()), inPlace.size());
  EXPECT_EQ(inPlace, "x http://*******@h/f y") << "the same length: a dump's framing stays";
}

TEST_F(LogTest, EveryLogLineHidesUrlAccounts) {
  print_log("\n upgrade from %s (%d)\n", "http://fw:fw-pass@127.0.0.5/fw.bin", 7);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "\n upgrade from http://***@127.0.0.5/fw.bin (7)\n");
  // A line cut at 255 characters inside the account still hides what is left of it.
  const std::string pad(240, '.');
  print_log("%s http://fw:fw-pass@127.0.0.5/fw.bin", pad.c_str());
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[1].size(), 255u);
  EXPECT_EQ(Lines()[1].find("fw-p"), std::string::npos) << Lines()[1];
  EXPECT_EQ(Lines()[1].find("fw:"), std::string::npos) << Lines()[1];
}

TEST_F(LogTest, PacketDumpHidesTheAccountOfADownloadAddress) {
  const std::string dumps = dir_ + "/packets";
  Settings s;
  ASSERT_TRUE(s.set("packet_dump_dir", dumps));
  SetCurrentSettings(s);
  debugLevel = LOG_PKT_DUMP;
  const std::string url = "http://fwuser:fw-secret@127.0.0.5/fw.bin";
  const std::vector<uint8_t> request = Request(25, {TextTlv(14, "admin"), TextTlv(246, url), {247, 1, 1}});
  LogOstrelPkt(request.data(), static_cast<int>(request.size()), 25);
  const std::vector<std::string> names = ListDir(dumps);
  ASSERT_EQ(names.size(), 1u);
  const std::string bytes = ReadFile(dumps + "/" + names[0]);
  ASSERT_EQ(bytes.size(), request.size()) << "the framing stays";
  EXPECT_EQ(bytes.find("fw-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("fwuser"), std::string::npos);
  EXPECT_NE(bytes.find("http://" + std::string(16, '*') + "@127.0.0.5/fw.bin"), std::string::npos);
  EXPECT_NE(bytes.find("admin"), std::string::npos);
}

// Lines reach a file as they are logged: a process that dies right after a line has it on disk
// although its standard output is a file. The stream is the process's own, as it was set up before
// main() (the child only points descriptor 1 at the file and never flushes).
TEST(LogBuffering, EachLineReachesAFileAtOnce) {
  const std::string path = testing::TempDir() + "ostrel-stdout-" + std::to_string(getpid());
  fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetLogSink(nullptr);
    debugFilter = 1;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(2);
    print_log("\n last words %d\n", 42);
    print_log("\n and more");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), "\n last words 42\n\n") << "whole lines only, each as soon as it ends";
  unlink(path.c_str());
}

TEST_F(LogTest, DebugConsoleIsNotStarted) {
  debugLevel = 0x1;
  debugFilter = 0;
  StartDebugClientThread();
  EXPECT_EQ(debugLevel.load(), 0x1u);
  EXPECT_EQ(debugFilter.load(), 0u);
}

}  // namespace
