// A fake camera for the engine's one-shot jobs: it listens on the camera port (127.0.0.2:11110 by
// default), checks the admin account of every settings, upgrade and Wi-Fi request (bytes 13-32 and
// 33-52) and answers by a table of knobs, from the address and port the request reached. It
// records every datagram it received.
//
//   engine request            camera answer (refusal)
//   16 video read        ---> 17 (112 bytes, the video record) / 18
//   13 video write       ---> 14 / 15
//   22 night-mode read   ---> 23 (73 bytes)
//   24 night-mode write  ---> 25 / 15
//   42 mobile read       ---> 43 (82 bytes) / 44
//   39 mobile write      ---> 40 / 41
//   63 any read          ---> [67 acknowledgement] then 64 (the list) / 65
//   60 any write         ---> [66 acknowledgement] then 61 / 62 / 68 (failure number at 63);
//                             the engine then owes the result back with byte 3 = 69, byte 5 = 0x88
//   26 / 30 upgrade      ---> 27 (164 bytes, status at 159)
//   28 progress query    ---> 29 (status at 63, percentage at 64), one scripted answer per query
//   45 / 47 Wi-Fi        ---> 46 (198 bytes) / 48 (result at 63) / 49
// A wrong admin account is answered with the refusal (16 and 42 included), or not at all for
// requests that have none.
// With `keep_writes` the camera keeps what it is told, so a write then a read round-trips: a video
// write (13) updates the written fields of the video record, a night-mode write (24) the night-mode
// record, and an any-settings write (60) the value of every camera code its list names (kept by
// code, answered back in the 61). An any-settings read (63) then answers each code it asks for with
// the kept value, or with the request's own TLV for a code never written.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_net.h"
#include "peer_wire.h"

namespace peer {

// What a job request gets.
enum class JobAnswer : uint8_t {
  kAnswer,      // the normal answer
  kRefuse,      // the refusal (18, 15, 44, 41, 65, 62, 49)
  kSilent,      // nothing at all
  kAckOnly,     // any settings: the acknowledgement and then nothing
  kAckAnswer,   // any settings: the acknowledgement, then the answer
  kOperationFail,  // any-settings write: 68 with failure_number
  kShort,       // the answer cut to 40 bytes (scrambled over what is left)
};

struct SettingsCameraKnobs {
  Endpoint at = Endpoint::Of("127.0.0.2", 11110);
  std::string admin_user = "admin";
  std::string admin_password = "adminpw";
  // By request opcode; anything missing is answered normally.
  std::map<uint8_t, JobAnswer> answers;
  uint8_t failure_number = 9;  // of a 68
  // Bytes 63.. of the answers that carry a record (17, 23, 43, 46): copied from here.
  Bytes video_record;
  Bytes ir_record;
  Bytes mobile_record;
  // The camera TLV list of 64 / 61 / 68.
  Bytes any_list{0x00, 0x10, 0x00, 0x01, 0x07};
  // Upgrade: the status of 27, then one (status, percentage) per progress query.
  uint8_t upgrade_accept = 0;
  std::vector<std::pair<uint8_t, uint8_t>> progress;
  uint8_t wifi_result = 17;
  // The settings store (see above); `store` holds the camera codes' values to start from.
  bool keep_writes = false;
  // Video, night-mode and mobile reads (16, 22, 42), and an any-settings read (63) of the
  // temperature record (code 88) alone, with an empty admin account are answered as with the
  // right one: the viewer asks for them without an account.
  bool answer_bare_reads = false;
  std::map<uint16_t, Bytes> store;
};

// The FTP fields of an upgrade request (26) as the camera reads them: each text up to its first
// zero byte within its room (server 30 bytes at 63, user and password 18 at 93 and 111, firmware
// name 30 at 129). Nothing for a datagram of another opcode or too short to hold them.
struct UpgradeFtpFields {
  std::string server, user, password, firmware;
};
std::optional<UpgradeFtpFields> UpgradeFtpOf(const Bytes &plain);

class SettingsCamera {
 public:
  explicit SettingsCamera(SettingsCameraKnobs knobs = {});
  ~SettingsCamera();
  SettingsCamera(const SettingsCamera &) = delete;
  SettingsCamera &operator=(const SettingsCamera &) = delete;

  bool start();
  void stop();
  void set_knobs(SettingsCameraKnobs knobs);

  // Takes a datagram that reached another socket of the same camera (the play camera's query
  // socket, when one camera answers both the play road and the jobs): logged and answered as if
  // it had reached this one, the answers sent through `send`.
  void Take(const Datagram &d, Endpoint at, const std::function<void(std::span<const uint8_t>, Endpoint)> &send);

  // Every datagram that arrived, `plain` unscrambled (empty when its checksum failed).
  const ReceivedLog &log() const { return log_; }
  // The plain datagrams received with opcode `op`.
  std::vector<Bytes> ReceivedWithOp(uint8_t op) const;
  // The last any-settings result the camera sent (plain), to compare with the engine's 69.
  Bytes last_result() const;
  // The kept camera codes' values and records, as they stand now.
  std::map<uint16_t, Bytes> stored() const;
  Bytes video_record() const;
  Bytes ir_record() const;

 private:
  struct Impl;
  void Run();

  std::unique_ptr<Impl> impl_;
  ReceivedLog log_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace peer
