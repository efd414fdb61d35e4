// Cameras on the local network, found without any server: a search datagram broadcast from every
// interface, the answers kept in the LAN search list that every job consults before it asks a
// rendezvous server, the list reported to the viewer, and the start-up notices cameras broadcast
// when they boot. Everything here runs on the engine main thread; the list itself is also read by
// the request reader and is guarded by its own lock.
//
// Search request (84 bytes, scrambled like every camera datagram), sent to the interface's
// broadcast address and to the extra broadcast address, port 11111, from the interface's address,
// port 12756 (another process holding that, a port the kernel picks; cameras answer the source):
//
//    0     1     2     3     4     5      6..35   36..39   40..43    44..47   48..51  52..57   58..83
//  +-----+-----+-----+-----+-----+------+-------+--------+---------+--------+-------+--------+-------+
//  | key | 84  | seq |  1  |  1  | 0x88 |   0   | netmask| gateway | OSR ID |   0   | Y M D  | 0, sum|
//  +-----+-----+-----+-----+-----+------+-------+--------+---------+--------+-------+ h m s  +-------+
//  netmask and gateway in network order; Y is the year - 2000; local date and time.
//
// Search answer and start-up notice (unscrambled, 51 to 84 bytes):
//
//    2     3      4     6      7      8..27        28..30   31..32   44      48   49   50    60..66
//  +-----+------+-----+------+------+------------+--------+--------+------+----+----+-----+-------+
//  | seq |  op  | ver |model | mode | model name | cam ID | web    |QR ID | fv | fv2| use | bits  |
//  +-----+------+-----+------+------+ (op 3: the |        | port BE|(op 3)|    |    |     |(>= 72)|
//                                     password)
//    70..73 firmware version, 74..77 configuration version, 78..81 client model ID (84 bytes)
//  op 2: answer or notice; op 3: notice carrying the camera's password and QR-code ID.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sock_table.h"

constexpr uint16_t AUTO_SEARCH_PORT = 11111;
constexpr uint16_t AUTO_SEARCH_LOCAL_PORT = 12756;
constexpr uint16_t IPCAM_STARTUP_NOTIFY_PORT = 11109;

constexpr size_t kAutoSearchRequestLen = 84;
constexpr size_t AUTO_SEARCH_FORMAT_T_SIZE = 84;
constexpr size_t AUTO_SEARCH_FORMAT_T_WITH_FUNCTION_BITS_SIZE = 72;
// An answer must reach its function-usage byte (50).
constexpr size_t kAutoSearchAnswerMinLen = 51;

// The report goes out first after this long, then the slot waits for the next search.
constexpr uint64_t kAutoSearchReportDelayMs = 1500;
// The report datagram stays within this many bytes; records that would pass it are left out.
constexpr size_t kAutoSearchReportLimit = 2950;

constexpr uint8_t kAutoSearchOpAnswer = 2;
constexpr uint8_t kAutoSearchOpPasswordNotice = 3;

// One answer or notice as it came.
struct AUTO_SEARCH_FORMAT_T {
  size_t length;
  uint8_t seq;
  uint8_t op;
  uint8_t version;
  uint8_t model_id;
  uint8_t mode;           // 0x77 or 0x88 as sent
  char model_name[21];    // bytes 8..27, terminated (op 3: the password)
  uint8_t cam_id[3];
  uint16_t web_port;      // host order; 0 as sent means 80 and is stored as 80
  uint8_t qrcode_id;      // byte 44
  uint8_t function_version;   // byte 48
  uint8_t function_version2;  // byte 49
  uint8_t function_usage;
  bool has_function_bits;     // length >= 72
  uint8_t function_bits[7];
  bool has_versions;          // length >= 84
  uint32_t fw_version;        // as received
  uint32_t config_version;
  char client_model_id[5];
};

// Reads an unscrambled answer or notice. -1 when shorter than kAutoSearchAnswerMinLen or an
// argument is null.
int auto_search_answer_read(const void *data, size_t size, AUTO_SEARCH_FORMAT_T *out);
// Writes the 84-byte request (not scrambled; key and checksum bytes 0). `now` is the local time
// put in bytes 52-57. Returns 84, or -1 when size is too small.
struct AUTO_SEARCH_REQUEST_T {
  uint8_t key;
  uint8_t seq;
  uint32_t netmask;  // network order
  uint32_t gateway;  // network order
  uint8_t osr_id[4];
  uint8_t year_since_2000, month, day, hour, minute, second;
};
int auto_search_request_write(void *buf, size_t size, const AUTO_SEARCH_REQUEST_T *in);

// ---- The LAN search list ----------------------------------------------------------------------
// One camera that answered a LAN search. The list holds at most kAutoSearchListMax cameras, so
// answers spoofed from the local subnet cannot grow it without bound.
struct AUTO_SEARCH_ENTRY_T {
  uint32_t ip;  // network order: where the answer came from
  uint8_t mode;  // 1 answer mode 0x77, 2 mode 0x88, 0 otherwise
  uint8_t cam_id[3];
  char model_name[21];  // the first entry says "UnknownModel" when its answer had no name
  char web_port[6];
  uint8_t model_id;
  uint8_t function_version;
  uint8_t function_usage;
  uint8_t function_bits[7];
  uint32_t fw_version;  // as received
  uint32_t config_version;
  char client_model_id[5];
};
constexpr size_t kAutoSearchListMax = 256;

// Empties the list.
void CleanAutoSearchList();
// Adds or replaces (same camera ID) one entry. False when the list is full.
bool AddToAutoSearchList(const AUTO_SEARCH_ENTRY_T &entry);
// Number of cameras in the list.
size_t AutoSearchListSize();
// A copy of the list, in list order.
std::vector<AUTO_SEARCH_ENTRY_T> AutoSearchListSnapshot();
// The camera's LAN address (network order), or 0 when the list does not hold it. On a hit fills
// model_id, function_version, function_usage, function_bits, fw_version, config_version and
// client_model_id of `out` and leaves its other fields.
uint32_t GetIPFromAutoSearchList(const uint8_t camId[3], CAMID_ON_P2PD_T *out);

// ---- Searching ----------------------------------------------------------------------------------

// Set while a search call runs or its report is still due; viewer search requests are ignored
// meanwhile.
extern std::atomic<bool> auto_searching;
bool AutoSearchRunning();

// One search on every interface: empties the list, searches from each interface, and records the
// requester (its socket and address; both null for the engine's own searches) in window 8, to
// which the report goes.
void GoAutoSearch(MULTI_SOCKFD_NAME *table, const int *requesterFd, const sockaddr_in *requester);
// The search on interface `nic` (index into nic_info). 0, -1 no free slot, -2 no socket or a
// failed send, -3 no such interface.
int DoAutoSearch(MULTI_SOCKFD_NAME *table, int nic);

// An answer that arrived on a search slot (unscrambled by the main loop).
enum : int {
  AS_TAKEN = 0,
  AS_SHORT = -1,
  AS_NOT_AN_ANSWER = -2,  // opcode other than 2
  AS_OTHER_SUBNET = -3,
  AS_LIST_FULL = -4,
};
int TakeAutoSearchAnswer(const uint8_t *pkt, size_t len, uint32_t from_ip);
void ProcessAutoSearchResponse(uint8_t *pkt, uint16_t len, sockaddr_in *from);

// The search result to the viewer (16): TLV 9 = 0 and one record per camera, or TLV 9 = 1 alone
// for an empty list. From window 8's requester when one is recorded, else from the reply socket to
// the viewer's port. 0 sent, -1 not built or not sent.
int SendAutoSearchReply2OSR();
// Builds the report into `buf` (the datagram's length, or -1).
int BuildAutoSearchReply(uint8_t *buf, size_t size);
// One record text: camera ID, address, name, web port, mode, model ID, function version and usage
// (decimal) and the seven function-bit bytes as "%2x", joined by '-'. Returns its length.
int FormatAutoSearchRecord(const AUTO_SEARCH_ENTRY_T &e, char *out, size_t size);

// What the resend scan calls for a search slot that is due.
void AutoSearchFromScan();

// ---- Start-up notices ---------------------------------------------------------------------------

// The notice listener's socket, -1 until open.
extern std::atomic<int> sockfdForIpcamStartupNotification;
// Opens the listener on any address, the notice port (setting camera_notice_port). 0, -1 no free
// slot, -2 no socket, -3 the bind failed (another process holds the port; logged whatever the
// debug level, and no notice is heard).
int ListenForIpcamStartupNotification(MULTI_SOCKFD_NAME *table);

// One notice: opcode 2 reaches the viewer as 23, opcode 3 as 155 with the QR-code ID and the
// password. 0 passed on, -1 unknown opcode, -2 sender on no local subnet, -3 too short, -4 the
// notice could not be passed on.
int ProcessIPCamStartupNotify(const uint8_t *pkt, uint16_t len, const sockaddr_in *from);
// The main loop's entry (the result only matters to tests).
void HandleIPCamStartupNotify(uint8_t *pkt, uint16_t len, sockaddr_in *from);
