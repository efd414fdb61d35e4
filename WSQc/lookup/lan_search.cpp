/*
 * Finds cameras on the networks this host is on and reports them as WSQ messages. GoAutoSearch
 * clears a mutex-guarded list keyed by the 3-byte camera id, then calls DoAutoSearch on each
 * interface to broadcast an encrypted request. It records the requester in
 * windowInfo[kSearchWindow] and sets a report due time. Answers pass through TakeAutoSearchAnswer,
 * which parses them, checks that the sender is on a local subnet and merges them into the list.
 * SendAutoSearchReply2OSR clears the due time and sends the formatted list. Start-up notices heard
 * on their own bound port also join the list and are forwarded at once to the app socket.
 */
#include "lookup/lan_search.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

// Set only while GoAutoSearch runs. AutoSearchRunning combines it with g_report_due_ms so a search
// counts as running until its report is due.
std::atomic<bool> auto_searching{false};
// Stays -1 until ListenForIpcamStartupNotification has bound its socket, and is published only
// after that bind succeeds.
std::atomic<int> sockfdForIpcamStartupNotification{-1};

namespace {

// Index of the windowInfo entry that holds the requester of the latest search;
// SendAutoSearchReply2OSR reads it back.
constexpr int kSearchWindow = 8;
// Stack buffer for one report. BuildAutoSearchReply further caps it at kAutoSearchReportLimit when
// that is smaller.
constexpr size_t kReportBufSize = 3000;
// Given only to the first entry put into an empty list when its answer carries no model name;
// later nameless entries keep an empty name.
constexpr char kUnknownModel[] = "UnknownModel";

// Positions in an answer or notice.
constexpr size_t kPosSeq = 2, kPosOp = 3, kPosVersion = 4, kPosModel = 6, kPosMode = 7, kPosName = 8,
                 kNameLen = 20, kPosCamId = 28, kPosWebPort = 31, kPosQr = 44, kPosFv = 48, kPosFv2 = 49,
                 kPosUsage = 50, kPosBits = 60, kPosFw = 70, kPosConfig = 74, kPosClient = 78;

// ModeDigit maps these two bytes to 1 and 2; any other byte maps to 0.
constexpr uint8_t kModeAnswer77 = 0x77, kModeAnswer88 = 0x88;

// Keys of the rate limits of lines the network can trigger.
const char g_lan_rate_short = 0, g_lan_rate_op = 0, g_lan_rate_subnet = 0, g_lan_rate_full = 0, g_lan_rate_notice = 0;

// Every accessor in this file takes the mutex before touching entries, including the merge in
// TakeAutoSearchAnswer.
struct AutoSearchList {
  std::mutex mutex;
  std::vector<AUTO_SEARCH_ENTRY_T> entries;
};
// A function-local static is built on first use in a thread-safe way, so no caller can see it
// before construction.
AutoSearchList &as_list() {
  static AutoSearchList list;
  return list;
}

// Engine time at which the pending report is due; 0 when none is. A report that never comes (its
// slot was released) stops counting as pending once this has passed.
std::atomic<uint64_t> g_report_due_ms{0};
// Never reset, so the EPIPE reopen in DoAutoSearch happens at most once per process. It is a plain
// bool, not atomic.
bool g_epipe_seen = false;

// A setting that reads as 0 falls back, e.g. lan_search_port 0 gives AUTO_SEARCH_PORT.
uint16_t SettingPort(const char *key, uint16_t fallback) {
  const uint16_t p = CurrentSettings().port(key);
  return p != 0 ? p : fallback;
}

// Returns the address in network order. Empty or unparsable text gives 0, and DoAutoSearch treats
// 0 as no extra broadcast.
uint32_t ExtraBroadcast() {
  const std::string text = CurrentSettings().text("lan_search_broadcast");
  in_addr a{};
  if (text.empty() || inet_aton(text.c_str(), &a) == 0) return 0;
  return a.s_addr;
}

std::string IpText(uint32_t ip_net) {
  char buf[kIpTextSize];
  FormatIpv4(ip_net, buf, sizeof buf);
  return buf;
}

// memcpy avoids an unaligned load; the four bytes are taken in host byte order.
uint32_t Le32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint8_t ModeDigit(uint8_t mode_byte) {
  if (mode_byte == kModeAnswer77) return 1;
  if (mode_byte == kModeAnswer88) return 2;
  return 0;
}

// The fields an answer carries by its length: absent ones are cleared, never left from before.
void TakeByLength(AUTO_SEARCH_ENTRY_T &e, const AUTO_SEARCH_FORMAT_T &a) {
  if (a.has_function_bits)
    memcpy(e.function_bits, a.function_bits, sizeof e.function_bits);
  else
    memset(e.function_bits, 0, sizeof e.function_bits);
  e.fw_version = a.has_versions ? a.fw_version : 0;
  e.config_version = a.has_versions ? a.config_version : 0;
  memset(e.client_model_id, 0, sizeof e.client_model_id);
  if (a.has_versions) memcpy(e.client_model_id, a.client_model_id, 4);
}

// Builds a fresh entry, so no field survives from an older one. function_version prefers
// function_version2 when it is valid nibbles and at least 0x33: fv 0x21 with fv2 0x35 gives 0x35,
// and with fv2 0x32 gives 0x21. web_port is stored as decimal text, so 8080 becomes "8080".
AUTO_SEARCH_ENTRY_T EntryOf(const AUTO_SEARCH_FORMAT_T &a, uint32_t from_ip, bool first) {
  AUTO_SEARCH_ENTRY_T e{};
  e.ip = from_ip;
  e.mode = ModeDigit(a.mode);
  memcpy(e.cam_id, a.cam_id, 3);
  if (a.model_name[0] != '\0') {
    CopyTextBounded(e.model_name, sizeof e.model_name, a.model_name);
  } else if (first) {
    if (LogOn(LOG_STATE))
      print_log("\n Weird Cam id = 0x%x 0x%x 0x%x, No model name!\n", a.cam_id[0], a.cam_id[1], a.cam_id[2]);
    CopyTextBounded(e.model_name, sizeof e.model_name, kUnknownModel);
  }
  snprintf(e.web_port, sizeof e.web_port, "%u", static_cast<unsigned>(a.web_port));
  e.model_id = a.model_id;
  e.function_version =
      (IsValidNibbles(a.function_version2) && a.function_version2 >= 0x33) ? a.function_version2 : a.function_version;
  e.function_usage = a.function_usage;
  TakeByLength(e, a);
  return e;
}

// Returns -1 without calling sendto for fd 0 or below or for an empty buffer. MSG_NOSIGNAL turns a
// broken pipe into an EPIPE errno instead of SIGPIPE.
int SendWholeTo(int fd, const sockaddr_in &to, const uint8_t *buf, int n) {
  if (fd <= 0 || n <= 0) return -1;
  return static_cast<int>(
      sendto(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

// Frees the slot first, then clears the interface's pointer only if it still names this slot, so a
// slot stored there since is kept.
void ReleaseSearchSlot(int nic, SOCKFD_INFO_NAME *slot) {
  FreeSockInfo(slot);
  std::lock_guard<std::mutex> lock(NicTableMutex());
  if (nic < kMaxNicCount && nic_info[nic].search_slot == slot) nic_info[nic].search_slot = nullptr;
}

// A slot freed and reused for another purpose fails the flag or type test, so DoAutoSearch takes a
// new one instead.
bool SlotStillOurs(const SOCKFD_INFO_NAME *slot) {
  return slot != nullptr && (slot->sock_flags & SOCK_FLAG_IN_USE) && slot->sockfd_type == SOCKFD_TYPE_AUTO_SEARCH;
}

}  // namespace

// ---- Wire forms -----------------------------------------------------------------------------------

int auto_search_answer_read(const void *data, size_t size, AUTO_SEARCH_FORMAT_T *out) {
  // Lengths below the minimum are rejected with -1 and out is left untouched. The flags record
  // whether the answer is long enough for the function bits and for the versions, and fields that
  // are absent stay zero.
  if (data == nullptr || out == nullptr || size < kAutoSearchAnswerMinLen) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  AUTO_SEARCH_FORMAT_T a{};
  a.length = size;
  a.seq = p[kPosSeq];
  a.op = p[kPosOp];
  a.version = p[kPosVersion];
  a.model_id = p[kPosModel];
  a.mode = p[kPosMode];
  memcpy(a.model_name, p + kPosName, kNameLen);
  // Terminating at index 20 keeps a name that fills all 20 bytes a proper C string.
  a.model_name[kNameLen] = '\0';
  memcpy(a.cam_id, p + kPosCamId, 3);
  // Big-endian on the wire: bytes 0x1F 0x90 give 8080. A zero port is read as 80.
  a.web_port = static_cast<uint16_t>(p[kPosWebPort] << 8 | p[kPosWebPort + 1]);
  if (a.web_port == 0) a.web_port = 80;
  a.qrcode_id = p[kPosQr];
  a.function_version = p[kPosFv];
  a.function_version2 = p[kPosFv2];
  a.function_usage = p[kPosUsage];
  a.has_function_bits = size >= AUTO_SEARCH_FORMAT_T_WITH_FUNCTION_BITS_SIZE;
  if (a.has_function_bits) memcpy(a.function_bits, p + kPosBits, 7);
  a.has_versions = size >= AUTO_SEARCH_FORMAT_T_SIZE;
  if (a.has_versions) {
    a.fw_version = Le32(p + kPosFw);
    a.config_version = Le32(p + kPosConfig);
    memcpy(a.client_model_id, p + kPosClient, 4);
  }
  *out = a;
  return 0;
}

int auto_search_request_write(void *buf, size_t size, const AUTO_SEARCH_REQUEST_T *in) {
  // The first kAutoSearchRequestLen bytes are zeroed, so offsets not written below go out as 0.
  // netmask and gateway are copied in their stored byte order.
  if (buf == nullptr || in == nullptr || size < kAutoSearchRequestLen) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kAutoSearchRequestLen);
  p[0] = in->key;
  p[1] = static_cast<uint8_t>(kAutoSearchRequestLen);
  p[2] = in->seq;
  p[3] = 1;
  p[4] = 1;
  p[5] = SENDER_ENGINE;
  memcpy(p + 36, &in->netmask, 4);
  memcpy(p + 40, &in->gateway, 4);
  memcpy(p + 44, in->osr_id, 4);
  p[52] = in->year_since_2000;
  p[53] = in->month;
  p[54] = in->day;
  p[55] = in->hour;
  p[56] = in->minute;
  p[57] = in->second;
  return static_cast<int>(kAutoSearchRequestLen);
}

// ---- The list -------------------------------------------------------------------------------------

void CleanAutoSearchList() {
  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.entries.clear();
}

// An entry with the same id is replaced whole. The call returns false only for a new id when the
// list already holds kAutoSearchListMax entries.
bool AddToAutoSearchList(const AUTO_SEARCH_ENTRY_T &entry) {
  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  for (AUTO_SEARCH_ENTRY_T &e : l.entries) {
    if (memcmp(e.cam_id, entry.cam_id, 3) == 0) {
      e = entry;
      return true;
    }
  }
  if (l.entries.size() >= kAutoSearchListMax) return false;
  l.entries.push_back(entry);
  return true;
}

size_t AutoSearchListSize() {
  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.entries.size();
}

// Returns a copy so callers can format entries without holding the lock.
std::vector<AUTO_SEARCH_ENTRY_T> AutoSearchListSnapshot() {
  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.entries;
}

// Returns the network-order IP of the first entry with this id, or 0 for a null id or no match.
// out is filled only on a match, with client_model_id forced to end in NUL.
uint32_t GetIPFromAutoSearchList(const uint8_t camId[3], CAMID_ON_P2PD_T *out) {
  if (camId == nullptr) return 0;
  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  for (const AUTO_SEARCH_ENTRY_T &e : l.entries) {
    if (memcmp(e.cam_id, camId, 3) != 0) continue;
    if (out != nullptr) {
      out->model_id = e.model_id;
      out->function_version = e.function_version;
      out->function_usage = e.function_usage;
      memcpy(out->function_bits, e.function_bits, sizeof out->function_bits);
      out->fw_version = e.fw_version;
      out->config_version = e.config_version;
      memcpy(out->client_model_id, e.client_model_id, sizeof out->client_model_id);
      out->client_model_id[sizeof out->client_model_id - 1] = '\0';
    }
    return e.ip;
  }
  return 0;
}

// ---- Answers --------------------------------------------------------------------------------------

int TakeAutoSearchAnswer(const uint8_t *pkt, size_t len, uint32_t from_ip) {
  // Steps run in order: parse, opcode, subnet check, then the list update under the lock. Each
  // rejection returns its own AS_ code and logs through a separate rate-limit key.
  AUTO_SEARCH_FORMAT_T a{};
  if (auto_search_answer_read(pkt, len, &a) != 0) {
    if (LogRateLimit(&g_lan_rate_short) && LogOn(LOG_ERR_DETAIL))
      print_log("\n ProcessAutoSearchResponse - answer of %zu bytes from %s is too short, dropped\n", len,
                IpText(from_ip).c_str());
    return AS_SHORT;
  }
  if (a.op != kAutoSearchOpAnswer) {
    if (LogRateLimit(&g_lan_rate_op) && LogOn(LOG_NAT))
      print_log("\n ProcessAutoSearchResponse - Error! opcode = %d, seq_no = %d\n", a.op, a.seq);
    return AS_NOT_AN_ANSWER;
  }
  // Each id byte is printed plus one.
  if (LogOn(LOG_INFO))
    print_log("\n AS Cam id = %03d%03d%03d, model = %d, ip = %s, version = %d, mode = 0x%x, function version = 0x%x\n"
              ", function version2 = 0x%x. usage = 0x%x\n",
              a.cam_id[0] + 1, a.cam_id[1] + 1, a.cam_id[2] + 1, a.model_id, IpText(from_ip).c_str(), a.version,
              a.mode, a.function_version, a.function_version2, a.function_usage);
  // Nothing authenticates a LAN answer; at least it must come from a network this host is on.
  if (LookUpSameSubnetLocalIP(from_ip) == 0) {
    if (LogRateLimit(&g_lan_rate_subnet))
      print_log("\n different network segment! ip addr = %s\n", IpText(from_ip).c_str());
    return AS_OTHER_SUBNET;
  }
  // Computed before locking so only list work happens under the mutex.
  const uint8_t mode = ModeDigit(a.mode);

  AutoSearchList &l = as_list();
  std::lock_guard<std::mutex> lock(l.mutex);
  // The first answer into an empty list is the only one that can receive kUnknownModel.
  if (l.entries.empty()) {
    l.entries.push_back(EntryOf(a, from_ip, true));
    return AS_TAKEN;
  }
  for (size_t i = 0; i < l.entries.size(); ++i) {
    AUTO_SEARCH_ENTRY_T &e = l.entries[i];
    if (memcmp(e.cam_id, a.cam_id, 3) != 0) continue;
    // The first entry changes only when it was kept as mode 2 and this answer is not in mode 2;
    // otherwise a repeated answer leaves its address and fields alone.
    if (i == 0) {
      // A camera answering in both modes is kept in the one that is not 0x88.
      if (e.mode == 2 && mode != 2) {
        e.mode = mode;
        e.ip = from_ip;
        TakeByLength(e, a);
      }
      return AS_TAKEN;
    }
    // Later entries always take the new address and length-dependent fields. Their mode can leave
    // 2 but never return to it: an entry in mode 1 stays 1 after a mode 2 answer. The model name
    // of an existing entry is never refreshed.
    if (e.mode == 2 && mode != 2) e.mode = mode;
    e.ip = from_ip;
    TakeByLength(e, a);
    return AS_TAKEN;
  }
  if (l.entries.size() >= kAutoSearchListMax) {
    if (LogRateLimit(&g_lan_rate_full))
      print_log("\n Err - ProcessAutoSearchResponse - list holds %zu cameras, answer from %s dropped\n",
                l.entries.size(), IpText(from_ip).c_str());
    return AS_LIST_FULL;
  }
  l.entries.push_back(EntryOf(a, from_ip, false));
  return AS_TAKEN;
}

// The status from TakeAutoSearchAnswer is discarded.
void ProcessAutoSearchResponse(uint8_t *pkt, uint16_t len, sockaddr_in *from) {
  if (pkt == nullptr || from == nullptr) return;
  TakeAutoSearchAnswer(pkt, len, from->sin_addr.s_addr);
}

// ---- Report ---------------------------------------------------------------------------------------

int FormatAutoSearchRecord(const AUTO_SEARCH_ENTRY_T &e, char *out, size_t size) {
  // Fields are joined by '-'. Each function byte uses %2x, so 0x05 prints as " 5". Returns -1 when
  // the text would not fit in size.
  if (out == nullptr || size == 0) return -1;
  char id_text[10] = "";
  ConvertIPCID(e.cam_id, id_text, false);
  const int n = snprintf(out, size, "%s-%s-%s-%s-%d-%d-%d-%d-%2x%2x%2x%2x%2x%2x%2x", id_text, IpText(e.ip).c_str(),
                         e.model_name, e.web_port, e.mode, e.model_id, e.function_version, e.function_usage,
                         e.function_bits[0], e.function_bits[1], e.function_bits[2], e.function_bits[3],
                         e.function_bits[4], e.function_bits[5], e.function_bits[6]);
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int BuildAutoSearchReply(uint8_t *buf, size_t size) {
  const std::vector<AUTO_SEARCH_ENTRY_T> list = AutoSearchListSnapshot();
  // The writer never goes past the smaller of the caller's size and kAutoSearchReportLimit.
  const size_t limit = size < kAutoSearchReportLimit ? size : kAutoSearchReportLimit;
  WsqWriter w(buf, limit, WSQ_MSG_AUTO_SEARCH_REP);
  // Response code 1 means nothing to report; that includes a list whose first entry has no name,
  // and then no record is written.
  const bool empty = list.empty() || list[0].model_name[0] == '\0';
  w.U8(WSQ_VAR_RESPONSE_CODE, empty ? 1 : 0);
  if (!empty) {
    for (const AUTO_SEARCH_ENTRY_T &e : list) {
      char record[128];
      const int n = FormatAutoSearchRecord(e, record, sizeof record);
      if (n < 0) continue;
      if (e.model_name[0] == '\0' && LogOn(LOG_STATE))
        print_log("\n Error - SendAutoSearchReply2OSR - Weird! No model name! CamID = %.9s\n", record);
      // The record (type, length, text and its NUL) and the closing TLV must both still fit.
      if (w.size() + 2 + static_cast<size_t>(n) + 1 + 3 > limit) {
        if (LogOn(LOG_ERR_DETAIL))
          print_log("\n SendAutoSearchReply2OSR - WARNING!!! The buffer is gonna explode!! Stop adding IP Cam ID and "
                    "Model Name\n");
        break;
      }
      if (LogOn(LOG_STATE)) print_log("\n Auto Search Got %s\n", record);
      w.Text(WSQ_VAR_AUTO_SEARCH_RECORD, record);
    }
  }
  return w.Finish();
}

int SendAutoSearchReply2OSR() {
  // Cleared before building, so AutoSearchRunning turns false even when building or sending fails.
  g_report_due_ms.store(0);
  uint8_t buf[kReportBufSize];
  const int n = BuildAutoSearchReply(buf, sizeof buf);
  if (n < 0) return -1;
  const INTERNAL_SOCK_T &w = windowInfo[kSearchWindow];
  int fd = sockfd2ap.load();
  sockaddr_in to = apSockAddr;
  // The requester recorded by GoAutoSearch replaces the default app socket only when both its fd
  // and its port are non-zero.
  if (w.req_sockfd != 0 && w.req_addr.sin_port != 0) {
    fd = w.req_sockfd;
    to = w.req_addr;
  }
  const int sent = SendWholeTo(fd, to, buf, n);
  if (sent != n) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - SendAutoSearchReply2OSR - Failed to send back reply, slen = %d\n", sent);
    return -1;
  }
  return 0;
}

// ---- Searching ------------------------------------------------------------------------------------

bool AutoSearchRunning() {
  if (auto_searching.load()) return true;
  const uint64_t due = g_report_due_ms.load();
  return due != 0 && gettime_ms() < due;
}

int DoAutoSearch(MULTI_SOCKFD_NAME *table, int nic) {
  // Returns 0 on success, -1 when no slot is free, -2 on a socket or send failure, and -3 for bad
  // arguments or an interface index at or above nic_count.
  if (table == nullptr || nic < 0 || nic >= kMaxNicCount) return -3;
  NIC_INFO_T iface{};
  SOCKFD_INFO_NAME *slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(NicTableMutex());
    if (nic >= nic_count.load()) return -3;
    // The interface is copied under the lock and used from the copy, so later table changes do not
    // affect this search.
    iface = nic_info[nic];
    slot = iface.search_slot;
  }
  if (slot != nullptr && !SlotStillOurs(slot)) slot = nullptr;  // released behind our back
  if (slot == nullptr) {
    slot = GetFreeSockInfo(table, "Do auto search");
    if (slot == nullptr) {
      if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - DoAutoSearch - Failed to get a free sock Info\n");
      std::lock_guard<std::mutex> lock(NicTableMutex());
      nic_info[nic].search_slot = nullptr;
      return -1;
    }
    slot->sockfd_type = SOCKFD_TYPE_AUTO_SEARCH;
    std::lock_guard<std::mutex> lock(NicTableMutex());
    nic_info[nic].search_slot = slot;
  }

  const uint16_t search_port = SettingPort("lan_search_port", AUTO_SEARCH_PORT);
  const uint16_t local_port = SettingPort("lan_search_source_port", AUTO_SEARCH_LOCAL_PORT);
  // Cameras answer the port a search came from, so any port serves. The configured one may be held
  // by another process (another user's viewer searching too): then one the kernel picks, still on
  // the interface's address, so both broadcasts leave by this interface. Only when that fails too
  // does the search go out unbound.
  bool bind_due = true;
  uint16_t bind_port = local_port;
  // A failed bind decrements start_over, so only an EPIPE reopen uses up the second pass. The
  // configured port is tried first, then port 0, and after that the socket stays unbound, so the
  // bind fallbacks cannot loop forever.
  for (int start_over = 0; start_over < 2; ++start_over) {
    // An open socket is reused across searches, so binding happens only when one is opened. After
    // an EPIPE reopen it is bound only if no bind succeeded earlier in this call.
    if (slot->sockfd <= 0) {
      slot->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "Do auto search (never close)");
      if (slot->sockfd <= 0) {
        slot->sockfd = 0;
        if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - DoAutoSearch - create autoSearch_sockInfo->sockfd failed\n");
        ReleaseSearchSlot(nic, slot);
        return -2;
      }
      if (bind_due) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = iface.ip_addr;
        local.sin_port = htons(bind_port);
        if (bind(slot->sockfd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
          if (LogOn(LOG_ERR_DETAIL))
            print_log("\n Err - DoAutoSearch - bind %s:%u failed, errno = %d\n", IpText(iface.ip_addr).c_str(),
                      bind_port, errno);
          SVCloseSockFD(slot->sockfd);
          slot->sockfd = 0;
          bind_due = bind_port != 0;
          bind_port = 0;
          --start_over;  // the reopened socket still gets its send
          continue;
        }
        bind_due = false;
      }
    }
    slot->direction = DIRECTION_PEER;
    slot->state = STATE_IDLE;
    slot->sockfd_type = SOCKFD_TYPE_AUTO_SEARCH;
    slot->peer_addr = sockaddr_in{};
    slot->peer_addr.sin_family = AF_INET;
    slot->peer_addr.sin_addr.s_addr = iface.broadcast_addr;
    slot->peer_addr.sin_port = htons(search_port);
    int one = 1;
    setsockopt(slot->sockfd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);

    AUTO_SEARCH_REQUEST_T req{};
    req.key = static_cast<uint8_t>(p2pc_rand());
    // The uint8_t cast wraps, so a random value of 255 gives seq 0.
    req.seq = static_cast<uint8_t>(p2pc_rand() + 1);
    req.netmask = iface.netmask;
    req.gateway = iface.gateway;
    memcpy(req.osr_id, unique_as_osr_id, 4);
    const time_t now = time(nullptr);
    tm local_tm{};
    localtime_r(&now, &local_tm);
    // tm_year counts from 1900 and tm_mon from 0, so 2024 in March becomes 24 and 3.
    req.year_since_2000 = static_cast<uint8_t>(local_tm.tm_year - 100);
    req.month = static_cast<uint8_t>(local_tm.tm_mon + 1);
    req.day = static_cast<uint8_t>(local_tm.tm_mday);
    req.hour = static_cast<uint8_t>(local_tm.tm_hour);
    req.minute = static_cast<uint8_t>(local_tm.tm_min);
    req.second = static_cast<uint8_t>(local_tm.tm_sec);
    memset(slot->txMsg, 0, sizeof slot->txMsg);
    auto_search_request_write(slot->txMsg, sizeof slot->txMsg, &req);
    slot->txMsg_len = static_cast<uint16_t>(kAutoSearchRequestLen);
    // The request is encrypted in place; txMsg keeps the encrypted bytes for the extra broadcast
    // below.
    EncryptPkt(slot->txMsg, kAutoSearchRequestLen);

    // An interface with no broadcast address sends nothing here, yet the call still returns
    // success.
    if (iface.broadcast_addr != 0) {
      if (SendWholeTo(slot->sockfd, slot->peer_addr, slot->txMsg, slot->txMsg_len) <= 0) {
        const int err = errno;
        // On the first EPIPE in the process the socket is closed and the loop reopens it. Any
        // later EPIPE falls through to release the slot.
        if (err == EPIPE && !g_epipe_seen) {
          g_epipe_seen = true;
          print_log("\n Err - DoAutoSearch - send failed! errCode = %d, goto StartOverAgain\n", err);
          SVCloseSockFD(slot->sockfd);
          slot->sockfd = 0;
          continue;
        }
        if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - DoAutoSearch - send failed! errCode = %d\n", err);
        ReleaseSearchSlot(nic, slot);
        return -2;
      }
    }
    const uint32_t extra = ExtraBroadcast();
    if (extra != 0 && extra != iface.broadcast_addr) {
      sockaddr_in all{};
      all.sin_family = AF_INET;
      all.sin_addr.s_addr = extra;
      all.sin_port = htons(search_port);
      SendWholeTo(slot->sockfd, all, slot->txMsg, slot->txMsg_len);  // a failure here changes nothing
    }
    // GoAutoSearch zeroes this on every interface except the first that searched.
    slot->next_tx_ms = gettime_ms() + kAutoSearchReportDelayMs;
    slot->reTx_cnt = 0;
    return 0;
  }
  ReleaseSearchSlot(nic, slot);
  return -2;
}

void GoAutoSearch(MULTI_SOCKFD_NAME *table, const int *requesterFd, const sockaddr_in *requester) {
  // Set before the list is cleared, so AutoSearchRunning is already true while the list is empty.
  auto_searching.store(true);
  // Each search starts the list afresh, one with no interface to search on too: a camera found on
  // a network this host has left is no longer on its LAN, and a play must not aim at its old address.
  CleanAutoSearchList();
  const int count = nic_count.load();
  if (count <= 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Failed, GoAutoSearch nic_count = %d\n", count);
    auto_searching.store(false);
    return;
  }
  // Only the first interface that searched drives the report and the next search, so a host with
  // several interfaces still reports once per search.
  bool reporting = false;
  // Interfaces whose DoAutoSearch fails are skipped, so the first success may be on any index.
  for (int i = 0; i < count && i < kMaxNicCount; ++i) {
    if (DoAutoSearch(table, i) != 0) continue;
    if (!reporting) {
      reporting = true;
      continue;
    }
    std::lock_guard<std::mutex> lock(NicTableMutex());
    // Looked up again under the lock because the slot pointer can change after DoAutoSearch
    // returns.
    if (nic_info[i].search_slot != nullptr) nic_info[i].search_slot->next_tx_ms = 0;
  }
  INTERNAL_SOCK_T &w = windowInfo[kSearchWindow];
  // Null requester pointers store fd 0 and a zero address, which makes SendAutoSearchReply2OSR
  // fall back to the app socket.
  w.req_sockfd = requesterFd != nullptr ? *requesterFd : 0;
  w.req_addr = requester != nullptr ? *requester : sockaddr_in{};
  // No due time is set when no interface searched, so AutoSearchRunning turns false once the flag
  // below clears.
  g_report_due_ms.store(reporting ? gettime_ms() + kAutoSearchReportDelayMs : 0);
  auto_searching.store(false);
}

// With no requester, the report goes to apSockAddr through sockfd2ap.
void AutoSearchFromScan() { GoAutoSearch(&Msockfd, nullptr, nullptr); }

// ---- Start-up notices -----------------------------------------------------------------------------

int ListenForIpcamStartupNotification(MULTI_SOCKFD_NAME *table) {
  // Returns 0 on success, -1 for a null table or no free slot, -2 when the socket cannot be
  // opened, and -3 when the bind fails; each failure frees the slot.
  if (table == nullptr) return -1;
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "For IP Cam start up notification");
  if (slot == nullptr) {
    if (LogOn(LOG_ERR)) print_log("\n Err - failed to get free sock info, ListenForIpcamStartupNotification\n");
    return -1;
  }
  slot->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "listen for ip cam startup notification (never close)");
  if (slot->sockfd <= 0) {
    slot->sockfd = 0;
    if (LogOn(LOG_ERR_RESOURCE))
      print_log("\n Err - create socket ipcam2local failed! ListenForIpcamStartupNotification\n");
    FreeSockInfo(slot);
    return -2;
  }
  slot->direction = DIRECTION_PEER;
  slot->state = STATE_IDLE;
  slot->sockfd_type = SOCKFD_TYPE_STARTUP_NOTIFY;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  const uint16_t notice_port = SettingPort("camera_notice_port", IPCAM_STARTUP_NOTIFY_PORT);
  any.sin_port = htons(notice_port);
  if (bind(slot->sockfd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
    const int err = errno;
    if (LogOn(LOG_ERR_RESOURCE))
      print_log("\n Err - ListenForIpcamStartupNotification - Bind IPCAM_STARTUP_NOTIFY_PORT failed\n");
    // Cameras announce themselves at this one port, so there is no other to take: with another
    // user's viewer on this machine holding it, only that viewer hears the notices, and this one
    // finds its cameras by the LAN search alone. Said always, since nothing else shows it.
    print_log("\n Camera start-up notices are not heard: UDP port %u could not be bound, errno = %d\n", notice_port,
              err);
    FreeSockInfo(slot);
    return -3;
  }
  sockfdForIpcamStartupNotification.store(slot->sockfd);
  int one = 1;
  setsockopt(slot->sockfd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return 0;
}

int ProcessIPCamStartupNotify(const uint8_t *pkt, uint16_t len, const sockaddr_in *from) {
  if (pkt == nullptr || from == nullptr) return -3;
  AUTO_SEARCH_FORMAT_T a{};
  if (auto_search_answer_read(pkt, len, &a) != 0) {
    if (LogRateLimit(&g_lan_rate_notice) && LogOn(LOG_ERR_DETAIL))
      print_log("\n ProcessIPCamStartupNotify - notice of %u bytes is too short, dropped\n", len);
    return -3;
  }
  // A notice is also an answer: opcode 2 joins the list (opcode 3 carries a password and stays
  // out of it).
  TakeAutoSearchAnswer(pkt, len, from->sin_addr.s_addr);
  unsigned type;
  if (a.op == kAutoSearchOpAnswer) {
    type = WSQ_MSG_IPCAM_STARTUP_IND;
  } else if (a.op == kAutoSearchOpPasswordNotice) {
    type = WSQ_MSG_IPCAM_STARTUP_QRCODE_IND;
  } else {
    if (LogRateLimit(&g_lan_rate_notice) && LogOn(LOG_NAT))
      print_log("\n ProcessIPCamStartupNotify - Error! opcode = %d\n", a.op);
    return -1;
  }
  const std::string ip = IpText(from->sin_addr.s_addr);
  if (a.op == kAutoSearchOpAnswer && LogOn(LOG_INFO))
    print_log("\n ProcessIPCamStartupNotify Cam id = %03d%03d%03d, model = %s. IP = %s:%d. mode = 0x%x\n",
              a.cam_id[0] + 1, a.cam_id[1] + 1, a.cam_id[2] + 1, a.model_name, ip.c_str(), ntohs(from->sin_port),
              a.mode);
  char id_text[10] = "";
  if (ConvertIPCID(a.cam_id, id_text, false) != 0 && LogOn(LOG_ERR_DETAIL))
    print_log("\n ProcessIPCamStartupNotify - failed to convert ip cam id\n");
  // Checked after the list update, so this only stops forwarding; TakeAutoSearchAnswer has already
  // rejected the same sender.
  if (LookUpSameSubnetLocalIP(from->sin_addr.s_addr) == 0) {
    if (LogRateLimit(&g_lan_rate_subnet))
      print_log("\n different network segment! ip addr = %s\n", ip.c_str());
    return -2;
  }
  if (a.model_name[0] == '\0' && LogOn(LOG_ERR_DETAIL))
    print_log("\n Error - ProcessIPCamStartupNotify - Weird! No model name!\n");
  // For opcode 3 the name field is the camera's password: the record carries it to the viewer,
  // and nothing of it is ever logged.
  char record[128];
  // Six fields, without the function fields of a report record. For opcode 3 the name field holds
  // the password.
  snprintf(record, sizeof record, "%s-%s-%s-%d-%d-%d", id_text, ip.c_str(), a.model_name, a.web_port,
           ModeDigit(a.mode), a.model_id);
  uint8_t buf[512];
  WsqWriter w(buf, sizeof buf, type);
  w.Text(WSQ_VAR_AUTO_SEARCH_RECORD, record);
  if (a.op == kAutoSearchOpPasswordNotice) {
    w.U8(WSQ_VAR_QRCODE_ID, a.qrcode_id);
    w.Text(WSQ_VAR_VIDEO_PLAY_PASSWORD, a.model_name);
  }
  const int n = w.Finish();
  const int sent = n > 0 ? SendWholeTo(sockfd2ap.load(), apSockAddr, buf, n) : -1;
  // Both buffers are wiped before the result is checked, so the password does not remain on the
  // stack on either path.
  memset(record, 0, sizeof record);
  memset(buf, 0, sizeof buf);
  // Returns -4 when building gives nothing or fewer bytes than built are sent.
  if (sent != n || n <= 0) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ProcessIPCamStartupNotify - Failed to send back reply, slen = %d\n", sent);
    return -4;
  }
  return 0;
}

// Discards the status of ProcessIPCamStartupNotify.
void HandleIPCamStartupNotify(uint8_t *pkt, uint16_t len, sockaddr_in *from) {
  ProcessIPCamStartupNotify(pkt, len, from);
}
