/*
 * Runs the fake push server. start binds the knobs' address and port, and a worker thread polls
 * that socket and passes each datagram to Impl::Handle. Handle logs the datagram and answers it as
 * knobs.answer says. The knobs, both sockets and all Handle work are under Impl::mutex, so a
 * set_knobs from a test takes effect from the next batch.
 */
#include "fake_push.h"

#include <array>
#include <mutex>

#include "peer_wire.h"

namespace peer {

struct FakePushServer::Impl {
  mutable std::mutex mutex;
  PushKnobs knobs;
  UdpSocket socket;
  UdpSocket spoof;
  Waker waker;

  // Every datagram is logged, even one that fails to unscramble (r.plain stays empty). An answer
  // needs 9 plain bytes, since PushAnswerTo copies up to byte 8.
  void Handle(const Datagram &d, ReceivedLog &log) {
    Received r{socket.Local(), d.from, d.bytes, {}, Clock::now()};
    auto plain = Unscrambled(d.bytes);
    if (plain) r.plain = *plain;
    log.Add(r);
    if (!plain || plain->size() < 9 || knobs.answer == PushAnswer::kSilent) return;
    const Bytes answer = Scrambled(PushAnswerTo(*plain));
    if (knobs.answer == PushAnswer::kFromSpoof) {
      // The spoof socket is opened on first use, at the push port if it can bind there, otherwise
      // on any port, and stays open until stop.
      if (!spoof.IsOpen() && !spoof.Bind({knobs.spoof_ip, knobs.port})) spoof.Bind({knobs.spoof_ip, 0});
      spoof.SendTo(answer, d.from);
      return;
    }
    socket.SendTo(answer, d.from);
    if (knobs.answer == PushAnswer::kDuplicate) socket.SendTo(answer, d.from);
  }
};

// Byte 2-3 (sequence, opcode) and 6-8 (camera ID) come from the registration when it is long
// enough, else stay zero; bytes 9-15 are always zero.
Bytes PushAnswerTo(std::span<const uint8_t> plain) {
  Bytes a(16, 0);
  a[0] = 0x3D;
  a[1] = 16;
  a[2] = plain.size() > 2 ? plain[2] : 0;
  a[3] = plain.size() > 3 ? plain[3] : 0;
  a[4] = 1;
  a[5] = kSenderPush;
  for (size_t i = 6; i < 9 && i < plain.size(); ++i) a[i] = plain[i];
  return a;
}

FakePushServer::FakePushServer(PushKnobs knobs) : impl_(std::make_unique<Impl>()) { impl_->knobs = knobs; }

FakePushServer::~FakePushServer() { stop(); }

PushKnobs FakePushServer::knobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs;
}

void FakePushServer::set_knobs(PushKnobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = knobs;
}

bool FakePushServer::start() {
  // A running server returns true without rebinding.
  if (running_) return true;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->socket.Bind({impl_->knobs.ip, impl_->knobs.port})) return false;
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakePushServer::stop() {
  // Sockets are closed only after the join, so Run never polls a closed fd; a later start binds
  // again.
  if (!running_.exchange(false)) return;
  impl_->waker.Wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(impl_->mutex);
  impl_->socket.Close();
  impl_->spoof.Close();
}

void FakePushServer::Run() {
  while (running_) {
    std::array<int, 1> fds{impl_->socket.fd()};
    const std::vector<bool> ready = PollSockets(fds, impl_->waker, std::chrono::milliseconds(50));
    // Skips receiving after stop woke the poll.
    if (!running_) break;
    std::lock_guard lock(impl_->mutex);
    // At most 64 datagrams per pass, all under the mutex, so set_knobs waits for the batch to end.
    for (int n = 0; n < 64 && ready[0]; ++n) {
      auto d = impl_->socket.Receive();
      if (!d) break;
      impl_->Handle(*d, log_);
    }
  }
}

}  // namespace peer
