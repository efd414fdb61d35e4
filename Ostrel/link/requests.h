// Requests on the live-view road and around it: play, SD-card playback, stop, talk-back, the
// model-ID query, the LAN search, the SD-card recording list, pan/tilt, patrol and zoom, and the
// few the engine offers beyond them. Each builds one datagram (request_writer.h), sends it from
// the viewer socket and returns the send result (bytes, or -1); none waits. Before InitOSR, or
// for a channel outside 0-6, they return -1 and change nothing.
//
// Builders run on the GUI thread, except SendAudioData (the audio-input thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::link {

// Pan/tilt move commands (variable 41) and patrol commands (variable 50).
enum MotorCommand : uint8_t { MOTOR_CENTER = 5, MOTOR_UP = 6, MOTOR_DOWN = 7, MOTOR_LEFT = 8, MOTOR_RIGHT = 9 };
enum PatrolCommand : uint8_t {
  PATROL_SET_PRESET = 1,
  PATROL_RUN = 2,
  PATROL_STOP = 3,
  PATROL_SAVE_POINTS = 4,
  PATROL_PAN = 5,
  PATROL_TILT = 6,
  PATROL_GOTO_PRESET = 7,
  PATROL_MOVING_SPEED = 8,
  PATROL_OPTICAL_ZOOM = 9,
  PATROL_READ_SETTINGS = 162,
};

inline constexpr size_t kAudioFrameLen = 800;
// The caller's model-ID list is split so that no datagram passes what the engine reads: 681
// cameras of 12 bytes each.
inline constexpr size_t kModelQueryPerDatagram = 681;

// Resets the channel for a new stream (status 1, its record's motor, RS-485, play and
// microphone fields, the media path), opens a media socket on a drawn port and asks the engine
// to play the camera there. The third argument is not read. When no media port can be bound
// the channel shows status 5 and nothing is sent.
int SendPLAY(std::string_view camID, std::string_view password, int unused, int channel, int modelID);
// mode 1 starts SD-card playback of fileName (type 80), 0 stops it (type 82, the channel's media
// socket closed, TLV 8 = 0); any other mode sends 82 with a new media socket.
int SendPlayback(std::string_view camID, std::string_view password, std::string_view fileName, int mode,
                 int channel);
int SendSTOP(int channel);
int SendAudioCommand(int command, int channel);
// One 800-byte frame of 8 kHz mu-law audio for the channel selected on the wall; -1 for any
// other size.
int SendAudioData(std::span<const uint8_t> frame);
// The same for a named channel (the one talking); -1 for a channel outside the wall.
int SendAudioData(std::span<const uint8_t> frame, int channel);
int SendQueryingModelIDForOneCamID(std::string_view camID);
// `tlvs`: the caller's camera TLVs (type 2, length 10, nine digits and a NUL each), sent as they
// are, in as many datagrams as needed. -1 for an empty list or one whose last TLV is cut; else
// the bytes sent in all, or -1 when a send failed.
int SendQueryingModelIDForCamIDsWithTLVData(const uint8_t *tlvs, int length);
int AutoSearchRequest();
int retrieveRemoteStorageFileList(std::string_view camID, std::string_view password, int playbackType);
int deleteRemoteStorageFileList(std::string_view camID, uint32_t number, int window);
// Pan/tilt, patrol and zoom go out only while the channel's record allows remote motor control;
// otherwise they return kMotorNotAllowed (a request that went out returns its size).
inline constexpr int kMotorNotAllowed = 0;
int motor_control(int direction, int speed, int channel);
// Point only when >= 0, stay time only when > 0; the save-points command carries the patrol
// speed as TLV 42 when it is above 0.
int motorPatrolControlRequest(int command, int channel, int point, int stayTime, int speed);
int getPatrolSettingRequest(int channel);
int OpticalZoom(int command, int channel);
int ChangeRS485MoveSpeed(int speed);
int SendSYN();
// The short form the engine takes as it stands: AB CD 00 05 01 F0 FE 01 00. The engine answers
// 241 and ends.
int SendCLOSE();
int CheckInternet(uint16_t port);

}  // namespace ostrel::link
