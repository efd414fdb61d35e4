// The viewer replies and notices that the camera handshake, the control operations and the media
// channel send, reached through one table. By default each entry is the reply builder of
// osr_reply.h; tests install recorders to see exactly what would reach the viewer.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "sock_table.h"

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
enum : uint8_t {
  kReasonLoginFailed = 1,
  kReasonCameraRefused = 2,
  kReasonConnectFailed = 3,
  kReasonPortQueryRejected = 7,
  kReasonCameraError = 8,
};

// Viewer message types sent from here.
enum : unsigned {
  kMsgMotorControlInd = 31,       // remote-motor notice
  kMsgMdRecordingInd = 29,
  kMsgMdRecordingStopInd = 30,
  kMsgRecordingStateInd = 70,
  kMsgDiDetectedInd = 71,
  kMsgUpdateConnectionStatus = 228,
};
