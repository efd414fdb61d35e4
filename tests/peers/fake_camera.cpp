/*
 * A scripted camera for tests: a thread binds a query and a media UDP socket, polls both, and
 * answers the engine's datagrams as the CameraKnobs direct. A probe (kTry) on the media socket
 * opens an exchange keyed by the sender's endpoint and OSR ID; use, login, control and play
 * requests then act on that exchange, while control operations and keep-alives are answered with
 * or without one. A play starts one stream, either fixed bytes paced by a gap or frames from a
 * live source, with RobustSender optionally in between. All state sits in Impl behind one mutex,
 * and Worker holds the behaviour and runs with that mutex held. start must come first; the Send*
 * methods need a play or control channel that the engine's requests set up.
 */
#include "fake_camera.h"

#include <algorithm>
#include <random>

#include "peer_md5.h"
#include "ts_fixture.h"

namespace peer {
namespace {

using Osr = std::array<uint8_t, 4>;
using ExchangeKey = std::pair<Endpoint, Osr>;

// Function-version bytes whose nibbles agree and that lie above 0x21 allow fast connect.
bool FastConnectVersion(uint8_t v) { return (v >> 4) == (v & 15) && v > 0x21; }

// Control operations are the opcode range kStop to kGetPatrolSettings, so this relies on their
// numeric order; keep-alive lies inside that range but is answered by AnswerKeepAlive with its own
// knobs.
bool IsControlOperation(uint8_t op) { return op >= kStop && op <= kGetPatrolSettings && op != kKeepAlive; }

// The storage play request, taken with the other plays: it always asks for the robust stream, and
// unless media_first is set its confirm starts no stream.
constexpr uint8_t kPlayStorageReq = 115;

// Talk-back audio from the engine: the marker, a block counter, 800 bytes of G.711 mu-law.
constexpr std::array<uint8_t, 4> kTalkBackMarker{0x21, 0x43, 0x65, 0x97};
// 4 marker bytes, 4 counter bytes and 800 audio bytes; OnMedia treats a datagram as talk-back only
// at exactly this length, and Loud skips the first 8 bytes.
constexpr size_t kTalkBackLength = 808;

// A mu-law byte's linear magnitude (0 to 32124).
int MuLawMagnitude(uint8_t u) {
  // Mu-law bytes travel complemented, so they are inverted first; bit 7 (the sign) is then ignored
  // because only the magnitude is wanted.
  u = static_cast<uint8_t>(~u);
  const int exponent = (u >> 4) & 7, mantissa = u & 15;
  // Worked ends: byte 0x00 inverts to 0xFF, exponent 7 and mantissa 15, giving ((120 + 132) << 7)
  // - 132 = 32124; byte 0xFF inverts to 0 and gives 132 - 132 = 0.
  return (((mantissa << 3) + 0x84) << exponent) - 0x84;
}

// A block with sound in it: its loudest sample is above what a quiet room leaves (about -40 dBFS).
bool Loud(std::span<const uint8_t> mulaw) {
  int peak = 0;
  for (uint8_t u : mulaw) peak = std::max(peak, MuLawMagnitude(u));
  // After inversion, exponent 1 with mantissa 12 gives 324 and counts as loud, while mantissa 11
  // gives 308 and does not.
  return peak > 320;
}

// A live stream that falls this far behind its clock (a stalled thread) starts again from now
// rather than sending what it owes in one burst: a camera never sends the past.
constexpr std::chrono::milliseconds kLiveCatchUp{1000};

}  // namespace

// One handshake with one engine socket and OSR ID; index counts exchanges in the order they were
// made since start and selects which queued fault applies.
struct FakeCamera::Exchange {
  int index = 0;
  uint8_t last_seq = 0;  // of the engine's latest datagram on this exchange
  // Set from the function version at every probe; a fast exchange may be admitted to play by a
  // login digest carried in the play request itself, and only a fast play channel takes the
  // camera-initiated notices.
  bool fast = false;
  bool logged_in = false;
  bool control = false;
  // A second play on the same exchange is confirmed again but does not restart the stream.
  bool playing = false;
};

// Everything the thread and the test-facing methods share; each access in this file takes mutex.
struct FakeCamera::Impl {
  mutable std::mutex mutex;
  CameraKnobs knobs;
  std::array<uint8_t, 3> cam_id{};
  UdpSocket query;
  UdpSocket media;
  UdpSocket spoof_query;
  UdpSocket spoof_media;
  Waker waker;
  std::map<ExchangeKey, Exchange> exchanges;
  // The last exchange granted control; SendCloseOp uses it before the play channel.
  std::optional<ExchangeKey> control_channel;
  // The last exchange that played; status reports, DI notices and their resends go to its
  // endpoint.
  std::optional<ExchangeKey> play_channel;
  int exchanges_made = 0;
  // Starts at a random value and NextOwnSeq increments before each use, so camera-initiated
  // datagrams carry a sequence unrelated to the engine's.
  uint8_t own_seq = 0;
  Bytes status_report;  // the last 180 sent, plain
  bool status_acknowledged = false;
  int status_resends = 0;
  Clock::time_point status_resend_at;
  TalkHeard talk;
  // Counts per opcode every control operation received, whether or not the knobs give it an
  // answer.
  std::map<uint8_t, size_t> control_taken;
  size_t live_plays = 0;
  size_t live_frames = 0;
  std::mt19937 rng{std::random_device{}()};

  struct Stream {
    Endpoint to;
    Osr osr{};
    bool from_spoof = false;
    Bytes data;
    size_t sent = 0;
    std::chrono::microseconds gap{0};
    Clock::time_point next;
    // Set only for robust plays; it then owns the data or, for live streams, the appended frames.
    std::unique_ptr<RobustSender> robust;
    // A live stream: its frames, the time its first was due, and when the engine was last heard.
    std::unique_ptr<LiveStream> live;
    Clock::time_point live_start;
    Clock::time_point heard;
  };
  std::optional<Stream> stream;
  RobustSender::Stats robust_stats;
};

// cam_id stays zeroed until start or set_knobs parses the camera ID.
FakeCamera::FakeCamera(CameraKnobs knobs) : impl_(std::make_unique<Impl>()) {
  impl_->knobs = std::move(knobs);
  impl_->own_seq = static_cast<uint8_t>(impl_->rng());
}

FakeCamera::~FakeCamera() { stop(); }

CameraKnobs FakeCamera::knobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs;
}

void FakeCamera::set_knobs(CameraKnobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = std::move(knobs);
  // An unparsable ID leaves the previous cam_id in place; the sockets keep the endpoints bound at
  // start.
  if (auto id = CameraIdToBytes(impl_->knobs.camera_id)) impl_->cam_id = *id;
}

CameraRegistration FakeCamera::registration() const {
  std::lock_guard lock(impl_->mutex);
  const CameraKnobs &k = impl_->knobs;
  CameraRegistration r;
  if (auto id = CameraIdToBytes(k.camera_id)) r.cam_id = *id;
  r.lan = k.media;
  // kZero reports an empty endpoint, kSameAsLan the media endpoint, anything else knobs.wan;
  // OnQuery's port answer picks the WAN the same way.
  r.wan = k.wan_form == WanForm::kZero ? Endpoint{} : k.wan_form == WanForm::kSameAsLan ? k.media : k.wan;
  r.nat_type = k.nat_type;
  r.port_step = k.port_step;
  r.function_version = k.function_version;
  r.model_id = k.model_id;
  return r;
}

bool FakeCamera::start() {
  // Already running counts as success; an unparsable camera ID or a failed bind of either socket
  // returns false with both sockets closed.
  if (running_) return true;
  {
    std::lock_guard lock(impl_->mutex);
    auto id = CameraIdToBytes(impl_->knobs.camera_id);
    if (!id) return false;
    impl_->cam_id = *id;
    if (!impl_->query.Bind(impl_->knobs.query) || !impl_->media.Bind(impl_->knobs.media)) {
      impl_->query.Close();
      impl_->media.Close();
      return false;
    }
    // Exchanges, channels, stream and status report are cleared on each start, while talk-back,
    // control counts, live counters and own_seq carry over from an earlier run.
    impl_->stream.reset();
    impl_->exchanges.clear();
    impl_->exchanges_made = 0;
    impl_->status_report.clear();
    impl_->status_acknowledged = false;
    impl_->status_resends = 0;
    impl_->control_channel.reset();
    impl_->play_channel.reset();
    log_.KeepEntries(impl_->knobs.keep_log);
  }
  streamed_bytes_ = 0;
  stream_done_ = false;
  // Set before the thread starts so Run's loop is entered.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeCamera::stop() {
  // exchange makes stop run once: the destructor after an explicit stop returns here.
  if (!running_.exchange(false)) return;
  // Interrupts PollSockets so the thread sees running_ false without waiting out its timeout.
  impl_->waker.Wake();
  if (thread_.joinable()) thread_.join();
  // Sockets close only after the join, so the thread never polls a closed descriptor.
  std::lock_guard lock(impl_->mutex);
  impl_->stream.reset();
  impl_->query.Close();
  impl_->media.Close();
  impl_->spoof_query.Close();
  impl_->spoof_media.Close();
}

bool FakeCamera::WaitStreamDone(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  // stream_done_ is atomic and read without the mutex, checked every 5 ms until the deadline.
  while (!stream_done_) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

RobustSender::Stats FakeCamera::robust_stats() const {
  std::lock_guard lock(impl_->mutex);
  // The current robust sender's figures if a robust stream is running, otherwise those saved when
  // the last robust stream was replaced or stopped.
  if (impl_->stream && impl_->stream->robust) return impl_->stream->robust->stats();
  return impl_->robust_stats;
}

// The camera's behaviour; everything here runs with the camera's mutex held.
class FakeCamera::Worker {
 public:
  Worker(FakeCamera::Impl &impl, ReceivedLog &log, std::atomic<size_t> &streamed, std::atomic<bool> &done)
          : s_(impl), log_(log), streamed_(streamed), done_(done) {}

  void OnQuery(const Datagram &d);
  void OnMedia(const Datagram &d);
  // Sends what the stream has due; returns how long the thread may sleep.
  std::chrono::microseconds ServiceStream(Clock::time_point now);
  std::chrono::microseconds ServiceLive(Clock::time_point now, UdpSocket &from);
  // Sends the unacknowledged status report again when its time has come; returns the same.
  std::chrono::microseconds ResendStatusReport(Clock::time_point now);

  Bytes Make(size_t length, uint8_t op, uint8_t seq, const Osr &osr, const Osr &second = {}) const;
  void SendAnswer(bool via_media, const WireAnswer &a, Endpoint to);
  void SendMediaControl(Bytes inner, FaultKind fault, Endpoint to);
  void StartStream(const ExchangeKey &key, bool robust, bool at_once);
  void StopStreamFor(const Osr &a, const Osr &b);
  uint8_t NextOwnSeq() { return ++s_.own_seq; }
  // Sends raw bytes from the media socket; the extension gets this so its datagrams leave from the
  // camera's real address.
  CameraExtension::Send MediaSend() {
    return [this](std::span<const uint8_t> d, Endpoint to) { s_.media.SendTo(d, to); };
  }
  CameraExtension::Io ExtensionIo() {
    return {MediaSend(), [this](Endpoint to, const Osr &osr) { Probe(to, osr); }};
  }
  // The camera's own probe towards an engine: the exchange is made as for the engine's probe.
  void Probe(Endpoint to, const Osr &osr) {
    auto [it, made] = s_.exchanges.try_emplace(ExchangeKey{to, osr});
    if (made) it->second.index = s_.exchanges_made++;
    // Unlike OnCamera's kTry, last_seq is not touched, since no engine datagram arrived.
    it->second.fast = FastConnectVersion(s_.knobs.function_version);
    Bytes a = Make(32, kTry, NextOwnSeq(), osr);
    a[4] = s_.knobs.function_version;
    std::copy(s_.knobs.challenge.begin(), s_.knobs.challenge.end(), a.begin() + 13);
    SendAnswer(true, FinishAnswer(std::move(a), FaultKind::kNone), to);
  }
  // -1 for a key with no exchange; TakeFault receives that index.
  int IndexOf(const ExchangeKey &key) const {
    auto it = s_.exchanges.find(key);
    return it == s_.exchanges.end() ? -1 : it->second.index;
  }

 private:
  void OnCamera(const Datagram &d, const Bytes &p);
  void OnMediaControl(const Datagram &d, const Bytes &inner);
  void AnswerControl(const Bytes &p, Endpoint to, bool over_media);
  void MoveHead(const Bytes &p);
  void PatrolAnswer(const Bytes &p, Bytes &a);
  void AnswerKeepAlive(const Bytes &p, Endpoint to, bool over_media);
  UdpSocket &Spoof(bool media);

  FakeCamera::Impl &s_;
  ReceivedLog &log_;
  std::atomic<size_t> &streamed_;
  std::atomic<bool> &done_;
};

UdpSocket &FakeCamera::Worker::Spoof(bool media) {
  // Created on first use and kept open until stop.
  UdpSocket &sock = media ? s_.spoof_media : s_.spoof_query;
  if (!sock.IsOpen()) {
    const Endpoint own = media ? s_.knobs.media : s_.knobs.query;
    // Same port as the real socket where possible, so only the address gives the spoof away.
    if (!sock.Bind({s_.knobs.spoof_ip, own.port})) sock.Bind({s_.knobs.spoof_ip, 0});
  }
  return sock;
}

// Each datagram gets a fresh random key byte; the sequence and OSR IDs are the caller's, and the
// OSR IDs land in the header slots that OsrAt reads at 9 and 13.
Bytes FakeCamera::Worker::Make(size_t length, uint8_t op, uint8_t seq, const Osr &osr, const Osr &second) const {
  peer::Header h;
  h.key = static_cast<uint8_t>(s_.rng());
  h.seq = seq;
  h.op = op;
  h.sender = kSenderCamera;
  h.cam_id = s_.cam_id;
  h.osr_id = osr;
  h.second_osr_id = second;
  return Build(h, {}, length);
}

void FakeCamera::Worker::SendAnswer(bool via_media, const WireAnswer &a, Endpoint to) {
  // A finished answer marked not to be sent leaves nothing on the wire.
  if (!a.send) return;
  UdpSocket &from = a.from_spoof ? Spoof(via_media) : (via_media ? s_.media : s_.query);
  from.SendTo(a.bytes, to);
}

void FakeCamera::Worker::SendMediaControl(Bytes inner, FaultKind fault, Endpoint to) {
  SendAnswer(true, FinishMediaControl(std::move(inner), fault), to);
}

void FakeCamera::Worker::OnQuery(const Datagram &d) {
  Received r{s_.knobs.query, d.from, d.bytes, {}, Clock::now()};
  // Liveness of a live stream is judged by address only: any datagram from the stream target's IP,
  // on either socket and from any port, counts as hearing the engine.
  if (s_.stream && s_.stream->live && d.from.ip == s_.stream->to.ip) s_.stream->heard = r.when;
  auto plain = Unscrambled(d.bytes);
  if (plain) r.plain = *plain;
  log_.Add(r);
  // Datagrams that fail to unscramble or are under 13 bytes are logged but not answered; 13 bytes
  // reach the opcode at 3 and the OSR ID at 9-12.
  if (!plain || plain->size() < 13) return;
  const Bytes &p = *plain;
  const uint8_t op = p[3];
  // A jobs hook takes every query datagram except port-info requests, which the camera keeps
  // answering itself; its replies leave from the query socket.
  if (s_.knobs.jobs && op != kPortInfoReq) {
    const std::function<void(std::span<const uint8_t>, Endpoint)> send = [this](std::span<const uint8_t> b,
                                                                                 Endpoint to) {
      s_.query.SendTo(b, to);
    };
    s_.knobs.jobs(d, send);
    return;
  }
  if (op == kGetSettings) {
    // The fault is taken before the silence check, so a silent answer still uses up the queued
    // fault.
    const FaultKind fault = TakeFault(s_.knobs.faults, op);
    if (s_.knobs.model_query == Answer::kSilent) return;
    const bool refuse = s_.knobs.model_query == Answer::kRefuse;
    Bytes a = Make(112, refuse ? kGetSettingsFail : kGetSettingsResp, p[2], {});
    // The model ID sits at byte 99 of the 112-byte answer; a refusal carries none.
    if (!refuse) a[99] = s_.knobs.model_id;
    SendAnswer(false, FinishAnswer(std::move(a), fault), d.from);
  } else if (op == kPortInfoReq && p.size() >= 44) {
    const FaultKind fault = TakeFault(s_.knobs.faults, op);
    if (s_.knobs.port_info == Answer::kSilent) return;
    CameraRegistration reg;
    reg.cam_id = s_.cam_id;
    reg.lan = s_.knobs.media;
    reg.wan = s_.knobs.wan_form == WanForm::kZero      ? Endpoint{}
              : s_.knobs.wan_form == WanForm::kSameAsLan ? s_.knobs.media
                                                         : s_.knobs.wan;
    reg.nat_type = s_.knobs.nat_type;
    reg.port_step = s_.knobs.port_step;
    reg.function_version = s_.knobs.function_version;
    Bytes a = PortInfoAnswer(p, reg, kSenderCamera, s_.knobs.port_info == Answer::kRefuse);
    SendAnswer(false, FinishAnswer(std::move(a), fault, 30), d.from);
  }
}

// Media datagrams are sorted in a fixed order: talk-back by marker and exact length, robust
// acknowledgements, marked control datagrams, then plain handshake datagrams.
void FakeCamera::Worker::OnMedia(const Datagram &d) {
  Received r{s_.knobs.media, d.from, d.bytes, {}, Clock::now()};
  if (s_.stream && s_.stream->live && d.from.ip == s_.stream->to.ip) s_.stream->heard = r.when;
  if (StartsWith(d.bytes, kTalkBackMarker) && d.bytes.size() == kTalkBackLength) {
    log_.Add(r);
    ++s_.talk.blocks;
    if (Loud(std::span(d.bytes).subspan(8))) ++s_.talk.loud;
    return;
  }
  if (StartsWith(d.bytes, kRobustMarker)) {
    log_.Add(r);
    // An acknowledgement reaches the stream's sender only from the exact stream endpoint; any
    // other goes to the extension, if there is one.
    if (s_.stream && s_.stream->robust && d.from == s_.stream->to) {
      s_.stream->robust->OnAcknowledgement(d.bytes, Clock::now());
    } else if (s_.knobs.extension) {
      s_.knobs.extension->OnRobustAck(d.bytes, d.from);
    }
    return;
  }
  if (StartsWith(d.bytes, kControlMarker) && d.bytes.size() >= 8) {
    // The control marker takes 4 bytes and the scrambled header follows; 17 bytes are needed for
    // both OSR IDs at 9-12 and 13-16.
    auto inner = Unscrambled(std::span(d.bytes).subspan(4));
    if (inner) r.plain = *inner;
    log_.Add(r);
    if (inner && inner->size() >= 17) OnMediaControl(d, *inner);
    return;
  }
  auto plain = Unscrambled(d.bytes);
  if (plain) r.plain = *plain;
  log_.Add(r);
  // Datagrams whose byte 5 names the server go to the extension first, and one it claims is not
  // answered as a camera datagram.
  if (plain && plain->size() > 5 && (*plain)[5] == kSenderServer && s_.knobs.extension &&
      s_.knobs.extension->OnServerDatagram(*plain, d.from, ExtensionIo()))
    return;
  if (plain && plain->size() >= 13) OnCamera(d, *plain);
}

void FakeCamera::Worker::OnCamera(const Datagram &d, const Bytes &p) {
  const uint8_t op = p[3];
  const uint8_t seq = p[2];
  const Osr osr = OsrAt(p, 9);
  const ExchangeKey key{d.from, osr};
  const CameraKnobs &k = s_.knobs;

  // A probe is always answered and makes the exchange if it is new; repeating it refreshes
  // last_seq and the fast flag but keeps the index.
  if (op == kTry) {
    auto [it, made] = s_.exchanges.try_emplace(key);
    Exchange &ex = it->second;
    if (made) ex.index = s_.exchanges_made++;
    ex.last_seq = seq;
    ex.fast = FastConnectVersion(k.function_version);
    // Faults here and below are chosen by op and exchange index, so a test can target, say, the
    // second exchange's probe.
    const FaultKind fault = TakeFault(s_.knobs.faults, op, ex.index);
    Bytes a = Make(32, kTry, seq, osr);
    a[4] = k.function_version;
    // The knobs' challenge goes at 13 onwards, the same bytes a login challenge carries.
    std::copy(k.challenge.begin(), k.challenge.end(), a.begin() + 13);
    SendAnswer(true, FinishAnswer(std::move(a), fault), d.from);
    return;
  }
  // last_seq follows the engine's latest datagram even for control operations, so SendCloseOp's
  // sequence keeps its distance.
  if (auto known = s_.exchanges.find(key); known != s_.exchanges.end()) known->second.last_seq = seq;
  // Control operations and keep-alives are answered with no probe required, unlike the requests
  // below.
  if (IsControlOperation(op)) {
    AnswerControl(p, d.from, false);
    return;
  }
  if (op == kKeepAlive) {
    AnswerKeepAlive(p, d.from, false);
    return;
  }
  auto found = s_.exchanges.find(key);
  if (found == s_.exchanges.end()) return;  // no probe came first: a camera ignores it
  Exchange &ex = found->second;
  const FaultKind fault = TakeFault(s_.knobs.faults, op, ex.index);
  auto answer = [&](Bytes a) { SendAnswer(true, FinishAnswer(std::move(a), fault), d.from); };

  switch (op) {
    case kUse:
      if (k.use == Answer::kSilent) return;
      answer(Make(32, k.use == Answer::kRefuse ? kFail : kConf, seq, osr));
      return;
    case kLoginReq: {
      if (k.login == Answer::kSilent) return;
      if (k.login == Answer::kRefuse) return answer(Make(32, kFail, seq, osr));
      Bytes a = Make(32, kLoginChallenge, seq, osr);
      std::copy(k.challenge.begin(), k.challenge.end(), a.begin() + 13);
      return answer(std::move(a));
    }
    case kLoginDigest: {
      const Digest16 want = LoginDigest(k.password, k.challenge);
      // Every digest re-decides the login, so a wrong digest after a right one logs the exchange
      // out.
      ex.logged_in = std::equal(want.begin(), want.end(), p.begin() + 13);
      return answer(Make(32, ex.logged_in ? kLoginOk : kLoginFail, seq, osr));
    }
    case kControlReq: {
      if (k.control == Answer::kSilent) return;
      // Control needs an earlier login; a fast play digest does not count.
      if (!ex.logged_in || k.control == Answer::kRefuse) return answer(Make(32, kFail, seq, osr));
      ex.control = true;
      s_.control_channel = key;
      Bytes a = Make(32, kConf, seq, osr);
      // Motor permission and moving speed ride at 13 and 14 of the confirm.
      a[13] = k.motor_permission;
      a[14] = k.moving_speed;
      return answer(std::move(a));
    }
    case kPlayReq:
    case kPlayMobileReq:
    case kPlayStorageReq: {
      bool admitted = ex.logged_in;
      if (!admitted && ex.fast) {
        const Digest16 want = LoginDigest(k.password, k.challenge);
        // The engine's digest is read from byte 13 of the play request.
        admitted = std::equal(want.begin(), want.end(), p.begin() + 13);
      }
      if (!admitted) return answer(Make(32, kLoginFail, seq, osr));
      if (k.play == Answer::kSilent) return;
      if (k.play == Answer::kRefuse) return answer(Make(32, kErrorOp, seq, osr));
      const bool storage = op == kPlayStorageReq;
      // The storage play is always robust; other plays are robust only when the knobs allow it and
      // the engine put 0x99 at byte 29, which the confirm echoes.
      const bool robust = storage || (k.robust && p[29] == 0x99);
      const bool repeat = ex.playing;
      ex.playing = true;
      s_.play_channel = key;
      // With media_first no confirm is sent at all: the stream, and only it, answers the play,
      // starting immediately.
      if (k.media_first) {
        if (!repeat) StartStream(key, robust, true);
        return;
      }
      Bytes a = Make(32, kConf, seq, osr);
      std::copy(k.camera_time.begin(), k.camera_time.end(), a.begin() + 13);
      // Only fast exchanges carry motor fields in the play confirm, at 19 and 20.
      if (ex.fast) {
        a[19] = k.motor_permission;
        a[20] = k.moving_speed;
      }
      if (robust) a[29] = 0x99;
      answer(std::move(a));
      if (k.extension) k.extension->OnPlayConfirmed(op, key.first, key.second);
      // Storage plays are confirmed here but start no stream.
      if (!repeat && !storage) StartStream(key, robust, false);
      return;
    }
    default:
      return;
  }
}

void FakeCamera::Worker::OnMediaControl(const Datagram &d, const Bytes &inner) {
  const uint8_t op = inner[3];
  // last_seq is refreshed for a known exchange before the extension may take the datagram.
  if (auto known = s_.exchanges.find({d.from, OsrAt(inner, 9)}); known != s_.exchanges.end()) {
    known->second.last_seq = inner[2];
  }
  if (s_.knobs.extension && s_.knobs.extension->OnMediaControl(inner, d.from, MediaSend())) return;
  if (op == kCamStatusAck) {
    // The report comes back whole, with its opcode and sender turned and its OSR ID copied over 13-16.
    const Bytes &sent = s_.status_report;
    // The ack must be as long as the report, come from the engine and have its two OSR slots
    // equal.
    bool same = !sent.empty() && inner.size() == sent.size() && inner[5] == kSenderEngine &&
                std::equal(inner.begin() + 9, inner.begin() + 13, inner.begin() + 13);
    // Byte 0, the last two bytes, the opcode (3), the sender (5) and 13-16 are left out; every
    // other byte must match the stored report.
    for (size_t i = 1; same && i + 2 < inner.size(); ++i) {
      if (i != 3 && i != 5 && (i < 13 || i > 16)) same = inner[i] == sent[i];
    }
    if (same) s_.status_acknowledged = true;
  } else if (op == kKeepAlive) {
    AnswerKeepAlive(inner, d.from, true);
  } else if (op == kAudioStart || op == kAudioStop) {
    // The talk-back switch is told back as the speaker's state, on the channel it came by.
    const FaultKind fault = TakeFault(s_.knobs.faults, op, IndexOf({d.from, OsrAt(inner, 9)}));
    // The switch is kept in the knobs, so a test reading knobs sees the speaker state.
    s_.knobs.speaker_on = op == kAudioStart;
    SendMediaControl(Make(44, op == kAudioStart ? kAudioOnInd : kAudioOffInd, inner[2], OsrAt(inner, 9), OsrAt(inner, 13)),
                     fault, d.from);
  } else if (IsControlOperation(op)) {
    AnswerControl(inner, d.from, true);
  }
}

void FakeCamera::Worker::AnswerKeepAlive(const Bytes &p, Endpoint to, bool over_media) {
  const CameraKnobs &k = s_.knobs;
  const KeepAliveAnswer how = over_media ? k.media_keepalive : k.control_keepalive;
  const FaultKind fault = TakeFault(s_.knobs.faults, kKeepAlive, IndexOf({to, OsrAt(p, 9)}));
  if (how == KeepAliveAnswer::kSilent) return;
  // kWrongSequence answers one past the engine's sequence, wrapping 0xFF to 0x00.
  const uint8_t seq = how == KeepAliveAnswer::kWrongSequence ? static_cast<uint8_t>(p[2] + 1) : p[2];
  // 44 bytes on the media channel, 56 otherwise; both OSR IDs are echoed in their slots.
  Bytes a = Make(over_media ? 44 : 56, kKeepAliveResp, seq, OsrAt(p, 9), OsrAt(p, 13));
  // The temperature fields at 20-29 are filled only when the knobs give a temperature; otherwise
  // they stay as Make built them.
  if (k.temperature) {
    PutLe32(a, 20, 0x12345678);
    PutLe32(a, 24, static_cast<uint32_t>(*k.temperature));
    a[28] = k.temperature_unit;
    a[29] = k.temperature_alarm;
  }
  if (over_media) {
    SendMediaControl(std::move(a), fault, to);
  } else {
    SendAnswer(true, FinishAnswer(std::move(a), fault), to);
  }
}

void FakeCamera::Worker::MoveHead(const Bytes &p) {
  PatrolHead &h = s_.knobs.patrol;
  // Too short to hold the direction byte at 21: the head stays where it is.
  if (p.size() < 22) return;
  switch (p[21]) {  // centre, up, down, left, right
    case 5: h.x = 10, h.y = 20; break;
    case 6: ++h.y; break;
    case 7: --h.y; break;
    case 8: --h.x; break;
    case 9: ++h.x; break;
    default: break;
  }
}

void FakeCamera::Worker::PatrolAnswer(const Bytes &p, Bytes &a) {
  PatrolHead &h = s_.knobs.patrol;
  // Five two-byte presets from byte 23 end at 32, hence the 33-byte minimum for the answer.
  if (p.size() < 23 || a.size() < 33) return;
  if (p[3] == kGetPatrolSettings) {
    a[20] = h.stay_time;
    a[21] = h.points;
    a[22] = h.speed;
    for (size_t k = 0; k < h.presets.size(); ++k) {
      a[23 + 2 * k] = h.presets[k][0];
      a[24 + 2 * k] = h.presets[k][1];
    }
    return;
  }
  const uint8_t command = p[21], point = p[22];
  a[21] = command;
  a[22] = point;
  // Points beyond the presets are echoed but change nothing.
  if (command == 1 && point < h.presets.size()) {  // set a preset where the head points
    h.presets[point] = {h.x, h.y};
    a[24] = h.x;
    a[25] = h.y;
  } else if (command == 7 && point < h.presets.size()) {  // go to a preset
    h.x = h.presets[point][0];
    h.y = h.presets[point][1];
  } else if (command == 4) {  // keep the patrol
    h.points = point;
    h.stay_time = p[20];
  }
}

void FakeCamera::Worker::AnswerControl(const Bytes &p, Endpoint to, bool over_media) {
  const uint8_t op = p[3];
  // The count, head move and stream stop happen before the answer lookup, so they take effect even
  // for operations the knobs leave unanswered.
  ++s_.control_taken[op];
  if (op == kMotorControl) MoveHead(p);
  if (op == kStop || op == kClose) StopStreamFor(OsrAt(p, 9), OsrAt(p, 13));
  const FaultKind fault = TakeFault(s_.knobs.faults, op, IndexOf({to, OsrAt(p, 9)}));
  auto it = s_.knobs.control_answers.find(op);
  // A missing entry or answer opcode 0 leaves the operation unanswered.
  if (it == s_.knobs.control_answers.end() || it->second == 0) return;
  Bytes a = Make(over_media ? 44 : 56, it->second, p[2], OsrAt(p, 9), OsrAt(p, 13));
  // The camera time goes at 20 here, not at 13 as in the play confirm.
  if (it->second == kGetCamTimeResp) std::copy(s_.knobs.camera_time.begin(), s_.knobs.camera_time.end(), a.begin() + 20);
  if (op == kPatrolControl || op == kGetPatrolSettings) PatrolAnswer(p, a);
  if (over_media) {
    SendMediaControl(std::move(a), fault, to);
  } else {
    SendAnswer(true, FinishAnswer(std::move(a), fault), to);
  }
}

// Replaces any running stream; the old robust sender's figures are saved first so robust_stats
// still reports them.
void FakeCamera::Worker::StartStream(const ExchangeKey &key, bool robust, bool at_once) {
  const CameraKnobs &k = s_.knobs;
  Impl::Stream st;
  st.to = key.first;
  st.osr = key.second;
  st.from_spoof = k.stream_from_spoof;
  st.gap = k.stream_gap;
  // at_once is used for media_first plays; otherwise the first bytes wait stream_delay after the
  // confirm.
  st.next = Clock::now() + (at_once ? std::chrono::milliseconds(0) : k.stream_delay);
  if (k.live) {
    st.live = std::make_unique<LiveStream>(k.live);
    st.live_start = st.next;
    st.heard = Clock::now();
    // A live robust sender starts empty and ServiceLive appends each frame as it falls due.
    if (robust) st.robust = std::make_unique<RobustSender>(k.robust_knobs);
    ++s_.live_plays;
  } else {
    // Empty stream knobs fall back to the loaded fixture.
    st.data = k.stream.empty() ? LoadFixture() : k.stream;
    if (robust) st.robust = std::make_unique<RobustSender>(st.data, k.robust_knobs);
  }
  if (s_.stream && s_.stream->robust) s_.robust_stats = s_.stream->robust->stats();
  s_.stream = std::move(st);
  // Both counters restart per stream, so WaitStreamDone and streamed bytes describe the newest
  // play.
  streamed_ = 0;
  done_ = false;
}

void FakeCamera::Worker::StopStreamFor(const Osr &a, const Osr &b) {
  // A stop naming either OSR ID of the stream ends it; others leave it running.
  if (!s_.stream || (s_.stream->osr != a && s_.stream->osr != b)) return;
  if (s_.stream->robust) s_.robust_stats = s_.stream->robust->stats();
  s_.stream.reset();
}

std::chrono::microseconds FakeCamera::Worker::ServiceStream(Clock::time_point now) {
  using std::chrono::microseconds;
  // Idle: nothing to send, so the thread may sleep the full poll cap.
  if (!s_.stream) return microseconds(50000);
  Impl::Stream &st = *s_.stream;
  if (now < st.next) return std::chrono::duration_cast<microseconds>(st.next - now);
  UdpSocket &from = st.from_spoof ? Spoof(true) : s_.media;
  if (st.live) return ServiceLive(now, from);
  if (st.robust) {
    // Only payload counts towards streamed bytes: each datagram's robust header is subtracted.
    st.robust->Pump(now, [&](std::span<const uint8_t> d) {
      from.SendTo(d, st.to);
      if (d.size() > kRobustHeader) streamed_ += d.size() - kRobustHeader;
    });
    // A finished robust stream stays in place so later acknowledgements still reach its sender.
    if (st.robust->Finished()) done_ = true;
    // Robust plays wake at least every 20 ms, sooner if a datagram is due.
    microseconds wait(20000);
    if (auto due = st.robust->NextDue()) {
      wait = std::min(wait, std::chrono::duration_cast<microseconds>(*due - now));
    }
    return std::max(wait, microseconds(0));
  }
  // Sends as many chunks as are due, advancing next by gap per chunk; with a zero gap the whole
  // buffer goes out in one pass.
  while (st.sent < st.data.size() && st.next <= now) {
    const size_t n = std::min(kTsDatagram, st.data.size() - st.sent);
    from.SendTo(std::span(st.data).subspan(st.sent, n), st.to);
    st.sent += n;
    streamed_ += n;
    st.next += st.gap;
  }
  if (st.sent >= st.data.size()) {
    done_ = true;
    // A plain stream is dropped once fully sent, and done_ is set.
    s_.stream.reset();
    return microseconds(50000);
  }
  return std::chrono::duration_cast<microseconds>(st.next - now);
}

std::chrono::microseconds FakeCamera::Worker::ResendStatusReport(Clock::time_point now) {
  using std::chrono::microseconds;
  constexpr int kStatusResends = 10;
  // Resends stop after the ack, after ten resends, without a play channel, or when the interval
  // knob is zero or negative.
  if (s_.knobs.status_resend.count() <= 0 || s_.status_report.empty() || s_.status_acknowledged ||
      s_.status_resends >= kStatusResends || !s_.play_channel)
    return microseconds(50000);
  if (now < s_.status_resend_at) return std::chrono::duration_cast<microseconds>(s_.status_resend_at - now);
  ++s_.status_resends;
  s_.status_resend_at = now + s_.knobs.status_resend;
  // The stored report is sent unchanged, with the same sequence and key bytes as the first send.
  SendMediaControl(s_.status_report, FaultKind::kNone, s_.play_channel->first);
  return std::chrono::duration_cast<microseconds>(s_.knobs.status_resend);
}

std::chrono::microseconds FakeCamera::Worker::ServiceLive(Clock::time_point now, UdpSocket &from) {
  using std::chrono::microseconds;
  Impl::Stream &st = *s_.stream;
  // Silence is measured from the last datagram heard from the target's IP, so a test can end the
  // stream by going quiet for live_silence.
  if (now - st.heard > s_.knobs.live_silence) {
    // Nothing from the engine for so long: it is gone, and a camera stops streaming to nobody.
    StopStreamFor(st.osr, st.osr);
    return microseconds(50000);
  }
  // Example: if the next frame fell due 3 s ago, live_start moves 3 s later, so that frame is due
  // now and the rest keep their spacing from there.
  if (now - (st.live_start + st.live->NextAt()) > kLiveCatchUp) st.live_start = now - st.live->NextAt();
  // A due frame is split into kTsDatagram chunks, or handed whole to the robust sender.
  while (st.live_start + st.live->NextAt() <= now) {
    const Bytes frame = st.live->TakeNext();
    ++s_.live_frames;
    if (st.robust) {
      st.robust->Append(frame);
      continue;
    }
    for (size_t at = 0; at < frame.size(); at += kTsDatagram) {
      const size_t n = std::min(kTsDatagram, frame.size() - at);
      from.SendTo(std::span(frame).subspan(at, n), st.to);
      streamed_ += n;
    }
  }
  // The next frame's time bounds the sleep; the robust sender may shorten it.
  auto wait = std::chrono::duration_cast<microseconds>(st.live_start + st.live->NextAt() - now);
  if (st.robust) {
    st.robust->Pump(now, [&](std::span<const uint8_t> d) {
      from.SendTo(d, st.to);
      if (d.size() > kRobustHeader) streamed_ += d.size() - kRobustHeader;
    });
    if (auto due = st.robust->NextDue()) wait = std::min(wait, std::chrono::duration_cast<microseconds>(*due - now));
  }
  return std::max(wait, microseconds(0));
}

void FakeCamera::Run() {
  Worker worker(*impl_, log_, streamed_bytes_, stream_done_);
  std::chrono::microseconds wait(0);
  while (running_) {
    const int fds[2] = {impl_->query.fd(), impl_->media.fd()};
    // Adding 999 µs rounds up to whole milliseconds: 1500 µs becomes 2 ms, 0 stays 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait + std::chrono::microseconds(999));
    const std::vector<bool> ready = PollSockets(fds, impl_->waker, std::min(ms, std::chrono::milliseconds(50)));
    if (!running_) break;
    // The mutex is taken only after the poll, so test-side calls are not blocked while the thread
    // waits.
    std::lock_guard lock(impl_->mutex);
    // A bounded batch per socket, so a flood on one cannot starve the other or the stream.
    for (int i = 0; i < 64 && ready[0]; ++i) {
      auto d = impl_->query.Receive();
      if (!d) break;
      worker.OnQuery(*d);
    }
    for (int i = 0; i < 64 && ready[1]; ++i) {
      auto d = impl_->media.Receive();
      if (!d) break;
      worker.OnMedia(*d);
    }
    // Each pass ends by taking the shortest wait among the stream, the status resend and the
    // extension.
    wait = worker.ServiceStream(Clock::now());
    wait = std::min(wait, worker.ResendStatusReport(Clock::now()));
    if (impl_->knobs.extension) wait = std::min(wait, impl_->knobs.extension->Service(Clock::now(), worker.ExtensionIo()));
  }
}

bool FakeCamera::SendCloseOp(uint8_t reason) {
  std::lock_guard lock(impl_->mutex);
  Worker worker(*impl_, log_, streamed_bytes_, stream_done_);
  Impl &s = *impl_;
  // A sequence far from the engine's own, so the close is never mistaken for an answer it awaits.
  auto far_seq = [&s](const ExchangeKey &key) { return static_cast<uint8_t>(s.exchanges[key].last_seq + 0x80); };
  if (s.control_channel) {
    const auto &[to, osr] = *s.control_channel;
    // The control channel's close is 56 bytes sent plain from the media socket, with the reason at
    // 19 and the OSR ID in both slots.
    Bytes a = worker.Make(56, kClose, far_seq(*s.control_channel), osr, osr);
    a[19] = reason;
    worker.SendAnswer(true, FinishAnswer(std::move(a), FaultKind::kNone), to);
  } else if (s.play_channel && s.exchanges[*s.play_channel].fast) {
    const auto &[to, osr] = *s.play_channel;
    Bytes a = worker.Make(44, kClose, far_seq(*s.play_channel), osr, osr);
    a[19] = reason;
    worker.SendMediaControl(std::move(a), FaultKind::kNone, to);
  } else {
    return false;
  }
  // The stream ends with the close, whichever channel carried it.
  if (s.stream) worker.StopStreamFor(s.stream->osr, s.stream->osr);
  return true;
}

bool FakeCamera::SendDiDetectedTwice() {
  std::lock_guard lock(impl_->mutex);
  Impl &s = *impl_;
  if (!s.play_channel || !s.exchanges[*s.play_channel].fast) return false;
  Worker worker(s, log_, streamed_bytes_, stream_done_);
  const auto &[to, osr] = *s.play_channel;
  const uint8_t seq = worker.NextOwnSeq();
  // Both copies share one sequence, so the engine sees a duplicate rather than two notices.
  for (int i = 0; i < 2; ++i) worker.SendMediaControl(worker.Make(44, kDiDetected, seq, osr, osr), FaultKind::kNone, to);
  return true;
}

bool FakeCamera::SendStatusReport(const std::array<uint8_t, 32> &status) {
  std::lock_guard lock(impl_->mutex);
  Impl &s = *impl_;
  if (!s.play_channel || !s.exchanges[*s.play_channel].fast) return false;
  Worker worker(s, log_, streamed_bytes_, stream_done_);
  const auto &[to, osr] = *s.play_channel;
  Bytes a = worker.Make(56, kCamStatusReport, worker.NextOwnSeq(), osr);
  // The 32 status bytes fill 20-51 of the 56-byte report.
  std::copy(status.begin(), status.end(), a.begin() + 20);
  // The plain report is kept for OnMediaControl's ack comparison and for ResendStatusReport, whose
  // count and timer restart here.
  s.status_report = a;
  s.status_acknowledged = false;
  s.status_resends = 0;
  s.status_resend_at = Clock::now() + s.knobs.status_resend;
  worker.SendMediaControl(std::move(a), FaultKind::kNone, to);
  return true;
}

FakeCamera::TalkHeard FakeCamera::talk_heard() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->talk;
}

size_t FakeCamera::control_taken(uint8_t op) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->control_taken.find(op);
  // An opcode never received counts as 0.
  return it == impl_->control_taken.end() ? 0 : it->second;
}

size_t FakeCamera::live_plays() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live_plays;
}

size_t FakeCamera::live_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live_frames;
}

bool FakeCamera::status_acknowledged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status_acknowledged;
}

}  // namespace peer
