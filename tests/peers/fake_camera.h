// A fake network camera for the engine's play road. It listens on a query socket (model query and
// port information, 127.0.0.2:11110 by default) and a media socket (127.0.0.2:20000), answers the
// engine's camera datagrams by a table of knobs, keeps one exchange per engine address and OSR ID
// (probe, use, login challenge and digest, play or control), streams a transport stream to the
// engine's media socket once a play is confirmed, plain in 1,316-byte datagrams or robust, and
// records every datagram it received.
//
//   engine                      camera (query socket)         camera (media socket)
//   16 model query  ----------> 17 (model at byte 99) / 18
//   4 port info     ----------> 5 (addresses, NAT type, version at 38) / 21
//   100 TRY x2      ----------------------------------------> 100 (version at 4, challenge 13-28)
//   full handshake: 101 USE -> 102/103, 104 LOGIN -> 105 (challenge), 106 digest -> 107/108,
//                   109 CONTROL -> 102 (13 = motor permission, 14 speed), 110 PLAY -> 102 (time 13-18)
//   fast connect:   110/113 PLAY with the digest at 13-28 -> 102 (time 13-18, motor 19/20, 0x99 at 29
//                   for robust media) or 108; then control messages behind 99 99 99 99 on media
//   keep-alive 124 -> 125 (optionally a temperature at 20-29); 120-137 -> 126 / 129 / 136 / 138;
//   talk-back 176 / 177 on media -> 178 / 179; the talk-back audio itself (808 bytes behind
//   21 43 65 97, a counter, then 800 bytes of G.711 mu-law) is counted and listened to
//   pan/tilt head: 134 moves it (direction at 21); 135 patrol command (stay 20, command 21, point
//   22): 1 keeps the head's place as preset 22 and answers it at 24-25, 7 goes to a preset, 4 keeps
//   the ticked points and the stay time; 137 -> 138 (stay 20, points 21, speed 22, presets 23-32)
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "live_stream.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "robust_sender.h"

namespace peer {

enum class KeepAliveAnswer : uint8_t { kAnswer, kSilent, kWrongSequence };

// What the camera reports as its public address in its port information and registration.
enum class WanForm : uint8_t {
  kZero,       // 0.0.0.0:0
  kSameAsLan,  // its LAN address and media port (a camera with a public address)
  kGiven,      // CameraKnobs::wan
};

// A camera paces its robust sends, so a burst never overflows the engine's socket buffer.
inline RobustKnobs PacedRobustKnobs() {
  RobustKnobs k;
  k.send_gap = std::chrono::microseconds(500);
  return k;
}

// Work a camera does beyond the play road (SD card, RS-485), supplied by other peer files. It is
// told of a confirmed play or play-storage request (115), sees every control message over media
// that the camera's own table does not answer and the robust acknowledgements while the camera
// streams nothing of its own, and sends on the camera's media socket. Every call holds the
// camera's lock.
class CameraExtension {
 public:
  using Send = std::function<void(std::span<const uint8_t> datagram, Endpoint to)>;
  // What an extension may do on the camera's media socket: send, and send the camera's own probe
  // (TRY_OP with its function version and challenge, as its probe answers carry them) to an
  // engine's address for the engine's OSR ID; the camera then takes that engine's next requests as
  // if the engine's own probe had come first.
  struct Io {
    Send media;
    std::function<void(Endpoint to, const std::array<uint8_t, 4> &osr)> probe;
  };
  virtual ~CameraExtension() = default;
  // A play (110, 113) or play-storage request (115) confirmed on the exchange of `engine` and `osr`.
  virtual void OnPlayConfirmed(uint8_t op, Endpoint engine, const std::array<uint8_t, 4> &osr) {
    (void)op, (void)engine, (void)osr;
  }
  // A control message over media (its unscrambled camera datagram); true when it was taken.
  virtual bool OnMediaControl(const Bytes &inner, Endpoint from, const Send &send) {
    (void)inner, (void)from, (void)send;
    return false;
  }
  virtual void OnRobustAck(const Bytes &datagram, Endpoint from) { (void)datagram, (void)from; }
  // A datagram from a rendezvous server (sender 0x99) on the media socket, unscrambled; true when
  // it was taken.
  virtual bool OnServerDatagram(const Bytes &plain, Endpoint from, const Io &io) {
    (void)plain, (void)from, (void)io;
    return false;
  }
  // Time-driven sends; returns how long the camera's thread may sleep at most.
  virtual std::chrono::microseconds Service(Clock::time_point now, const Io &io) {
    (void)now, (void)io;
    return std::chrono::microseconds(50000);
  }
};

// The pan/tilt head and its patrol as the camera keeps them; the camera's commands change them.
struct PatrolHead {
  uint8_t x = 10, y = 20;  // where the head points
  uint8_t stay_time = 10;
  uint8_t points = 0x1F;  // bit k: preset k takes part in the patrol
  uint8_t speed = 1;
  std::array<std::array<uint8_t, 2>, 5> presets{{{10, 20}, {30, 40}, {50, 60}, {70, 80}, {90, 100}}};
};

struct CameraKnobs {
  std::string camera_id = "123045256";
  std::string password = "1234";
  Endpoint query = Endpoint::Of("127.0.0.2", 11110);
  Endpoint media = Endpoint::Of("127.0.0.2", 20000);
  // Answers marked kSpoofSource, and the stream when stream_from_spoof is set, leave from here.
  uint32_t spoof_ip = Ipv4("127.0.0.66");

  Answer model_query = Answer::kAnswer;  // kRefuse: 18
  uint8_t model_id = 5;

  Answer port_info = Answer::kAnswer;  // kRefuse: 21
  WanForm wan_form = WanForm::kSameAsLan;
  Endpoint wan;
  uint8_t nat_type = 3;
  uint16_t port_step = 0;
  uint8_t function_version = 0x11;  // 0x44: fast connect

  std::array<uint8_t, 16> challenge{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  Answer use = Answer::kAnswer;    // kRefuse: FAIL_OP
  Answer login = Answer::kAnswer;  // the challenge; kRefuse: FAIL_OP
  Answer control = Answer::kAnswer;
  uint8_t motor_permission = 0x99;
  uint8_t moving_speed = 3;
  Answer play = Answer::kAnswer;  // kRefuse: Error_OP
  // The stream starts without a confirmation: the engine takes the first media as one.
  bool media_first = false;
  // The play confirmation offers robust media (0x99 at 29) and the stream goes robust.
  bool robust = false;
  std::array<uint8_t, 6> camera_time{15, 6, 30, 12, 34, 56};
  // Changed by the engine's motor and patrol commands; knobs() shows where it stands.
  PatrolHead patrol;
  // Switched by the engine's talk-back commands (176 on, 177 off), answered 178 / 179 on the media
  // channel.
  bool speaker_on = false;

  KeepAliveAnswer control_keepalive = KeepAliveAnswer::kAnswer;
  KeepAliveAnswer media_keepalive = KeepAliveAnswer::kAnswer;
  std::optional<int32_t> temperature;  // carried in keep-alive answers when set
  uint8_t temperature_unit = 1;
  uint8_t temperature_alarm = 0;
  // Control operation -> answer opcode (0: no answer).
  std::map<uint8_t, uint8_t> control_answers{{kStop, kControlConf},          {kPause, kControlConf},
                                            {kResume, kControlConf},        {kClose, kControlConf},
                                            {kGetCamTime, kGetCamTimeResp}, {kMotorControl, 0},
                                            {kPatrolControl, kPatrolControlResp},
                                            {kGetPatrolSettings, kGetPatrolSettingsResp}};


  // The stream; empty: the checked-in fixture.
  Bytes stream;
  // Set: the stream plays live instead, this clip over and over at the pace of its time stamps,
  // for as long as the play lasts (a stop, a close, or the engine silent for live_silence).
  std::shared_ptr<const LiveClip> live;
  std::chrono::milliseconds live_silence{30000};
  // Pause between a play confirmation and the first media, so the viewer can bind the port the
  // play reply names before anything arrives there.
  std::chrono::milliseconds stream_delay{300};
  std::chrono::microseconds stream_gap{500};  // between plain datagrams
  // A status report (180) not yet acknowledged is sent again this often, at most 10 times, as a
  // camera that awaits the acknowledgement does when a busy network dropped it (0: sent once).
  std::chrono::milliseconds status_resend{0};
  bool stream_from_spoof = false;
  RobustKnobs robust_knobs = PacedRobustKnobs();

  // Faults by the engine opcode being answered (16, 4, 100, 101, 104, 106, 109, 110, 113, 124, ...).
  FaultTable faults;

  // The camera's settings and jobs: every query-socket datagram but port information (4) is
  // handed here with a sender on the query socket (the model query too, so the settings record
  // names the model). Unset: the camera answers the model query itself and nothing else.
  std::function<void(const Datagram &d, const std::function<void(std::span<const uint8_t>, Endpoint)> &send)> jobs;

  // Off: log() only counts the datagrams (a camera left running for hours).
  bool keep_log = true;

  // SD-card and RS-485 work; none by default. A play-storage request (115) is confirmed like a
  // play (0x99 at 29) whether or not one is set, and starts no stream of the camera's own.
  std::shared_ptr<CameraExtension> extension;
};

class FakeCamera {
 public:
  explicit FakeCamera(CameraKnobs knobs = {});
  ~FakeCamera();
  FakeCamera(const FakeCamera &) = delete;
  FakeCamera &operator=(const FakeCamera &) = delete;

  // Binds the query and media sockets and starts the camera's thread. False when a bind fails.
  bool start();
  // Stops and joins the thread, closes the sockets. Safe to call twice.
  void stop();

  CameraKnobs knobs() const;
  // Takes effect for the next datagram (a stream already running keeps its knobs).
  void set_knobs(CameraKnobs knobs);

  // What the rendezvous servers should hold for this camera.
  CameraRegistration registration() const;

  // Every datagram from the engine, with `plain` the unscrambled camera datagram (for control
  // messages over media the inner datagram; empty for robust acknowledgements and unreadable bytes).
  const ReceivedLog &log() const { return log_; }

  // Camera-initiated messages, on the latest channel that can carry them; false when none is open.
  // CLOSE_OP with its reason at byte 19: on the control channel, else over media (fast connect);
  // its sequence lies half the range away from the engine's latest on that channel.
  bool SendCloseOp(uint8_t reason);
  // DI_DETECTED_OP over media, twice with one sequence (fast connect).
  bool SendDiDetectedTwice();
  // CAM_STATUS_REP_OP with 32 status bytes at 20-51 over media; the engine owes a 181.
  bool SendStatusReport(const std::array<uint8_t, 32> &status);
  // A 181 came back for the last report: the report itself with opcode 181, sender 0x88 and its
  // OSR ID copied over bytes 13-16, nothing else changed.
  bool status_acknowledged() const;

  // Talk-back audio taken: blocks, and those with sound in them (not near silence).
  struct TalkHeard {
    size_t blocks = 0;
    size_t loud = 0;
  };
  TalkHeard talk_heard() const;
  // Control operations taken (motor, patrol, stop, ...), by opcode, on either channel.
  size_t control_taken(uint8_t op) const;
  // Live streams started, and frames sent in them.
  size_t live_plays() const;
  size_t live_frames() const;

  // Media bytes sent so far, and whether the stream reached its end (plain: all sent; robust: all
  // acknowledged).
  size_t streamed_bytes() const { return streamed_bytes_.load(); }
  bool stream_done() const { return stream_done_.load(); }
  // Waits (bounded) until the stream is done.
  bool WaitStreamDone(std::chrono::milliseconds timeout) const;
  // The robust sender's statistics of the current or last robust stream.
  RobustSender::Stats robust_stats() const;

 private:
  struct Exchange;
  struct Impl;
  class Worker;
  void Run();

  std::unique_ptr<Impl> impl_;
  ReceivedLog log_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<size_t> streamed_bytes_{0};
  std::atomic<bool> stream_done_{false};
};

}  // namespace peer
