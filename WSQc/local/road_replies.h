// The viewer replies and notices that the camera handshake, the control operations and the media
// channel send, reached through one table. By default each entry is the reply builder of
// osr_reply.h (filled in road_replies.cpp, put back by ResetRoadReplies); nothing in the engine
// changes it at run time. Tests install recorders to see exactly what would reach the viewer.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct RoadReplyTable {
  // SendPlayReply2OSR
  int (*play_reply)(uint16_t media_port_net, const uint8_t *pkt, int len, uint8_t failed, SOCKFD_INFO_NAME *slot,
                    int window, uint8_t reason, const uint8_t *cam_id3);
  // SendOneCamIDStatus2OSR
  int (*cam_status)(const char *id_text, const char *status, const CAMID_ON_P2PD_T &rec);
  // CloseWindow2OSR
  void (*window_closed)(int window, bool use_requester);
  // Send2OstrelListenPort (the remote-motor notice)
  int (*motor_notice)(int window, int type, int value, uint8_t model_id, uint8_t speed);
  // SendMDRecordingReply2OSR
  int (*md_recording)(SOCKFD_INFO_NAME *slot, int type, int window, uint8_t failed, int value);
  // SendIPCTimeInfo2OSR
  int (*cam_time)(const uint8_t *pkt, int len, uint8_t failed, int window);
  // SendAudioControlStatus2OSR
  int (*audio_status)(SOCKFD_INFO_NAME *slot, int window, uint8_t value);
  // SendStatusUpdate2OSR
  void (*status_update)(int type, int window, const char *text, const uint8_t *data, int data_len);
  // SendTemperatureInfo2OSR
  int (*temperature)(int window, const uint8_t *record, size_t record_len);
  // SendNormalReply2OSR
  void (*normal_reply)(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, unsigned type, uint8_t window, uint8_t failed,
                       uint8_t reason);
};

RoadReplyTable &RoadReplies();
// Restores the reply builders.
void ResetRoadReplies();

// Failure reasons the play road reports (the viewer shows status 10 plus the reason).
namespace road_reason {
enum : uint8_t {
  kLoginFailed = 1,
  kCameraRefused = 2,
  kConnectFailed = 3,
  kPortQueryRejected = 7,
  kCameraError = 8,
};
}  // namespace road_reason

// Viewer message types sent from here.
namespace road_msg {
enum : unsigned {
  kMdRecordingInd = 29,
  kMdRecordingStopInd = 30,
  kMotorControlInd = 31,  // remote-motor notice
  kRecordingStateInd = 70,
  kDiDetectedInd = 71,
  kUpdateConnectionStatus = 228,
};
}  // namespace road_msg
