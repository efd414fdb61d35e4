/*
 * Plays the engine's side of the test: it decodes datagrams arriving on the engine port as TLV
 * requests (version 1 with one-byte types and lengths, version 2 with two-byte ones) and builds
 * version-1 replies. Its thread records each decoded request, counts the rest as refused, and
 * answers through the responder registered for the request's type or through scripted replies sent
 * when their delay falls due. Readers (requests, WaitRequest, refused) share the request log with
 * that thread under one mutex, and a condition variable wakes waiters on each new request. UdpSink
 * collects whatever reaches a port. MediaGenerator sends numbered, self-checking media datagrams
 * in bursts, floods or at a paced rate.
 */
#include "fake_engine.h"

#include <algorithm>
#include <cstring>

namespace peer {

namespace {

constexpr size_t kIntakeMax = 8192;
// Variable 102 carries the length (2 or 4 bytes, big-endian) of the TLV right after it, overriding
// that TLV's own length field; Block writes it for values over 255 bytes.
constexpr uint16_t kVarNextLen = 102;
// Variable 178 always takes 800 bytes whatever its length field says, and decoding stops behind
// it.
constexpr uint16_t kVarAudio = 178;
constexpr size_t kAudioLen = 800;
// Variable 254 closes the TLV list; Finish appends it with length 1 and value 0, and the decoder
// does not store it.
constexpr uint16_t kVarEnd = 254;

// Folds bytes big-endian: {0x01, 0x02} gives 0x0102; beyond four bytes only the last four survive
// the shifts.
uint32_t BeOf(std::span<const uint8_t> v) {
  uint32_t x = 0;
  for (uint8_t b : v) x = x << 8 | b;
  return x;
}

}  // namespace

// nth counts matches of `var` from 0; the pointer aims into tlvs and stays valid only while the
// request is not changed.
const EngineTlv *EngineRequest::Find(uint16_t var, size_t nth) const {
  for (const EngineTlv &t : tlvs) {
    if (t.type != var) continue;
    if (nth == 0) return &t;
    --nth;
  }
  return nullptr;
}

std::optional<uint8_t> EngineRequest::U8(uint16_t var) const {
  const EngineTlv *t = Find(var);
  if (t == nullptr || t->value.empty()) return std::nullopt;
  return t->value[0];
}

// Little-endian over 1 to 4 bytes: {0x34, 0x12} gives 0x1234; an empty or longer value gives
// nullopt.
std::optional<uint32_t> EngineRequest::Le(uint16_t var) const {
  const EngineTlv *t = Find(var);
  if (t == nullptr || t->value.empty() || t->value.size() > 4) return std::nullopt;
  uint32_t x = 0;
  for (size_t i = 0; i < t->value.size(); ++i) x |= uint32_t{t->value[i]} << (8 * i);
  return x;
}

std::optional<uint32_t> EngineRequest::Be(uint16_t var) const {
  const EngineTlv *t = Find(var);
  if (t == nullptr || t->value.empty() || t->value.size() > 4) return std::nullopt;
  return BeOf(t->value);
}

// Stops at the first NUL or at the value's end, so a value without a terminator still reads whole.
std::optional<std::string> EngineRequest::Text(uint16_t var) const {
  const EngineTlv *t = Find(var);
  if (t == nullptr) return std::nullopt;
  const auto *begin = reinterpret_cast<const char *>(t->value.data());
  return std::string(begin, strnlen(begin, t->value.size()));
}

size_t EngineRequest::Count(uint16_t var) const {
  return static_cast<size_t>(std::count_if(tlvs.begin(), tlvs.end(), [var](const EngineTlv &t) { return t.type == var; }));
}

std::optional<EngineRequest> DecodeEngineRequest(std::span<const uint8_t> datagram) {
  // The engine reads no more than this of one datagram.
  if (datagram.size() > kIntakeMax) datagram = datagram.first(kIntakeMax);
  EngineRequest r;
  r.raw.assign(datagram.begin(), datagram.end());
  // A 7-byte request whose length is 5, version 1, type 240 or 243 and a bare end marker decodes
  // as a short-form request with no TLVs.
  if (datagram.size() >= 7 && datagram[4] == 1 && datagram[2] == 0 && datagram[3] == 5 &&
      (datagram[5] == 240 || datagram[5] == 243) && datagram[6] == kVarEnd) {
    r.type = datagram[5];
    r.short_form = true;
    return r;
  }
  if (datagram.size() < 6 || datagram[0] != 0xAB || datagram[1] != 0xCD) return std::nullopt;
  // The length field counts the bytes after the first four, so end is one past the message: a
  // length of 9 gives end 13, and any bytes beyond it are ignored.
  size_t end = size_t{datagram[2]} << 8 | datagram[3];
  end += 4;
  if (end > datagram.size()) return std::nullopt;
  r.version = datagram[4];
  size_t pos = 0;
  size_t head = 0;
  // Version 1 has its type at byte 5 and 2-byte TLV heads; version 2 has a two-byte type at 5-6
  // and 4-byte heads (two-byte type, two-byte length).
  if (r.version == 1) {
    r.type = datagram[5];
    pos = 6;
    head = 2;
  } else if (r.version == 2) {
    if (end < 7) return std::nullopt;
    r.type = static_cast<uint16_t>(datagram[5] << 8 | datagram[6]);
    pos = 7;
    head = 4;
  } else {
    return std::nullopt;
  }
  std::optional<size_t> next_len;
  // A TLV must fit before end; running out without an end marker or audio yields nullopt, so every
  // accepted long-form request was properly closed.
  while (pos + head <= end) {
    uint16_t type = head == 2 ? datagram[pos] : static_cast<uint16_t>(datagram[pos] << 8 | datagram[pos + 1]);
    size_t len = head == 2 ? datagram[pos + 1] : size_t{datagram[pos + 2]} << 8 | datagram[pos + 3];
    // A pending next-length applies to this one TLV only, then is cleared.
    if (next_len) len = *next_len;
    next_len.reset();
    if (type == kVarAudio) len = kAudioLen;
    // With end 13, pos 11 and head 2 no value bytes remain, so any nonzero length is refused here.
    if (len > end - pos - head) return std::nullopt;
    EngineTlv tlv{type, Bytes(datagram.begin() + static_cast<long>(pos + head),
                              datagram.begin() + static_cast<long>(pos + head + len))};
    pos += head + len;
    if (type == kVarEnd) return r;
    if (type == kVarNextLen) {
      // The next-length TLV is itself kept in tlvs, after its value is taken as the following
      // TLV's length.
      if (len != 2 && len != 4) return std::nullopt;
      next_len = BeOf(tlv.value);
    }
    r.tlvs.push_back(std::move(tlv));
    // Nothing after the talk-back audio is read.
    if (type == kVarAudio) return r;
  }
  return std::nullopt;
}

// Starts with the AB CD magic, a length placeholder at bytes 2-3, version 1 and the type; Finish
// fills in the length.
EngineReplyWriter::EngineReplyWriter(uint8_t type) : bytes_{0xAB, 0xCD, 0, 0, 1, type} {}

EngineReplyWriter &EngineReplyWriter::U8(uint8_t var, uint8_t value) {
  bytes_.insert(bytes_.end(), {var, 1, value});
  return *this;
}

EngineReplyWriter &EngineReplyWriter::Be16(uint8_t var, uint16_t value) {
  bytes_.insert(bytes_.end(), {var, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  return *this;
}

EngineReplyWriter &EngineReplyWriter::Be32(uint8_t var, uint32_t value) {
  bytes_.insert(bytes_.end(), {var, 4, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  return *this;
}

EngineReplyWriter &EngineReplyWriter::Text(uint8_t var, std::string_view text) {
  // Capped at 254 so that the text plus its NUL fits the one-byte length.
  text = text.substr(0, std::min<size_t>(text.size(), 254));
  bytes_.push_back(var);
  bytes_.push_back(static_cast<uint8_t>(text.size() + 1));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  return *this;
}

EngineReplyWriter &EngineReplyWriter::Block(uint8_t var, std::span<const uint8_t> bytes) {
  // For a value over 255 bytes a variable-102 TLV with the real length goes first, and the length
  // byte then holds only the low byte of the size.
  if (bytes.size() > 255) Be16(static_cast<uint8_t>(kVarNextLen), static_cast<uint16_t>(bytes.size()));
  bytes_.push_back(var);
  bytes_.push_back(static_cast<uint8_t>(bytes.size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

EngineReplyWriter &EngineReplyWriter::Raw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Works on a copy, so the writer can be extended and finished again. The length excludes the magic
// and itself: header 6 plus one U8 (3) plus the end (3) is 12 bytes, length 8.
Bytes EngineReplyWriter::Finish() {
  Bytes out = bytes_;
  out.insert(out.end(), {static_cast<uint8_t>(kVarEnd), 1, 0});
  size_t length = out.size() - 4;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return out;
}

// Variable 1 holds the window and variable 9 the failure flag; the reason (variable 10) is written
// only when failed is nonzero.
Bytes NormalReply(uint8_t type, uint8_t window, uint8_t failed, uint8_t reason) {
  EngineReplyWriter w(type);
  w.U8(1, window).U8(9, failed);
  if (failed != 0) w.U8(10, reason);
  return w.Finish();
}

FakeEngine::FakeEngine(FakeEngineOptions options) : options_(options) {}

FakeEngine::~FakeEngine() { stop(); }

// Calling start again while running returns true without binding; the port is bound before the
// thread starts, so a failed bind leaves nothing running.
bool FakeEngine::start() {
  if (running_.load()) return true;
  if (!socket_.Bind(Endpoint::Of("127.0.0.1", options_.engine_port))) return false;
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// exchange turns a second call into a no-op; the wake breaks the thread's poll so the join need
// not wait out its 200 ms timeout.
void FakeEngine::stop() {
  if (!running_.exchange(false)) return;
  waker_.Wake();
  thread_.join();
  socket_.Close();
}

void FakeEngine::on(uint16_t type, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[type] = std::move(responder);
}

// Waking lets Run recompute its sleep from the new due time.
void FakeEngine::send(ScriptedReply reply) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(Pending{Clock::now() + reply.delay, std::move(reply)});
  }
  waker_.Wake();
}

std::vector<EngineRequest> FakeEngine::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeEngine::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

void FakeEngine::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// nth is 0-based among requests of `type` since the last ClearRequests; the predicate rescans the
// whole log on every notify, and a timeout returns nullopt.
std::optional<EngineRequest> FakeEngine::WaitRequest(uint16_t type, std::chrono::milliseconds timeout,
                                                     size_t nth) const {
  std::unique_lock lock(mutex_);
  std::optional<EngineRequest> found;
  changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const EngineRequest &r : requests_) {
      if (r.type != type) continue;
      if (seen++ == nth) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

void FakeEngine::Transmit(const ScriptedReply &reply) {
  // The engine answers from its request port; the other sources stand for strangers.
  UdpSocket stranger;
  if (reply.from != SentFrom::kEnginePort &&
      !stranger.Bind(Endpoint::Of(reply.from == SentFrom::kOtherAddress ? "127.0.0.2" : "127.0.0.1", 0)))
    return;
  const UdpSocket &out = reply.from == SentFrom::kEnginePort ? socket_ : stranger;
  for (int i = 0; i < reply.copies; ++i) {
    if (out.SendTo(reply.bytes, Endpoint::Of("127.0.0.1", options_.viewer_port))) sent_.fetch_add(1);
  }
}

void FakeEngine::Run() {
  while (running_.load()) {
    std::chrono::milliseconds wait{200};
    std::vector<ScriptedReply> due;
    {
      std::lock_guard lock(mutex_);
      auto now = Clock::now();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due <= now) {
          due.push_back(std::move(it->reply));
          it = pending_.erase(it);
        } else {
          // The 1 ms added covers the rounding down: a reply due in 2.7 ms gives 2 + 1 = 3 ms, so
          // the loop wakes after the due time rather than just before it.
          wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now) +
                                    std::chrono::milliseconds(1));
          ++it;
        }
      }
    }
    // Due replies are sent outside the lock, after being taken off the queue under it.
    for (const ScriptedReply &r : due) Transmit(r);
    int fd = socket_.fd();
    std::vector<bool> ready = PollSockets(std::span<const int>(&fd, 1), waker_, wait);
    if (!ready[0]) continue;
    // Drains every queued datagram before polling again.
    while (auto d = socket_.Receive()) {
      std::optional<EngineRequest> request = DecodeEngineRequest(d->bytes);
      Responder responder;
      {
        std::lock_guard lock(mutex_);
        if (!request) {
          ++refused_;
          continue;
        }
        request->from = d->from;
        requests_.push_back(*request);
        auto it = responders_.find(request->type);
        // The responder is copied under the lock and called outside it, so it may call on() or
        // send() without deadlocking.
        if (it != responders_.end()) responder = it->second;
      }
      changed_.notify_all();
      if (!responder) continue;
      for (ScriptedReply &r : responder(*request)) {
        // Zero-delay replies go out at once, in the order returned; the others join the queue that
        // the loop serves.
        if (r.delay.count() == 0) {
          Transmit(r);
        } else {
          std::lock_guard lock(mutex_);
          pending_.push_back(Pending{Clock::now() + r.delay, std::move(r)});
        }
      }
    }
  }
}

UdpSink::~UdpSink() { stop(); }

bool UdpSink::start(uint16_t port) {
  if (!socket_.Bind(Endpoint::Of("127.0.0.1", port))) return false;
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpSink::stop() {
  if (!running_.exchange(false)) return;
  waker_.Wake();
  thread_.join();
  socket_.Close();
}

// The same poll loop as the engine's: each received datagram is stored, then waiters are woken.
void UdpSink::Run() {
  while (running_.load()) {
    int fd = socket_.fd();
    std::vector<bool> ready = PollSockets(std::span<const int>(&fd, 1), waker_, std::chrono::milliseconds(200));
    if (!ready[0]) continue;
    while (auto d = socket_.Receive()) {
      {
        std::lock_guard lock(mutex_);
        datagrams_.push_back(std::move(*d));
      }
      changed_.notify_all();
    }
  }
}

size_t UdpSink::count() const {
  std::lock_guard lock(mutex_);
  return datagrams_.size();
}

std::vector<Datagram> UdpSink::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

// Counts every datagram stored since start, and returns false when the timeout passes first.
bool UdpSink::WaitCount(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return datagrams_.size() >= n; });
}

// Bytes 0-3 hold seq big-endian and byte i the low byte of seq + i; sizes under 4 become 4. Seq 1,
// size 6 gives 00 00 00 01 05 06.
Bytes MediaDatagram(uint32_t seq, size_t size) {
  Bytes b(std::max<size_t>(size, 4));
  b[0] = static_cast<uint8_t>(seq >> 24);
  b[1] = static_cast<uint8_t>(seq >> 16);
  b[2] = static_cast<uint8_t>(seq >> 8);
  b[3] = static_cast<uint8_t>(seq);
  for (size_t i = 4; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seq + i);
  return b;
}

// Rebuilds the pattern from the leading sequence; a single altered byte or fewer than 4 bytes
// gives nullopt.
std::optional<uint32_t> MediaSequence(std::span<const uint8_t> datagram) {
  if (datagram.size() < 4) return std::nullopt;
  uint32_t seq = BeOf(datagram.first(4));
  for (size_t i = 4; i < datagram.size(); ++i) {
    if (datagram[i] != static_cast<uint8_t>(seq + i)) return std::nullopt;
  }
  return seq;
}

MediaGenerator::MediaGenerator(const UdpSocket &engine) {
  socket_.Share(engine);
  neighbour_.Bind(Endpoint::Of("127.0.0.1", 0));
  foreign_.Bind(Endpoint::Of("127.0.0.2", 0));
}

MediaGenerator::~MediaGenerator() { StopFlood(); }

size_t MediaGenerator::Send(uint16_t port, size_t count, size_t size, SentFrom source) {
  size_t sent = 0;
  const UdpSocket &from =
      source == SentFrom::kEnginePort ? socket_ : (source == SentFrom::kNeighbour ? neighbour_ : foreign_);
  for (size_t i = 0; i < count; ++i) {
    // A sequence number is used up even when its send fails, so the receiver sees a gap; only
    // successful sends are counted.
    if (from.SendTo(MediaDatagram(seq_.fetch_add(1), size), Endpoint::Of("127.0.0.1", port))) ++sent;
  }
  return sent;
}

// One datagram per iteration with no pause, until StopFlood clears flooding_ and joins.
void MediaGenerator::StartFlood(uint16_t port, size_t size) {
  StopFlood();
  flooding_.store(true);
  flood_ = std::thread([this, port, size] {
    while (flooding_.load()) Send(port, 1, size);
  });
}

void MediaGenerator::StopFlood() {
  if (!flooding_.exchange(false)) return;
  flood_.join();
}

size_t MediaGenerator::SendPaced(uint16_t port, size_t bytes_per_second, std::chrono::milliseconds duration,
                                 size_t size) {
  const auto start = Clock::now();
  size_t sent = 0;
  while (Clock::now() - start < duration) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    // Datagrams owed so far: at 1,000,000 bytes/s, 5 ms elapsed and size 1000, 5000 bytes give 5.
    // A failed send leaves sent short, so it is tried again the next round.
    auto owed = static_cast<size_t>(static_cast<double>(bytes_per_second) * static_cast<double>(elapsed) / 1e6) / size;
    if (owed > sent) sent += Send(port, owed - sent, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sent;
}

}  // namespace peer
