#include "settings_camera.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace peer {
namespace {

constexpr size_t kAdminUser = 13;
constexpr size_t kAdminPassword = 33;
constexpr size_t kAdminLen = 20;
constexpr size_t kRecordAt = 63;
constexpr size_t kListLenAt = 64;
constexpr size_t kListAt = 68;
constexpr size_t kUpgradeStatusAt = 159;
constexpr uint16_t kTemperatureRecordsCode = 88;

// The byte ranges of a video write (13) that the video read answer (17) gives back at the same
// place: frame rate, bandwidth, size, microphone, auto mode, option bits; image bits and motion;
// preference. What only the camera knows (model, code texts) is left alone.
constexpr std::pair<size_t, size_t> kVideoWritten[] = {{63, 75}, {100, 104}, {108, 109}};
// Of a night-mode write (24): mode, start and stop times, manual state; the lamp count.
constexpr std::pair<size_t, size_t> kIrWritten[] = {{63, 69}, {70, 71}};
constexpr uint8_t kIrLampSettable = 0x80;

// The camera TLVs of a list (u16 code, u16 length, both big-endian, then the value); a TLV that
// runs past the end ends the walk.
std::vector<std::pair<uint16_t, Bytes>> CameraTlvs(const Bytes &list) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  size_t at = 0;
  while (at + 4 <= list.size()) {
    const uint16_t code = GetBe16(list, at);
    const size_t len = GetBe16(list, at + 2);
    if (at + 4 + len > list.size()) break;
    out.emplace_back(code, Bytes(list.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 list.begin() + static_cast<std::ptrdiff_t>(at + 4 + len)));
    at += 4 + len;
  }
  return out;
}

void AppendTlv(Bytes &list, uint16_t code, const Bytes &value) {
  const size_t at = list.size();
  list.resize(at + 4);
  PutBe16(list, at, code);
  PutBe16(list, at + 2, static_cast<uint16_t>(value.size()));
  list.insert(list.end(), value.begin(), value.end());
}

// Copies the given byte ranges of a write into a record that starts at byte 63.
void KeepRanges(const Bytes &req, Bytes &record, std::span<const std::pair<size_t, size_t>> ranges) {
  for (const auto &[from, to] : ranges) {
    if (req.size() < to) continue;
    if (record.size() < to - kRecordAt) record.resize(to - kRecordAt, 0);
    std::copy(req.begin() + static_cast<std::ptrdiff_t>(from), req.begin() + static_cast<std::ptrdiff_t>(to),
              record.begin() + static_cast<std::ptrdiff_t>(from - kRecordAt));
  }
}

std::string TextAt(const Bytes &p, size_t at, size_t room) {
  if (p.size() < at + room) return {};
  const auto *b = reinterpret_cast<const char *>(p.data() + at);
  return std::string(b, strnlen(b, room));
}

// Answer opcode and length for a request, and the refusal's.
struct JobForm {
  uint8_t request;
  uint8_t answer;
  size_t length;
  uint8_t refusal;
};
constexpr JobForm kForms[] = {
    {16, 17, 112, 18}, {13, 14, 32, 15}, {22, 23, 73, 0},  {24, 25, 32, 15}, {42, 43, 82, 44},
    {39, 40, 32, 41},  {26, 27, 164, 0}, {30, 27, 164, 0}, {28, 29, 72, 0},  {45, 46, 198, 0},
    {47, 48, 72, 49},
};

}  // namespace

struct SettingsCamera::Impl {
  mutable std::mutex mutex;
  SettingsCameraKnobs knobs;
  UdpSocket socket;
  Waker waker;
  size_t progress_next = 0;
  Bytes last_result;
  uint8_t key = 0x5A;

  Bytes Answer(const Bytes &req, uint8_t op, size_t length) {
    Bytes a(length, 0);
    a[0] = key;
    key = static_cast<uint8_t>(key * 5 + 1);
    a[1] = static_cast<uint8_t>(length);
    a[2] = req[2];
    a[3] = op;
    a[4] = 1;
    a[5] = kSenderCamera;
    std::copy_n(req.begin() + 6, 7, a.begin() + 6);  // camera ID and OSR ID as asked
    return a;
  }

  // Set while a datagram taken from another socket is answered.
  const std::function<void(std::span<const uint8_t>, Endpoint)> *sender = nullptr;

  void Send(Bytes plain, Endpoint to, bool shorten = false) {
    if (shorten && plain.size() > 40) plain.resize(40);
    const Bytes wire = Scrambled(std::move(plain));
    if (sender != nullptr)
      (*sender)(wire, to);
    else
      socket.SendTo(wire, to);
  }

  void PutRecord(Bytes &a, const Bytes &record) {
    for (size_t i = 0; i < record.size() && kRecordAt + i + 2 < a.size(); ++i) a[kRecordAt + i] = record[i];
  }

  // The request's camera list (length at 64, list from 68), empty when it does not fit.
  static Bytes RequestList(const Bytes &req) {
    if (req.size() < kListAt) return {};
    const size_t len = GetBe32(req, kListLenAt);
    if (len > req.size() - kListAt) return {};
    return Bytes(req.begin() + kListAt, req.begin() + static_cast<std::ptrdiff_t>(kListAt + len));
  }

  // With the store: a write keeps every code it names and is answered with its own list; a read
  // is answered code by code from the store.
  Bytes StoreList(const Bytes &req, bool write) {
    const Bytes asked = RequestList(req);
    if (write) {
      for (auto &[code, value] : CameraTlvs(asked)) knobs.store[code] = value;
      return asked;
    }
    const auto tlvs = CameraTlvs(asked);
    // A list that names no whole TLV (the supported-types query's 00 02 00 02) is answered with
    // `any_list` as without the store.
    if (tlvs.empty()) return knobs.any_list;
    Bytes out;
    for (auto &[code, value] : tlvs) {
      auto kept = knobs.store.find(code);
      AppendTlv(out, code, kept != knobs.store.end() ? kept->second : value);
    }
    return out;
  }

  // The temperature history is read without an account: a read list naming code 88 alone.
  static bool AsksOnlyTemperature(const Bytes &req) {
    const auto tlvs = CameraTlvs(RequestList(req));
    return tlvs.size() == 1 && tlvs[0].first == kTemperatureRecordsCode;
  }

  Bytes AnyResult(const Bytes &req, uint8_t op, bool with_list) {
    Bytes list = knobs.any_list;
    // A failed write keeps nothing.
    if (with_list && knobs.keep_writes) list = op == 68 ? RequestList(req) : StoreList(req, op == 61);
    Bytes a = Answer(req, op, kListAt + (with_list ? list.size() : 0) + 4);
    if (with_list) {
      PutBe32(a, kListLenAt, static_cast<uint32_t>(list.size()));
      std::copy(list.begin(), list.end(), a.begin() + kListAt);
    }
    if (op == 68) a[kRecordAt] = knobs.failure_number;
    return a;
  }

  void OnAny(const Bytes &p, Endpoint from, bool admin_ok) {
    const bool write = p[3] == 60;
    JobAnswer how = knobs.answers.count(p[3]) ? knobs.answers.at(p[3]) : JobAnswer::kAnswer;
    if (how == JobAnswer::kSilent) return;
    if (!admin_ok || how == JobAnswer::kRefuse) {
      Bytes r = AnyResult(p, write ? 62 : 65, false);
      if (write) last_result = r;
      Send(std::move(r), from);
      return;
    }
    if (how == JobAnswer::kAckOnly || how == JobAnswer::kAckAnswer) {
      Send(Answer(p, write ? 66 : 67, 32), from);
      if (how == JobAnswer::kAckOnly) return;
    }
    uint8_t op = write ? 61 : 64;
    if (write && how == JobAnswer::kOperationFail) op = 68;
    Bytes r = AnyResult(p, op, true);
    if (write) last_result = r;
    Send(std::move(r), from, how == JobAnswer::kShort);
  }

  void Handle(const Bytes &p, Endpoint from) {
    if (p.size() < 13) return;
    const uint8_t op = p[3];
    if (op == 69) return;  // the engine's return of a write result: only logged
    const std::string user = TextAt(p, kAdminUser, kAdminLen), password = TextAt(p, kAdminPassword, kAdminLen);
    const bool bare_read = knobs.answer_bare_reads && user.empty() && password.empty() &&
                           (op == 16 || op == 22 || op == 42 || (op == 63 && AsksOnlyTemperature(p)));
    const bool admin_ok = bare_read || (user == knobs.admin_user && password == knobs.admin_password);
    if (op == 60 || op == 63) {
      OnAny(p, from, admin_ok);
      return;
    }
    const JobForm *form = nullptr;
    for (const JobForm &f : kForms)
      if (f.request == op) form = &f;
    if (form == nullptr) return;
    JobAnswer how = knobs.answers.count(op) ? knobs.answers.at(op) : JobAnswer::kAnswer;
    if (how == JobAnswer::kSilent) return;
    if (op != 28 && (!admin_ok || how == JobAnswer::kRefuse)) {
      if (form->refusal != 0) Send(Answer(p, form->refusal, 32), from);
      return;
    }
    if (knobs.keep_writes && op == 13) KeepRanges(p, knobs.video_record, kVideoWritten);
    if (knobs.keep_writes && op == 24) {
      Bytes before = knobs.ir_record;
      KeepRanges(p, knobs.ir_record, kIrWritten);
      // A lamp count the camera does not let be set is sent as 0: the camera keeps its own.
      if (p.size() > 70 && (p[70] & kIrLampSettable) == 0 && before.size() > 7) knobs.ir_record[7] = before[7];
    }
    Bytes a = Answer(p, form->answer, form->length);
    switch (op) {
      case 16:
        PutRecord(a, knobs.video_record);
        break;
      case 22:
        PutRecord(a, knobs.ir_record);
        break;
      case 42:
        PutRecord(a, knobs.mobile_record);
        break;
      case 26:
      case 30:
        a[kUpgradeStatusAt] = knobs.upgrade_accept;
        break;
      case 28:
        if (progress_next >= knobs.progress.size()) return;  // the script is over: silence
        a[kRecordAt] = knobs.progress[progress_next].first;
        a[kRecordAt + 1] = knobs.progress[progress_next].second;
        ++progress_next;
        break;
      case 47:
        a[kRecordAt] = knobs.wifi_result;
        break;
      default:
        break;
    }
    Send(std::move(a), from, how == JobAnswer::kShort);
  }
};

std::optional<UpgradeFtpFields> UpgradeFtpOf(const Bytes &plain) {
  if (plain.size() < kUpgradeStatusAt || plain[3] != 26) return std::nullopt;
  return UpgradeFtpFields{TextAt(plain, 63, 30), TextAt(plain, 93, 18), TextAt(plain, 111, 18), TextAt(plain, 129, 30)};
}

SettingsCamera::SettingsCamera(SettingsCameraKnobs knobs) : impl_(std::make_unique<Impl>()) {
  impl_->knobs = std::move(knobs);
}

SettingsCamera::~SettingsCamera() { stop(); }

void SettingsCamera::set_knobs(SettingsCameraKnobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = std::move(knobs);
  impl_->progress_next = 0;
}

bool SettingsCamera::start() {
  if (running_) return true;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->socket.Bind(impl_->knobs.at)) return false;
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SettingsCamera::stop() {
  if (!running_.exchange(false)) return;
  impl_->waker.Wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(impl_->mutex);
  impl_->socket.Close();
}

std::vector<Bytes> SettingsCamera::ReceivedWithOp(uint8_t op) const {
  std::vector<Bytes> out;
  for (const peer::Received &r : log_.Snapshot())
    if (r.plain.size() > 3 && r.plain[3] == op) out.push_back(r.plain);
  return out;
}

Bytes SettingsCamera::last_result() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_result;
}

std::map<uint16_t, Bytes> SettingsCamera::stored() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs.store;
}

Bytes SettingsCamera::video_record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs.video_record;
}

Bytes SettingsCamera::ir_record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs.ir_record;
}

void SettingsCamera::Take(const Datagram &d, Endpoint at,
                          const std::function<void(std::span<const uint8_t>, Endpoint)> &send) {
  std::lock_guard lock(impl_->mutex);
  Received r{at, d.from, d.bytes, {}, Clock::now()};
  auto plain = Unscrambled(d.bytes);
  if (plain) r.plain = *plain;
  log_.Add(r);
  if (!plain) return;
  impl_->sender = &send;
  impl_->Handle(*plain, d.from);
  impl_->sender = nullptr;
}

void SettingsCamera::Run() {
  while (running_) {
    const int fds[1] = {impl_->socket.fd()};
    const std::vector<bool> ready = PollSockets(fds, impl_->waker, std::chrono::milliseconds(50));
    if (!running_) break;
    if (!ready[0]) continue;
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < 64; ++i) {
      auto d = impl_->socket.Receive();
      if (!d) break;
      Received r{impl_->socket.Local(), d->from, d->bytes, {}, Clock::now()};
      auto plain = Unscrambled(d->bytes);
      if (plain) r.plain = *plain;
      log_.Add(r);
      if (plain) impl_->Handle(*plain, d->from);
    }
  }
}

}  // namespace peer
