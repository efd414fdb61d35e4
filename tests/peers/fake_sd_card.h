// A camera's SD card and RS-485 head for the fake camera (its CameraExtension): answers the
// playback commands on the media channel (168 to 160, 161, 164, 165 and 172, 144 to 143), streams
// the recordings list and recorded files as robust media with a file ID per transfer and the
// file-end flag on the last datagram, and answers the RS-485 requests (91 to 90, 95 to 94, 97 to
// 96); it can also ask for its RS-485 settings on its own (152).
//
//   media channel, behind 99 99 99 99 (camera datagram scrambled):
//   engine                                   camera
//   160/164 "all_file_names" at 16, 50 = 1 -> 168 (result at 52), then the list as robust frames
//   160/164 "<day>/<time>.crf"             -> 168, then the file's transport stream as robust frames
//   161/165, 172 (x3)                      -> 168 with each command's sequence (the stream stops;
//                                             the next one starts a new robust stream)
//   ACK (flag 0x80) up to an offset        -> what lies before it is let be; when the ACKs stop
//                                             advancing with datagrams still unacknowledged, those
//                                             go again (a lost tail shows the engine no gap)
//   NACK [ack, nack)                       -> the datagrams of that range go again
//   143 recording number at 16-19          -> 144 (result at 52); a deleted recording leaves the list
//   90 (1,028 bytes), 94 (76), 96 (228)    -> 91 (994), 95 (76: code 17, result 18), 97 (76: result 17)
//
//   robust datagram: 21 43 65 87 | offset | 0 | 0 | 0 | frame no | 0 | 0 | file id | 0 0 0 | flags |
//                    0xFC | payload length | payload (at most 1,128 bytes, whole 188-byte packets)
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_camera.h"

namespace peer {

struct SdCardKnobs {
  // The recordings list, a multiple of 188 bytes: start times as 32-bit numbers, least
  // significant byte first as cameras send them (zeros are filler).
  Bytes list;
  size_t list_block = 1880;      // bytes per list frame (each reaches the viewer as one block)
  std::map<std::string, Bytes> files;  // recorded files by the name the engine asks for
  uint8_t list_result = 0;
  uint8_t play_result = 0;
  uint8_t delete_result = 0;
  // Robust datagrams go out `burst` at a time, `send_gap` apart.
  std::chrono::microseconds send_gap{200};
  int burst = 8;
  // With datagrams sent and not acknowledged, and no ACK progress for this long, they all go again,
  // as a camera resends what stays unacknowledged: a lost tail reveals no gap to the engine, so no
  // NACK would ever ask for it.
  std::chrono::milliseconds ack_timeout{1500};
  // Datagrams of a recorded file whose first send the network loses, counted from 0 within the
  // file's transfer (negative: from its end, -1 the last). Resends of them go through.
  std::set<int> file_losses;
  // RS-485: the settings report's fields (positions with the marker; see the engine's form).
  uint8_t rs485_enabled = 1;
  uint8_t motor_controllable = 1;
  std::vector<std::string> presets{"door", "gate"};
  std::array<std::vector<uint8_t>, 4> patrol_sequences{};
  uint8_t rs485_result = 0;  // byte 18 of every 95
  uint8_t patrol_result = 0;  // byte 17 of every 97
};

// What the card was asked, in order.
struct SdCardCommand {
  uint8_t op = 0;
  uint8_t seq = 0;
  Bytes inner;  // the unscrambled camera datagram (marker removed)
};

class FakeSdCard : public CameraExtension {
 public:
  explicit FakeSdCard(SdCardKnobs knobs = {});

  void OnPlayConfirmed(uint8_t op, Endpoint engine, const std::array<uint8_t, 4> &osr) override;
  bool OnMediaControl(const Bytes &inner, Endpoint from, const Send &send) override;
  void OnRobustAck(const Bytes &datagram, Endpoint from) override;
  std::chrono::microseconds Service(Clock::time_point now, const Io &io) override;

  SdCardKnobs knobs() const;
  // Takes effect for the next command (a transfer already running goes on).
  void set_knobs(SdCardKnobs knobs);

  std::vector<SdCardCommand> commands() const;
  // Whether every datagram of the current transfer has gone out.
  bool transfer_sent() const;
  // First sends the file_losses knob swallowed, over the card's life.
  size_t lost_sends() const;
  // Sends RS-485_SETTINGS_WANTED (152) on the last confirmed channel; false when there is none.
  // Takes effect on the camera's next pass (it holds the camera's lock to send).
  void AskForSettings();
  // The settings report as the card builds it (994 bytes, plain, marker included).
  Bytes Report(uint8_t seq, const std::array<uint8_t, 4> &osr) const;
  // The presets the card holds now (12 adds, 13 deletes).
  std::vector<std::string> presets() const;

 private:
  struct Transfer {
    std::vector<Bytes> datagrams;
    size_t originals = 0;  // the transfer's own datagrams; resends queue after them
    size_t next = 0;
    std::set<size_t> lost;  // originals whose first send vanishes
  };
  void StartTransfer(const Bytes &data, bool ts);
  // Queues again every original datagram already sent that the engine has not acknowledged.
  void ResendUnacknowledged();
  // Whether the engine has not yet acknowledged all of robust datagram `d`.
  bool Unacknowledged(const Bytes &d) const;
  void Answer(const Send &send, Endpoint to, Bytes inner);

  mutable std::mutex mutex_;
  SdCardKnobs knobs_;
  std::vector<SdCardCommand> commands_;
  Endpoint engine_;
  std::array<uint8_t, 4> osr_{};
  std::array<uint8_t, 3> cam_id_{};
  bool have_channel_ = false;
  uint32_t offset_ = 0xFFFF0000u;
  uint32_t acked_ = 0xFFFF0000u;  // the engine's latest ACK: every byte before it arrived
  Clock::time_point last_progress_{};  // when the ACKs last advanced (or a transfer began)
  uint16_t frame_no_ = 1;
  uint8_t file_id_ = 0;
  Transfer transfer_;
  std::map<uint32_t, size_t> by_offset_;  // datagram index by offset, for NACKs
  Clock::time_point next_send_{};
  bool ask_settings_ = false;
  uint8_t own_seq_ = 0x40;
  size_t lost_sends_ = 0;
};

}  // namespace peer
