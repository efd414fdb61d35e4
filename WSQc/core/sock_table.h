// The engine's two fixed tables: 55 socket slots (one exchange each) and 15 windows (one viewer
// request each), with the operations that claim, find, release and move slots and close windows,
// and the helpers through which every engine socket is opened and closed.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/frame_buffer.h"

constexpr int kMaxSockSlots = 55;
constexpr int kMaxWindows = 15;
inline bool ValidWindow(int w) { return w >= 0 && w < kMaxWindows; }
constexpr int kTxMsgSize = 1504;
constexpr int kSlotPasswordSize = 22;
constexpr int kWindowPasswordSize = 20;

// What a slot waits for; selects the handler of its next datagram (table in loop/main_loop.cpp).
enum P2P_STATE_E : uint8_t {
  STATE_IDLE = 0,
  STATE_LOCATE_CAMID = 1,
  STATE_PORT_INFO_REQ = 2,
  STATE_TRY = 3,
  STATE_USE = 4,
  STATE_LOGIN = 5,
  STATE_DIGEST = 6,
  STATE_CONTROL = 7,
  STATE_PLAY = 8,
  STATE_STOP = 9,
  STATE_PAUSE = 10,
  STATE_RESUME = 11,
  STATE_CLOSE = 12,
  STATE_KEEP_ALIVE = 13,
  STATE_SET_SETTINGS = 14,
  STATE_GET_SETTINGS = 15,
  STATE_QUERY = 16,
  STATE_GET_CAM_TIME = 17,
  STATE_LOGGED_IN = 18,
  STATE_MOTOR_CONTROL = 19,
  STATE_SET_MD_RECORDING = 20,
  STATE_MEDIA = 21,
  STATE_MOTOR_PATROL_CONTROL = 22,
  STATE_GET_PATROL_SETTINGS = 23,
  STATE_GET_IR_SETTINGS = 24,
  STATE_SET_IR_SETTINGS = 25,
  STATE_UPGRADE_IPCAM = 26,
  STATE_UPGRADE_STATUS = 27,
  STATE_SET_3GPP_SETTINGS = 28,
  STATE_GET_3GPP_SETTINGS = 29,
  STATE_QUERY_MODEL_ID = 36,
  STATE_WAIT_46 = 37,
  STATE_WAIT_48 = 38,
  STATE_PLAY_STORAGE = 40,
  STATE_GET_REMOTE_STORAGE_FILE_NAMES = 41,
  STATE_RECV_FILE = 42,
  STATE_PLAYBACK_43 = 43,
  STATE_PLAY_REMOTE_STORAGE_FILE = 44,
  STATE_PLAYBACK_45 = 45,
  STATE_PLAYBACK_46 = 46,
  STATE_GET_ANY_SETTINGS = 47,
  STATE_SET_ANY_SETTINGS = 48,
  STATE_UPDATE_PNS_TRIGGER_SOURCE = 50,
  STATE_DEL_SDCARD_FILE = 51,
  STATE_PRE_SETUP = 52,
  STATE_PLAYBACK_53 = 53,
  STATE_GET_ANY_SETTINGS2 = 54,
  STATE_SET_ANY_SETTINGS2 = 55,
  STATE_GET_REMOTE_STORAGE_FILE_NAMES2 = 56,
  STATE_CREATE_HTTP_TUNNEL = 149,
  STATE_HTTP_TUNNEL_REQ = 150,
  STATE_HT_WAIT_38 = 151,
  STATE_HT_PORT_INFO_REQ = 153,
  STATE_HT_TRY = 154,
  STATE_HT_USE = 155,
  STATE_HT_LOGIN = 156,
  STATE_HT_DIGEST = 157,
  STATE_HT_CONTROL = 158,
  STATE_HT_PLAY = 159,
  STATE_HT_STOP = 160,
  STATE_HT_PAUSE = 161,
  STATE_HT_RESUME = 162,
  STATE_HT_CLOSE = 163,
  STATE_HT_KEEP_ALIVE = 164,
  STATE_HT_SET_SETTINGS = 165,
  STATE_HT_GET_SETTINGS = 166,
  STATE_HT_QUERY_STATUS = 167,
  STATE_HT_WAIT_129 = 168,
  STATE_HT_MEDIA = 169,
  STATE_HT_WAIT_132 = 170,
  STATE_HT_WAIT_136 = 171,
  STATE_HT_WAIT_138 = 172,
  STATE_HT_GET_IR_SETTINGS = 173,
  STATE_HT_SET_IR_SETTINGS = 174,
  STATE_HT_UPGRADE_IPCAM = 175,
  STATE_HT_UPGRADE_STATUS = 176,
  STATE_HT_SET_3GPP_SETTINGS = 177,
  STATE_HT_GET_3GPP_SETTINGS = 178,
  STATE_HT_PLAY_STORAGE = 185,
  STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES = 186,
  STATE_HT_GET_ANY_SETTINGS = 187,
  STATE_HT_SET_ANY_SETTINGS = 188,
  STATE_HT_AUDIO_COMMAND = 189,
  STATE_HT_DEL_SDCARD_FILE = 190,
  STATE_HT_GET_ANY_SETTINGS2 = 191,
  STATE_HT_SET_ANY_SETTINGS2 = 192,
  STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES2 = 193,
  STATE_IGNORE_195 = 195,
};

enum SOCKFD_TYPE_E : uint8_t {
  SOCKFD_TYPE_OSR_LISTENER = 1,  // the viewer request listener
  SOCKFD_TYPE_CAMERA = 2,        // a channel's camera socket (or the Wi-Fi job socket)
  SOCKFD_TYPE_SERVER = 3,        // rendezvous-server slot of a channel pair, job or registration
  SOCKFD_TYPE_AUTO_SEARCH = 4,   // a LAN search socket
  SOCKFD_TYPE_STARTUP_NOTIFY = 5,  // camera start-up notice listener
  SOCKFD_TYPE_TUNNEL = 6,        // carried by the tunnel thread
};

enum CHANNEL_TYPE_E : uint8_t { CHANNEL_VIDEO = 1, CHANNEL_CONTROL = 2 };

// Slot roles (`direction`).
enum : int32_t { DIRECTION_PEER = 1, DIRECTION_OSR_LISTENER = 2, DIRECTION_TUNNEL = 3 };

struct CAM_PORT_INFO_T {
  uint8_t nat_type;
  uint16_t port_step;
  uint32_t lan_ip;   // host order
  uint32_t wan_ip;   // host order
  uint16_t wan_port;
  int8_t fallback_cnt;  // -1 while the port information is awaited
};

struct SOCKFD_INFO_NAME;
using TunnelCallback = void (*)(SOCKFD_INFO_NAME *slot, int result);

// One engine socket with the exchange that runs on it. Trivially copyable: a released slot is
// value-initialised (all zero). Its mutex lives beside the table (SlotMutex) so zeroing a slot
// never touches a lock another thread may hold.
struct SOCKFD_INFO_NAME {
  int32_t sockfd;
  int32_t direction;
  uint8_t state;
  uint16_t txMsg_len;
  uint8_t seq_no;
  uint8_t txMsg[kTxMsgSize];
  uint8_t osr_id[4];
  int32_t reTx_cnt;
  uint8_t sock_flags;  // bit 0 in use; 1 via tunnel; 4,5 control options; 6 repeated play pending
  CAM_PORT_INFO_T cam_port_info;
  uint8_t sockfd_type;
  uint8_t ch_type;
  char cam_password[kSlotPasswordSize];
  sockaddr_in peer_addr;
  uint8_t keepaliveMsg[66];
  uint8_t keepaliveMsg_len;
  uint8_t keepaliveMsg_seq_no;
  uint8_t fast_login;
  uint8_t nat_type_hint;
  uint64_t next_tx_ms;
  uint32_t alt_ip;
  uint16_t alt_port;
  uint32_t tunnel_id;
  int32_t vlc_sockfd;
  sockaddr_in vlc_addr;
  uint8_t magic_id;
  uint8_t port_mapped;
  uint16_t mapped_port;
  uint8_t fast_connect;
  uint8_t control_state;
  uint64_t pb_deadline_ms;
  int32_t pb_retry_cnt;
  uint8_t robust_media;
  uint8_t locate_sent_mask;
  uint8_t awaits_pns_resp;
  uint8_t locate_try_cnt;
  uint8_t locate_reply_mask;
  uint8_t pns_reply_recvd;
  uint32_t pns_reply_recvd_ip[3];
  uint8_t job_op;
  uint32_t rx_seq;
  uint32_t play_frame_no;
  uint8_t di_seq;
  uint64_t idle_deadline_ms;
  TunnelCallback tunnel_cb;
};

inline bool IsTunnelSlot(const SOCKFD_INFO_NAME *slot) { return slot->sockfd_type == SOCKFD_TYPE_TUNNEL; }

constexpr uint8_t SOCK_FLAG_IN_USE = 0x01;
constexpr uint8_t SOCK_FLAG_TUNNEL = 0x02;

struct MULTI_SOCKFD_NAME {
  SOCKFD_INFO_NAME sock[kMaxSockSlots];
};

// Where and how one camera is registered, as a rendezvous server reports it.
struct CAMID_ON_P2PD_T {
  uint32_t p2pd_ip;    // network order
  uint16_t p2pd_port;  // network order
  uint32_t updated_time;
  uint8_t nat_type;
  uint8_t model_id;
  uint8_t upnp;
  uint8_t function_version;
  uint8_t replied_cnt;
  uint8_t function_usage;
  uint8_t not_allowed_reason;
  uint32_t cam_ip;      // network order
  uint32_t cam_wan_ip;  // network order
  uint8_t register_group;
  uint32_t fw_version;
  uint32_t config_version;
  char client_model_id[5];  // 4 characters and a NUL
  uint8_t function_bits[7];
};

struct VLC_SOCK_COPY_T {
  int32_t sockfd;
  sockaddr_in addr;
};

// win_flags bits the job path sets or tests.
constexpr uint8_t WIN_FLAG_RETRYING = 0x01;       // the channel opening is a retry
constexpr uint8_t WIN_FLAG_PLAY_STARTED = 0x02;   // cleared for each play
constexpr uint8_t WIN_FLAG_PRE_SETUP = 0x10;      // the window holds a pre-setup connection
constexpr uint8_t WIN_FLAG_CHANNEL_TRY = 0x20;    // cleared before each channel opening or lookup
// win_mode bits.
constexpr uint8_t WIN_MODE_PB_TYPE0 = 0x01;
constexpr uint8_t WIN_MODE_PB_TYPE1 = 0x02;
constexpr uint8_t WIN_MODE_MOBILE = 0x04;

// One viewer request (live channel, one-shot job, pre-setup connection) and the slots serving it.
// Trivially copyable for the same reason as the slot; its robust lock is WindowRobustMutex.
struct INTERNAL_SOCK_T {
  int32_t req_sockfd;
  sockaddr_in req_addr;
  uint8_t window_no;
  uint8_t cam_id[3];
  uint8_t osr_ids[3][4];
  uint32_t cam_lan_ip;
  uint32_t cam_lan_ip2;
  // [0] first channel's server slot, [1] its camera (media) slot, [2] second channel's server slot,
  // [3] second channel's camera slot (Ctrl_sockInfo), [4] first channel's tunnel slot, [5] second's.
  SOCKFD_INFO_NAME *sock_info[6];
  uint8_t p2pd_index;
  uint16_t upnp_port;
  CAMID_ON_P2PD_T cam_register_info;
  uint8_t robust_on;
  ROBUST_CONTEXT_T robust_ctx;
  FRAME_CONTEXT_T frame_ctx;
  VLC_SOCK_COPY_T vlc_sock_copy;
  char cam_password[kWindowPasswordSize];
  uint32_t last_frame_sec;
  uint8_t win_flags;
  uint8_t prev_media_state;
  uint64_t presetup_last_use_ms;
  char pb_file_name[32];
  uint8_t win_mode;
  uint8_t pb_file_id;
  uint8_t pb_skip_file_id;
  uint8_t *saved_settings;
  uint8_t *saved_ir;
  uint8_t *saved_upgrade;
  uint8_t *saved_tlv;
  uint32_t saved_tlv_len;
  char admin_username[20];
  char admin_password[20];
  char camera_name[40];
  uint32_t any_reply_type;
  uint16_t tunnel_port;
  char pns_device_id[200];
  uint16_t pns_trigger_source;
  uint8_t job_flags;
  uint16_t media_port;
  uint8_t trigger_record_count;
  uint8_t *trigger_records;
  uint8_t *scene_event;
  uint8_t pns_code_217;
  uint8_t pns_camid_count;
  uint8_t *pns_camid_list;
  uint8_t pns_code_252;
  uint8_t gotNewFunctionValue;  // a datagram reached this window's port-info slot since its job began
  // A rendezvous server answered this window on the tunnel road (its tunnel service took a
  // connection, or a relay request was answered): a tunnel failing after that is not the
  // "no server answered" of a play whose every server stayed unreachable.
  uint8_t tunnel_server_answered;
};

#define Ctrl_sockInfo sock_info[3]

// The one instance of each table. Owned by the engine main thread.
extern MULTI_SOCKFD_NAME Msockfd;
extern INTERNAL_SOCK_T windowInfo[kMaxWindows];

std::mutex &SlotMutex(const SOCKFD_INFO_NAME *slot);
std::mutex &WindowRobustMutex(int window);
int SlotIndex(const MULTI_SOCKFD_NAME *table, const SOCKFD_INFO_NAME *slot);

void InitMsockfd(MULTI_SOCKFD_NAME *table);
int InitWindowInfo();
SOCKFD_INFO_NAME *GetFreeSockInfo(MULTI_SOCKFD_NAME *table, const char *label);
void FreeSockInfo(SOCKFD_INFO_NAME *slot);
int ClearSockInfoButDontFreeBuffers(SOCKFD_INFO_NAME *slot);
int ClearSockInfoWithoutCloseSocket(SOCKFD_INFO_NAME *old_slot, SOCKFD_INFO_NAME *new_slot);
int clearSockInfoForWindowInfo(SOCKFD_INFO_NAME *slot);
int ClearAllSockInfoForOneWindow(int8_t window, SOCKFD_INFO_NAME *slot);
void CloseOstrelIDSockInfo(MULTI_SOCKFD_NAME *table, const unsigned char *osr_id);
int CalcMaxSockfd(const MULTI_SOCKFD_NAME *table);
SOCKFD_INFO_NAME *FindSockInfo(MULTI_SOCKFD_NAME *table, const unsigned char *osr_id, SOCKFD_TYPE_E type);
int FindWindowNo(const SOCKFD_INFO_NAME *slot, const unsigned char *osr_id);
SOCKFD_INFO_NAME *FindSockInfoForControlMsg(int window);
int CloseWindowInfo(int8_t window);
uint16_t GetLocalMediaPort();
int open_udp_server_socket(int port, const char *label);
int open_an_udp_port(unsigned short *out_port);
int SVOpenSockH(int family, int type, int protocol, const char *label);
int SVCloseSockFD(int fd);

// Opens a UDP socket bound to 127.0.0.1:port (0 = any free port). -1 on failure.
int OpenLoopbackUdpSocket(uint16_t port, const char *label);
// Local port a socket is bound to (host order), 0 when unknown.
uint16_t SocketLocalPort(int fd);

// ---- Loopback links private to this process ------------------------------------------------------
// On a machine shared with other users 127.0.0.1 proves nothing: any local process can send from
// it. No other process can send from a port one of our sockets holds, so every loopback socket of
// the engine takes datagrams only from the ports of the sockets that talk to it.

// A descriptor of the request listener's socket for a sender towards the viewer (the caller closes
// it with SVCloseSockFD): replies, notices and media all leave from the engine's request port,
// the one engine port the viewer knows, so the viewer can drop whatever comes from any other.
// -1 while the engine has no listener.
int OpenViewerSendSocket(const char *label);

// The engine's sockets that talk to its tunnel thread (the only senders it takes): marked once
// bound; SVCloseSockFD unmarks a socket before its descriptor goes, so a port given back is
// never still listed when another process binds it.
void MarkTunnelLinkSocket(int fd);
// True when a marked socket holds 127.0.0.1:`port` now.
bool IsTunnelLinkPort(uint16_t port);

// Datagrams the engine's loopback sockets dropped for their sender, since the process started.
struct LoopbackDrops {
  std::atomic<uint64_t> requests{0};       // request listener: not the viewer's request socket
  std::atomic<uint64_t> tunnel_thread{0};  // tunnel thread: not one of the engine's tunnel links
  std::atomic<uint64_t> upnp_server{0};    // UPnP request server: not its requester's socket
};
LoopbackDrops &LoopbackDropCounts();

// Hooks the table operations call into subsystems built apart from them (router mappings,
// tunnels). Defaults do nothing; the owners install theirs when the engine starts:
// release_tunnel by InstallTunnelHandling, close_all_upnp_ports by InstallNetworkServices (both
// from Run's service table).
struct SockTableHooks {
  void (*release_tunnel)(uint32_t tunnel_id, const char *reason);
  void (*close_all_upnp_ports)(int window);
};
void SetSockTableHooks(const SockTableHooks &hooks);
// The hooks installed now, so an owner can change its own member and keep the others'.
SockTableHooks GetSockTableHooks();
