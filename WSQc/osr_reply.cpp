/*
 * Defines the engine-wide reply state and the OSR reply entry points. The four globals start at
 * zero. The send and query entries return fixed codes (-1, -2, -4 or -5 depending on the entry) or
 * nothing, and build or send no reply. AnySettingsReplyBufferSize reports 0. MotorControlState is
 * the only function here that computes a value from its input.
 */
#include "osr_reply.h"

// First cut: the storage and entry points; the builders follow.
uint8_t PlayMobileSupported = 0;
uint32_t ipc_lan_ip = 0;
uint8_t wan_ip_ipc = 0;
uint8_t wan_ip_my = 0;

// Takes the motor field out of win_mode and moves raw values of 2 and above down by 4. Raw 0 and 1
// stay as they are, 2 becomes -2 and 3 becomes -1.
int8_t MotorControlState(const INTERNAL_SOCK_T &w) {
  int v = (w.win_mode & kWinModeMotorMask) >> kWinModeMotorShift;
  return static_cast<int8_t>(v >= 2 ? v - 4 : v);
}

void SendNormalReply2OSR(SOCKFD_INFO_NAME *, const sockaddr_in *, unsigned, uint8_t, uint8_t, uint8_t) {}
void SendNormalReplyFromFd(int, const sockaddr_in *, unsigned, uint8_t, uint8_t, uint8_t) {}
void SendP2PcAck2OSR(SOCKFD_INFO_NAME *, const sockaddr_in *) {}
// Returns -4 whatever it is given, so a caller of the play reply sees this failure code on every
// call.
int SendPlayReply2OSR(uint16_t, const uint8_t *, int, uint8_t, SOCKFD_INFO_NAME *, int, uint8_t, const uint8_t *) {
  return -4;
}
void SendGetSettingsReply2OSR(SOCKFD_INFO_NAME *, const sockaddr_in *, int, int, const uint8_t *, int) {}
int SendIPCTimeInfo2OSR(const uint8_t *, int, uint8_t, int) { return -4; }
int SendUpgradeStatusOSR(SOCKFD_INFO_NAME *, int, int, const uint8_t *, int, uint8_t, uint8_t) { return -5; }
int SendMDRecordingReply2OSR(SOCKFD_INFO_NAME *, int, int, uint8_t, int) { return -5; }
int Send2OstrelListenPort(int, int, int, uint8_t, uint8_t) { return -1; }
void SendGetIRSettingsReply2OSR(SOCKFD_INFO_NAME *, const sockaddr_in *, int, int, const uint8_t *, int) {}
void SendRecordingStatus2OSR(int, int, uint8_t) {}
int SendWiFiReply2OSR(const uint8_t *, int, uint8_t) { return -2; }
int SendGetAnySettingsReply2OSR(SOCKFD_INFO_NAME *, const sockaddr_in *, int, int, const uint8_t *, int) {
  return -1;
}
int SendAudioControlStatus2OSR(SOCKFD_INFO_NAME *, int, uint8_t) { return -5; }
int SendTemperatureInfo2OSR(int, const uint8_t *, size_t) { return -4; }
void SendModelID2Osr(uint8_t) {}
void SendStatusUpdate2OSR(int, int, const char *, const uint8_t *, int) {}
void CloseWindow2OSR(int, bool) {}
void SendLocateResult2OSR(int, int, uint8_t, uint8_t, uint8_t) {}
int SendOneCamIDStatus2OSR(const char *, const char *, const CAMID_ON_P2PD_T &) { return -1; }
int GetUpgradeStatus(SOCKFD_INFO_NAME *, const uint8_t *, int) { return -2; }
size_t AnySettingsReplyBufferSize() { return 0; }
