/*
 * Runs the fake NAT-PMP gateway. Start binds the gateway socket and the stranger socket, and a
 * worker thread then polls the gateway socket. Each datagram is recorded under the mutex and
 * answered as the script entry for its arrival index says. The mappings are shared with the test
 * thread through the same mutex, and WaitForRequests sleeps on changed_, which Run signals after
 * each record. Announce sends unsolicited announcements from the caller's thread, apart from Run,
 * and the destructor calls Stop so the thread is joined before the sockets are destroyed.
 */
#include "fake_natpmp.h"

#include <arpa/inet.h>

#include "peer_wire.h"

namespace peer {

FakeNatPmpGateway::FakeNatPmpGateway(NatPmpKnobs knobs) : knobs_(std::move(knobs)) {}

FakeNatPmpGateway::~FakeNatPmpGateway() { Stop(); }

bool FakeNatPmpGateway::Start() {
  // Both sockets must bind; if either fails, no thread starts and Start returns false.
  if (!sock_.Bind(knobs_.at) || !stranger_.Bind(knobs_.stranger)) return false;
  // Set before the thread starts, so Run's loop does not see false and exit at once.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeNatPmpGateway::Stop() {
  // The exchange makes Stop return at once when it was already called or Start never succeeded;
  // Wake breaks the poll so the thread need not wait out its 200 ms timeout.
  if (!running_.exchange(false)) return;
  waker_.Wake();
  if (thread_.joinable()) thread_.join();
}

std::vector<FakeNatPmpGateway::Request> FakeNatPmpGateway::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool FakeNatPmpGateway::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock first, so requests that came before the call count; it
  // returns false on timeout.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::map<uint16_t, uint16_t> FakeNatPmpGateway::mappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_;
}

bool FakeNatPmpGateway::Announce(uint32_t external_ip, bool from_stranger, size_t length, uint8_t opcode) {
  // Bytes 2-3 (result code) stay zero. Resizing to `length` cuts or zero-pads, e.g. 11 drops the
  // last address byte and 16 appends four zeros.
  Bytes a(12, 0);
  a[1] = opcode;
  PutBe32(a, 4, static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count()));
  PutIp(a, 8, external_ip);
  a.resize(length);
  return (from_stranger ? stranger_ : sock_).SendTo(a, Endpoint::Of("127.0.0.1", 5350));
}

void FakeNatPmpGateway::Run() {
  const int fds[1] = {sock_.fd()};
  while (running_) {
    if (!PollSockets(fds, waker_, std::chrono::milliseconds(200))[0]) continue;
    // Drains every queued datagram before polling again.
    while (auto d = sock_.Receive()) {
      int index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index is taken before the push, so the first request is 0. Every datagram gets a
        // number, including those ignored below, so script keys count those too.
        index = static_cast<int>(requests_.size());
        requests_.push_back(Request{d->bytes, d->from, Clock::now()});
      }
      changed_.notify_all();
      const Bytes &q = d->bytes;
      // Too-short or non-version-0 requests are recorded but never answered, whatever the script
      // says.
      if (q.size() < 2 || q[0] != 0) continue;
      const auto it = knobs_.script.find(index);
      const NatPmpReply how = it == knobs_.script.end() ? NatPmpReply::kAnswer : it->second;
      // A silent request also leaves the mappings untouched, since it returns before the map step.
      if (how == NatPmpReply::kSilent) continue;
      const uint32_t secs = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count());
      Bytes a;
      if (q[1] == 0) {
        a.assign(12, 0);
        a[1] = 0x80;
        PutBe32(a, 4, secs);
        PutIp(a, 8, knobs_.external_ip);
      } else if (q[1] == 1 && q.size() >= 12) {
        const uint16_t internal = GetBe16(q, 4);
        const uint32_t lifetime = GetBe32(q, 8);
        uint16_t external = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Deletion applies for every non-silent script entry. A mapping is created only for
          // kAnswer and kFromStranger, so kBadResult, kShort and kVersion1 answer with external
          // port 0. Example: port_offset 1000 maps internal 5000 to 6000, while internal 65000
          // wraps to 464.
          if (lifetime == 0) {
            if (internal == 0)
              mappings_.clear();
            else
              mappings_.erase(internal);
          } else if (how == NatPmpReply::kAnswer || how == NatPmpReply::kFromStranger) {
            external = static_cast<uint16_t>(internal + knobs_.port_offset);
            mappings_[internal] = external;
          }
        }
        a.assign(16, 0);
        a[1] = 0x81;
        PutBe32(a, 4, secs);
        PutBe16(a, 8, internal);
        PutBe16(a, 10, external);
        // The requested lifetime is echoed unchanged.
        PutBe32(a, 12, lifetime);
      } else {
        continue;
      }
      // Distortions are applied to the finished answer: byte 3 (result) set to 2, the last byte
      // dropped (11 or 15 bytes left), or the version byte set to 1.
      switch (how) {
        case NatPmpReply::kBadResult:
          a[3] = 2;  // not authorized
          break;
        case NatPmpReply::kShort:
          a.resize(a.size() - 1);
          break;
        case NatPmpReply::kVersion1:
          a[0] = 1;
          break;
        default:
          break;
      }
      (how == NatPmpReply::kFromStranger ? stranger_ : sock_).SendTo(a, d->from);
    }
  }
}

}  // namespace peer
