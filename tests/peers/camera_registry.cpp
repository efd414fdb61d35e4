/*
 * Lets the fake rendezvous servers take camera sign-ins and answer the engine about those cameras.
 * Each server's knobs route datagrams into Handle. Handle keeps each server's UDP sign-ins beside
 * the relay-link sign-ins from OnLinkHello, and answers lookups and relay requests from them. For
 * port information it either answers for a link-only camera itself, or passes the request to the
 * camera and keeps the engine in pending_ under its OSR ID so the camera's answer can find it. A
 * single mutex guards the tables and counters shared by the three servers and the relay's hello
 * callback.
 */
#include "camera_registry.h"

#include <algorithm>

#include "fake_relay.h"

namespace peer {
namespace {

constexpr size_t kSignInLen = 44;
constexpr uint8_t kRelayRequestOp = 35;
constexpr auto kFresh = std::chrono::seconds(40);
constexpr auto kPendingLife = std::chrono::seconds(10);

}  // namespace

// Opcode 201 is 120 or more, so Build uses the long form. The payload is empty, so the fields
// below overwrite the zeroed OSR ID bytes of that header.
Bytes CameraSignInDatagram(const CameraSignIn &in, uint8_t op, uint8_t seq) {
  Header h;
  h.key = 0x5B;
  h.seq = seq;
  h.op = op;
  h.sender = kSenderCamera;
  h.cam_id = in.cam_id;
  Bytes d = Build(h, {}, kSignInLen);
  PutIp(d, 9, in.lan.ip);
  PutBe16(d, 13, in.lan.port);
  PutBe16(d, 19, in.mapped_port);
  d[21] = in.nat_type;
  d[22] = in.upnp ? 1 : 0;
  d[23] = in.function_version;
  d[24] = in.model_id;
  return d;
}

std::optional<CameraSignIn> ReadCameraSignIn(std::span<const uint8_t> p) {
  // Needs only 42 bytes, two short of the full sign-in; the fields read end at byte 24.
  if (p.size() < kSignInLen - 2 || p[5] != kSenderCamera) return std::nullopt;
  CameraSignIn in;
  std::copy_n(p.begin() + 6, 3, in.cam_id.begin());
  in.lan = Endpoint{GetIp(p, 9), GetBe16(p, 13)};
  in.mapped_port = GetBe16(p, 19);
  in.nat_type = p[21];
  in.upnp = p[22] != 0;
  in.function_version = p[23];
  in.model_id = p[24];
  return in;
}

// Copies the sign-in's sequence and camera ID when they are there, so a short sign-in still gets
// an answer.
Bytes CameraSignedInAnswer(std::span<const uint8_t> sign_in, Endpoint seen) {
  Header h;
  h.key = 0x2D;
  h.seq = sign_in.size() > 2 ? sign_in[2] : 0;
  h.op = kCameraSignedInOp;
  h.sender = kSenderServer;
  if (sign_in.size() >= 9) std::copy_n(sign_in.begin() + 6, 3, h.cam_id.begin());
  Bytes d = Build(h, {}, 32);
  PutIp(d, 9, seen.ip);
  PutBe16(d, 13, seen.port);
  return d;
}

std::optional<Endpoint> ReadCameraSignedIn(std::span<const uint8_t> p) {
  if (p.size() < 17 || p[3] != kCameraSignedInOp || p[5] != kSenderServer) return std::nullopt;
  return Endpoint{GetIp(p, 9), GetBe16(p, 13)};
}

CameraRegistry::CameraRegistry(const std::array<uint32_t, 3> &servers, Endpoint relay)
        : servers_(servers), relay_(relay) {}

// The WAN endpoint is the address the server saw, with the router's mapped port when the camera
// gave one. With mapped port 0 and a seen port of 40000, the WAN port is 40000.
CameraRegistration CameraRegistry::RegistrationOf(const Record &r) {
  CameraRegistration reg;
  reg.cam_id = r.in.cam_id;
  reg.lan = r.in.lan;
  reg.wan = Endpoint{r.seen.ip, r.in.mapped_port != 0 ? r.in.mapped_port : r.seen.port};
  reg.nat_type = r.in.nat_type;
  reg.function_version = r.in.function_version;
  reg.model_id = r.in.model_id;
  reg.upnp = r.in.upnp;
  return reg;
}

// A UDP sign-in on this server wins only while it is at most 40 s old. Otherwise a link sign-in of
// any age is used, and via_link tells the caller which one answered. Stale records are kept, not
// erased.
std::optional<CameraRegistry::Record> CameraRegistry::Holding(int server, const CamId &id, bool *via_link) const {
  *via_link = false;
  auto it = udp_[server].find(id);
  if (it != udp_[server].end() && Clock::now() - it->second.at <= kFresh) return it->second;
  auto link = links_.find(id);
  if (link == links_.end()) return std::nullopt;
  *via_link = true;
  return link->second;
}

RendezvousKnobs CameraRegistry::ServerKnobs(int index) {
  RendezvousKnobs k;
  k.ip = servers_[static_cast<size_t>(index)];
  // Captures this, so the registry must outlive every server built from these knobs.
  k.intercept = [this, index](size_t port_index, const Datagram &d, const Bytes &p,
                              const RendezvousKnobs::PortSend &send) {
    return Handle(index, port_index, d, p, send);
  };
  return k;
}

void CameraRegistry::OnLinkHello(const Bytes &hello, Endpoint seen) {
  auto in = ReadCameraSignIn(hello);
  if (!in) return;
  std::lock_guard lock(mutex_);
  // A later hello for the same camera replaces the earlier one. Links are not reached by port, so
  // port index 0 is left unused.
  links_[in->cam_id] = Record{*in, seen, 0, Clock::now()};
  ++counts_.hellos;
}

bool CameraRegistry::Handle(int server, size_t port_index, const Datagram &d, const Bytes &p,
                            const RendezvousKnobs::PortSend &send) {
  // Nine bytes at least, so the opcode and the camera ID at 6 to 8 can be read.
  if (p.size() < 9) return false;
  const uint8_t op = p[3];
  CamId id{};
  std::copy_n(p.begin() + 6, 3, id.begin());
  // Every answer is scrambled before it goes out.
  auto answer = [&](Bytes plain, size_t via, Endpoint to) { send(via, Scrambled(std::move(plain)), to); };
  std::lock_guard lock(mutex_);

  if (op == kCameraSignInOp) {
    auto in = ReadCameraSignIn(p);
    if (!in) return true;
    // Keeps the source and the port the sign-in came through, so a request passed on later leaves
    // through the same port and reaches the mapping the camera's router made for this server.
    udp_[server][in->cam_id] = Record{*in, d.from, port_index, Clock::now()};
    ++counts_.sign_ins;
    answer(CameraSignedInAnswer(p, d.from), port_index, d.from);
    return true;
  }
  if (op == kLocateReq && p[5] == kSenderEngine) {
    bool via_link = false;
    auto held = Holding(server, id, &via_link);
    LocateFacts facts;
    facts.registered = held.has_value();
    // The age is given in seconds only for a UDP sign-in. A link sign-in reports 0, that is,
    // registered now.
    if (held && !via_link)
      facts.updated_time =
          static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - held->at).count());
    else
      facts.updated_time = 0;
    CameraRegistration reg;
    if (held) reg = RegistrationOf(*held);
    // Set after RegistrationOf, so an answer about an unknown camera still names the ID that was
    // asked.
    reg.cam_id = id;
    answer(LocateAnswer(p, reg, facts), port_index, d.from);
    return true;
  }
  if (op == kPortInfoReq && p[5] == kSenderEngine && p.size() >= 34) {
    bool via_link = false;
    auto held = Holding(server, id, &via_link);
    if (!held) {
      CameraRegistration reg;
      reg.cam_id = id;
      answer(PortInfoAnswer(p, reg, kSenderServer, true), port_index, d.from);
      return true;
    }
    if (via_link) {
      // Nothing reaches the camera over UDP: the server answers for it from its sign-in.
      ++counts_.port_info_own;
      answer(PortInfoAnswer(p, RegistrationOf(*held), kSenderServer, false), port_index, d.from);
      return true;
    }
    const auto now = Clock::now();
    // Drops requests older than 10 s before adding one, so camera answers that never came do not
    // pile up. A new request with the same OSR ID replaces the old one.
    std::erase_if(pending_, [&](const auto &e) { return now - e.second.at > kPendingLife; });
    pending_[OsrAt(p, 30)] = Pending{server, port_index, d.from, now};
    Bytes relayed = p;
    // Goes to the camera as the server's own message.
    relayed[5] = kSenderServer;
    ++counts_.port_info_passed;
    answer(std::move(relayed), held->port_index, held->seen);
    return true;
  }
  if (op == kPortInfoResp && p[5] == kSenderCamera && p.size() >= 34) {
    auto it = pending_.find(OsrAt(p, 30));
    // Only the server that passed the request on sends the answer back; on any other server it is
    // swallowed.
    if (it == pending_.end() || it->second.server != server) return true;
    ++counts_.port_info_answered;
    answer(p, it->second.port_index, it->second.engine);
    return true;
  }
  if (op == kRelayRequestOp && p.size() >= 14) {
    ++counts_.relay_requests;
    CamId asked{};
    // This request carries the camera ID at 7 to 9, not at 6 to 8.
    std::copy_n(p.begin() + 7, 3, asked.begin());
    bool via_link = false;
    auto held = Holding(server, asked, &via_link);
    // 0x11 is also CameraSignIn's default function version.
    const uint8_t fv = held ? held->in.function_version : 0x11;
    answer(RelayAnswer(p, held.has_value(), relay_.ip, relay_.port, fv), port_index, d.from);
    return true;
  }
  // False lets the server's other handling take the datagram.
  return false;
}

CameraRegistry::Counts CameraRegistry::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

// Only UDP sign-ins on that server count; link sign-ins do not.
bool CameraRegistry::SignedIn(int index, std::chrono::seconds max_age) const {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  for (const auto &[id, r] : udp_[static_cast<size_t>(index)])
    if (now - r.at <= max_age) return true;
  return false;
}

}  // namespace peer
