/*
 * Answers the viewer's question of which cameras are online. IDs the LAN search list holds get "1"
 * while the request is read, and the rest go to one worker thread started by
 * StartOnlineStatusCheck. The thread asks the rendezvous servers over UDP first. It falls back to
 * HTTP tunnels, one per server, when UDP is not marked working or no server knew any listed
 * camera. Each fresh find is reported "1" and removed at once; whatever remains at the end is
 * reported "0", then 145 is sent, and only then is the busy flag cleared. The tunnel table and the
 * thread handle each have their own mutex, and a stop request is honoured between cameras and
 * while a tunnel answer is awaited.
 */
#include "lookup/online_status.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "lookup/lan_search.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "local/road_replies.h"
#include "local/wsq_msg.h"

// Set by the compare-exchange in StartOnlineStatusCheck, and cleared by the thread as its last
// step or by Start itself when no thread could be created; it is the only gate against two checks
// at once.
std::atomic<bool> LocateCamIDThread_busy{false};

namespace {

// Copied out whole under its mutex by TunnelOps, so a lookup works with one consistent set of
// function pointers even if SetOnlineTunnelOps replaces them meanwhile.
OnlineTunnelOps g_tunnel_ops{};
std::mutex g_tunnel_ops_mutex;
// Read by the thread without a lock; null members fall back to the engine's own UDP lookup and
// public-address query.
OnlineCheckSeams g_online_seams{};

// The check thread: started and joined only from the engine's threads under this lock.
std::mutex g_thread_mutex;
std::thread g_thread;
// Cleared at every start and after every stop, so a stop request never outlives the check it was
// aimed at.
std::atomic<bool> g_stop{false};

// Only its address is used, as the LogRateLimit key for skipped answers about other cameras.
const char g_rate_skip = 0;

constexpr uint64_t kTunnelReadPauseMs = 10;

OnlineTunnelOps TunnelOps() {
  std::lock_guard<std::mutex> lock(g_tunnel_ops_mutex);
  return g_tunnel_ops;
}

// Four bytes from the low 16 bits of two random draws; TunnelPasses draws a fresh ID for each
// tunnel, not for each camera.
void DrawClientId(uint8_t out[4]) {
  const uint32_t a = p2pc_rand(), b = p2pc_rand();
  out[0] = static_cast<uint8_t>(a);
  out[1] = static_cast<uint8_t>(a >> 8);
  out[2] = static_cast<uint8_t>(b);
  out[3] = static_cast<uint8_t>(b >> 8);
}

// Bit 0 of goDie is the engine-wide shutdown request, so a check also ends when
// StopOnlineStatusCheck was never called.
bool StopAsked() { return g_stop.load() || (goDie.load() & 1) != 0; }

// One UDP pass over the list: cameras found fresh leave it with "1". True when any server knew
// any camera of the list.
bool UdpPass(std::vector<CheckCamId> &list) {
  auto locate = g_online_seams.locate != nullptr ? g_online_seams.locate : LocateP2PdForSpecificCamID;
  bool known = false;
  for (size_t i = 0; i < list.size() && !StopAsked();) {
    CAMID_ON_P2PD_T rec{};
    const int rv = locate(list[i].data(), &rec, false, 0, 1);
    // -99 counts as known: the server holds the camera and only its registration is too old, so
    // the pass still shows UDP reached a server and the tunnels are skipped.
    if (rv == 0 || rv == -99) known = true;
    if (rv != 0) {
      ++i;
      continue;
    }
    if (g_nat_type.load() == 4 && rec.nat_type == 4)
      print_log("\n yellow Cam 6, g_nat_type = %d, ip cam nat type = %d\n", g_nat_type.load(), rec.nat_type);
    char text[10] = "";
    // A camera whose ID cannot be turned into text stays on the list and is not reported "1".
    if (ConvertIPCID(list[i].data(), text, false) != 0) {
      print_log("\n Err - UpdateCamIDOnlineStatusThread - ConvertIPCID failed!!\n");
      ++i;
      continue;
    }
    RoadReplies().cam_status(text, "1", rec);
    // Erasing instead of advancing leaves i on the next camera; e.g. list A, B, C with B found
    // becomes A, C with i pointing at C.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return known;
}

// Tunnel passes: one tunnel per server, in server order; each asks about the cameras still listed.
void TunnelPasses(std::vector<CheckCamId> &list) {
  const OnlineTunnelOps ops = TunnelOps();
  // With no resolved server address the domain-name table is used instead; either way at most
  // kRendezvousServers servers are tried.
  const bool use_dn = p2pd_ip_count.load() <= 0;
  const int count = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  for (int index = 0; index < count && index < kRendezvousServers && !list.empty() && !StopAsked(); ++index) {
    const uint32_t ip = use_dn ? p2pd_dn_ip[index].load() : p2pd_ip[index].load();
    if (ip == 0 || ops.open == nullptr) continue;
    char server_text[kIpTextSize];
    FormatIpv4(ip, server_text, sizeof server_text);
    void *tunnel = ops.open(ip, kOnlineCheckTunnelPort);
    // A server whose tunnel does not open is skipped, and its cameras are asked of the next
    // server.
    if (tunnel == nullptr) continue;
    uint8_t client_id[4];
    DrawClientId(client_id);
    for (size_t i = 0; i < list.size() && !StopAsked();) {
      CAMID_ON_P2PD_T rec{};
      const int rv = LocateP2PdForSpecificCamIDThruHttpTunnel(tunnel, list[i].data(), &rec, client_id, server_text);
      // -99 here is either a stale registration or a failed tunnel write or read; either way this
      // server is asked nothing more and the cameras still listed go to the next server.
      if (rv == -99) {
        if (LogOn(LOG_LOOKUP))
          print_log("\n [T] CamID %03d%03d%03d. registered but time out\n", list[i][0] + 1, list[i][1] + 1,
                    list[i][2] + 1);
        break;
      }
      if (rv != 0) {
        ++i;
        continue;
      }
      print_log("\n yellow Cam 5\n");
      char text[10] = "";
      if (ConvertIPCID(list[i].data(), text, false) != 0) {
        print_log("\n Err - UpdateCamIDOnlineStatusThread - ConvertIPCID failed!!\n");
        ++i;
        continue;
      }
      RoadReplies().cam_status(text, "1", rec);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The tunnel is released after each server, whether its loop ended by break, by stop or by
    // running through the list.
    if (ops.release != nullptr) ops.release(tunnel, "UpdateCamIDOnlineStatusThread");
  }
}

}  // namespace

// ---- Reading the request ---------------------------------------------------------------------------

void AddCamID2CheckList(std::vector<CheckCamId> &list, const uint8_t camId[3]) {
  // A null ID is ignored; an allocation failure is logged and drops only that camera, and the
  // check runs without it.
  if (camId == nullptr) return;
  try {
    list.push_back({camId[0], camId[1], camId[2]});
  } catch (const std::bad_alloc &) {
    print_log("\n Err - AddCamID2CheckList - Failed to allocate memory list->next %d !!!\n", list.empty() ? 2 : 1);
  }
}

void ProcessOnlineStatusRequest(const INTERNAL_MSG_CONTAINER_T &msg) {
  std::vector<CheckCamId> queued;
  // Read once before the loop: while a check runs, no ID of this request is queued even if the
  // check ends mid-loop, though LAN hits are still answered.
  const bool busy = LocateCamIDThread_busy.load();
  for (uint16_t i = 0; i < msg.online_camid_count && msg.online_camids != nullptr; ++i) {
    const uint8_t *id = msg.online_camids + static_cast<size_t>(i) * 3;
    CAMID_ON_P2PD_T rec{};
    // A LAN hit is answered from its list entry's details and never reaches the servers, even
    // while a check is running.
    if (GetIPFromAutoSearchList(id, &rec) != 0) {
      char text[10] = "";
      if (ConvertIPCID(id, text, false) == 0) RoadReplies().cam_status(text, "1", rec);
      continue;
    }
    if (LogOn(LOG_STATUS)) print_log("\n check camID %03d%03d%03d status, busy = %d", id[0] + 1, id[1] + 1, id[2] + 1, busy);
    if (!busy) AddCamID2CheckList(queued, id);
  }
  // An empty queue, e.g. when every ID was a LAN hit, starts nothing and sends no 145.
  if (!busy) StartOnlineStatusCheck(std::move(queued));
}

int RemoveAllCamIDFromList(std::vector<CheckCamId> *list, bool report) {
  if (list == nullptr) return -1;
  if (report) {
    for (const CheckCamId &id : *list) {
      char text[10] = "";
      if (ConvertIPCID(id.data(), text, false) != 0) {
        print_log("\n Err - RemoveAllCamIDFromList - ConvertIPCID failed!!\n");
        continue;
      }
      if (LogOn(LOG_STATUS)) print_log("\n 2 id %s --> RED\n", text);
      // Every offline report carries the empty details of null_camid_on.
      RoadReplies().cam_status(text, "0", null_camid_on);
    }
  }
  list->clear();
  return 0;
}

// ---- The check thread ------------------------------------------------------------------------------

int UpdateCamIDOnlineStatusThread(std::vector<CheckCamId> list) {
  // An empty list ends at once and sends neither offline reports nor 145.
  if (list.empty()) {
    LocateCamIDThread_busy.store(false);
    return 0;
  }
  if (LogOn(LOG_STATUS))
    print_log("\n in UpdateCamIDOnlineStatusThread(), udpConnection2P2PdOk = %d\n", udpConnection2P2PdOk.load());
  // When UDP to the servers is not marked working, the public-address query runs first; the flag
  // is read again afterwards, so the query's outcome decides between the UDP pass and the tunnels.
  if (udpConnection2P2PdOk.load() <= 0 && !StopAsked()) {
    auto wan = g_online_seams.get_wan_info != nullptr ? g_online_seams.get_wan_info : GetWanInfo;
    WAN_INFO_T info{};
    wan(&info, 0, 0, 1);
  }
  bool tunnels = udpConnection2P2PdOk.load() <= 0;
  if (!tunnels && !StopAsked()) {
    if (!UdpPass(list)) {
      int ok = udpConnection2P2PdOk.load();
      // Lowers the UDP-works count by exactly one and never below 0, even if another thread
      // changes it meanwhile; e.g. 2 becomes 1, so the next check still tries UDP first.
      while (ok > 0 && !udpConnection2P2PdOk.compare_exchange_weak(ok, ok - 1)) {
      }
      tunnels = true;
    }
  }
  if (tunnels && !list.empty() && !StopAsked()) TunnelPasses(list);
  // A stopped check drops its list silently: no offline reports and no 145.
  if (StopAsked()) {
    list.clear();
    LocateCamIDThread_busy.store(false);
    return 0;
  }
  RemoveAllCamIDFromList(&list, true);
  RoadReplies().normal_reply(nullptr, nullptr, WSQ_MSG_CAMID_CHECK_DONE, 0, 0, 0);
  // Cleared only after 145 has gone out, so a new check cannot mix its reports into this one's.
  LocateCamIDThread_busy.store(false);
  return 0;
}

bool StartOnlineStatusCheck(std::vector<CheckCamId> list) {
  if (list.empty()) return false;
  bool expected = false;
  // The list is dropped when a check already runs; its IDs get no answer from this call.
  if (!LocateCamIDThread_busy.compare_exchange_strong(expected, true)) return false;
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  // A previous check has ended (its busy flag is clear); its thread is reaped before the next.
  if (g_thread.joinable()) g_thread.join();
  g_stop.store(false);
  try {
    g_thread = std::thread(UpdateCamIDOnlineStatusThread, std::move(list));
  } catch (const std::system_error &) {
    print_log("\n Err - the online-status check could not start a thread\n");
    // Without clearing the flag here, no later check could ever start.
    LocateCamIDThread_busy.store(false);
    return false;
  }
  return true;
}

void StopOnlineStatusCheck() {
  // The flag is reset after the join so the next start begins unstopped; the thread looks at it
  // only between cameras and during tunnel waits, so a blocking UDP lookup finishes first.
  g_stop.store(true);
  JoinOnlineStatusCheck();
  g_stop.store(false);
}

void JoinOnlineStatusCheck() {
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  if (g_thread.joinable()) g_thread.join();
}

// ---- Lookup through a tunnel -------------------------------------------------------------------------

int tunnel_lookup_request_write(uint8_t *buf, size_t size, const uint8_t camId[3], const uint8_t clientId[4]) {
  if (buf == nullptr || camId == nullptr || clientId == nullptr || size < P2P_LOCATE_CAMID_T2_SIZE) return -1;
  if (locate_request_write(buf, size, camId, static_cast<uint8_t>(p2pc_rand() + 1)) != P2P_LOCATE_CAMID_T2_SIZE)
    return -1;
  // The client ID overwrites bytes 20-23 of the plain locate request before scrambling, so it is
  // scrambled with the rest.
  memcpy(buf + kTunnelLookupClientIdPos, clientId, 4);
  EncryptPkt(buf, P2P_LOCATE_CAMID_T2_SIZE);
  return P2P_LOCATE_CAMID_T2_SIZE;
}

int tunnel_lookup_answer_read(const uint8_t *wire, size_t len, const uint8_t camId[3], CAMID_ON_P2PD_T *out) {
  // Answers longer than the local buffer are rejected before copying; the copy is descrambled, so
  // the caller's bytes stay as received.
  if (wire == nullptr || camId == nullptr || out == nullptr || len < 4 || len > kRxBufferSize) return -1;
  uint8_t plain[kRxBufferSize];
  memcpy(plain, wire, len);
  if (DecryptPkt(plain, len) != 0) return -1;
  LOCATE_REPLY_T a{};
  if (locate_reply_read(plain, len, &a) != 0) return -1;
  // An answer about another camera is not this lookup's, whatever its address says.
  if (memcmp(a.cam_id, camId, 3) != 0) return 1;
  // A zero camera address is this server's answer that the camera is not registered on it.
  if (a.cam_ip == 0) return -78;
  out->nat_type = a.nat_type;
  out->model_id = a.model_id;
  out->upnp = a.upnp;
  out->function_version = a.function_version;
  out->function_usage = 0;
  out->updated_time = a.updated_time;
  out->cam_ip = a.cam_ip;
  // out is filled even for a stale registration; with the 40 s limit, an updated_time of 40 gives
  // 0 and 41 gives -99.
  return a.updated_time <= kMaxRegistrationAgeSec ? 0 : -99;
}

int LocateP2PdForSpecificCamIDThruHttpTunnel(void *tunnel, const uint8_t camId[3], CAMID_ON_P2PD_T *out,
                                            const uint8_t clientId[4], const char *serverText) {
  const OnlineTunnelOps ops = TunnelOps();
  if (tunnel == nullptr || ops.write == nullptr || ops.read == nullptr || camId == nullptr || out == nullptr)
    return -99;
  uint8_t req[P2P_LOCATE_CAMID_T2_SIZE];
  if (tunnel_lookup_request_write(req, sizeof req, camId, clientId) < 0) return -99;
  // The write must report 1, meaning the whole request was taken; any other result counts as a
  // failed tunnel (-99).
  if (ops.write(tunnel, req, sizeof req) != 1) return -99;
  const uint64_t start = gettime_ms();
  uint8_t buf[kRxBufferSize];
  // The 2000 ms budget runs from the send and is not restarted by skipped answers; empty reads
  // pause 10 ms, so an idle tunnel is polled about 200 times.
  while (gettime_ms() - start <= kTunnelLookupWaitMs && !StopAsked()) {
    const int n = ops.read(tunnel, buf, sizeof buf);
    if (n < 0) return -99;
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTunnelReadPauseMs));
      continue;
    }
    // The answer is read into a copy, so a skipped or unregistered answer leaves *out untouched.
    CAMID_ON_P2PD_T rec = *out;
    const int rv = tunnel_lookup_answer_read(buf, static_cast<size_t>(n), camId, &rec);
    // Answers that do not decode and answers about another camera are skipped, and the wait goes
    // on.
    if (rv == -1 || rv == 1) {
      if (rv == 1 && LogRateLimit(&g_rate_skip) && LogOn(LOG_LOOKUP))
        print_log("\n (T) answer about another camera from %s skipped\n", serverText ? serverText : "?");
      continue;
    }
    if (rv == -78) {
      if (LogOn(LOG_LOOKUP)) print_log("\n (T) NOT registerd on me %s!\n", serverText ? serverText : "?");
      return -78;
    }
    *out = rec;
    if (LogOn(LOG_LOOKUP))
      print_log("\n (T) CamID %03d%03d%03d, nat_type = %d, cam ip = 0x%x, updated time = %d. On me %s. modelID = %d, "
                "upnp = %d, function_version = 0x%x\n",
                camId[0] + 1, camId[1] + 1, camId[2] + 1, out->nat_type, ntohl(out->cam_ip), out->updated_time,
                serverText ? serverText : "?", out->model_id, out->upnp, out->function_version);
    return rv;
  }
  if (LogOn(LOG_TUNNEL)) print_log("\n time out~\n");
  // A stop request during the wait also ends here, with -3.
  return -3;
}

void SetOnlineTunnelOps(const OnlineTunnelOps &ops) {
  std::lock_guard<std::mutex> lock(g_tunnel_ops_mutex);
  g_tunnel_ops = ops;
}

OnlineTunnelOps GetOnlineTunnelOps() { return TunnelOps(); }

// Returned by reference, and the check thread reads it without a lock, so seams are set while no
// check runs.
OnlineCheckSeams &OnlineCheckTestSeams() { return g_online_seams; }
