// The local protocol's vocabulary: message types, variable codes and failure reasons, each as one
// constexpr table read by one lookup function. The reader, the dispatcher, the reply builders, the
// camera-code translation and the tests all take their numbers (and their names for log lines)
// from here; a new code is one line in the list below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Which way a message travels between the viewer (V) and the engine (E).
enum WsqDir : uint8_t {
  WSQ_DIR_NONE = 0,
  WSQ_DIR_V2E = 1,
  WSQ_DIR_E2V = 2,
  WSQ_DIR_BOTH = 3,
};

// Shape of a variable's value on the wire.
enum WsqWidth : uint8_t {
  WSQ_W_NONE = 0,
  WSQ_W_U8 = 1,
  WSQ_W_U16 = 2,
  WSQ_W_U32 = 4,
  WSQ_W_TEXT = 8,      // characters and their NUL (length byte 8 when translated from a camera)
  WSQ_W_BYTES = 9,     // a raw block, announced by WSQ_VAR_NEXT_TLV_LEN above 255 bytes
  WSQ_W_U16_U32 = 10,  // 2 bytes, or 4 bytes from 65,536 up (WSQ_VAR_NEXT_TLV_LEN)
  WSQ_W_SPECIAL = 99,  // a camera value with a form of its own (dates, lists, MAC texts)
};

// Byte order of an integer value.
enum WsqOrder : uint8_t {
  WSQ_ORDER_NONE = 0,
  WSQ_ORDER_HOST = 1,  // the sender's host order (both ends share one host)
  WSQ_ORDER_BIG = 2,   // big-endian, swapped by the sender
  WSQ_ORDER_NET = 3,   // an IPv4 address or port kept in network order
};

// One row of any of the three tables. Columns that do not apply to a table stay zero.
struct WsqCodeRow {
  uint16_t code;
  const char *name;
  WsqDir dir;         // messages: which way they travel; variables and reasons: WSQ_DIR_BOTH / E2V
  WsqWidth width;     // variables only
  WsqOrder order;     // variables only: order of integer values
  uint8_t cam_code;   // variables only: the camera setting code it pairs with, 0 for none
  uint8_t text_max;   // variables only: characters the engine keeps of a text (0: not kept)
  uint8_t reply;      // messages only: the reply's type, 0 when none is sent
  bool secret;        // variables only: its value never reaches a log or a dump
};

// clang-format off
// Message types: code, name, direction, reply type (0 none). A reply is as a rule the request
// plus one; the rows carry the exceptions (56 answered as 56, 15/37 by 16, 19/38 by 20, the push
// registrations by their own type, the plays 227/230 by the play reply, the silent requests 0).
#define WSQ_MSG_TYPE_ROWS(X) \
  X(1, WSQ_MSG_SYN_REQ, V2E, 0) \
  X(2, WSQ_MSG_SYN_REP, E2V, 0) \
  X(3, WSQ_MSG_PLAY_REQ, V2E, 4) \
  X(4, WSQ_MSG_PLAY_REP, E2V, 0) \
  X(5, WSQ_MSG_PAUSE_REQ, V2E, 6) \
  X(6, WSQ_MSG_PAUSE_REP, E2V, 0) \
  X(7, WSQ_MSG_RESUME_REQ, V2E, 8) \
  X(8, WSQ_MSG_RESUME_REP, E2V, 0) \
  X(9, WSQ_MSG_STOP_REQ, V2E, 10) \
  X(10, WSQ_MSG_STOP_REP, E2V, 0) \
  X(11, WSQ_MSG_GET_SETTINGS_REQ, V2E, 12) \
  X(12, WSQ_MSG_GET_SETTINGS_REP, E2V, 0) \
  X(13, WSQ_MSG_SET_SETTINGS_REQ, V2E, 14) \
  X(14, WSQ_MSG_SET_SETTINGS_REP, E2V, 0) \
  X(15, WSQ_MSG_AUTO_SEARCH_REQ, V2E, 16) \
  X(16, WSQ_MSG_AUTO_SEARCH_REP, E2V, 0) \
  X(19, WSQ_MSG_CAMID_ONLINE_STATUS_REQ, V2E, 20) \
  X(20, WSQ_MSG_CAMID_ONLINE_STATUS_REP, E2V, 0) \
  X(21, WSQ_MSG_IPC_TIME_INFO_REQ, V2E, 22) \
  X(22, WSQ_MSG_IPC_TIME_INFO_REP, E2V, 0) \
  X(23, WSQ_MSG_IPCAM_STARTUP_IND, E2V, 0) \
  X(25, WSQ_MSG_UPGRADE_IPCAM_REQ, V2E, 26) \
  X(26, WSQ_MSG_UPGRADE_IPCAM_REP, E2V, 0) \
  X(27, WSQ_MSG_UPGRADE_STATUS_IND, E2V, 0) \
  X(29, WSQ_MSG_MD_RECORDING_IND, E2V, 0) \
  X(30, WSQ_MSG_MD_RECORDING_STOP_IND, E2V, 0) \
  X(31, WSQ_MSG_REMOTE_MOTOR_CONTROL_IND, E2V, 0) \
  X(32, WSQ_MSG_MOTOR_CONTROL_REQ, V2E, 0) \
  X(33, WSQ_MSG_MOTOR_PATROL_CONTROL_REQ, V2E, 34) \
  X(34, WSQ_MSG_MOTOR_PATROL_CONTROL_REP, E2V, 0) \
  X(35, WSQ_MSG_GET_PATROL_SETTINGS_REQ, V2E, 36) \
  X(36, WSQ_MSG_GET_PATROL_SETTINGS_REP, E2V, 0) \
  X(37, WSQ_MSG_CHECK_NIC_AND_AUTO_SEARCH_REQ, V2E, 16) \
  X(38, WSQ_MSG_CHECK_NIC_AND_ONLINE_STATUS_REQ, V2E, 20) \
  X(39, WSQ_MSG_GET_IR_SETTINGS_REQ, V2E, 40) \
  X(40, WSQ_MSG_GET_IR_SETTINGS_REP, E2V, 0) \
  X(41, WSQ_MSG_SET_IR_SETTINGS_REQ, V2E, 42) \
  X(42, WSQ_MSG_SET_IR_SETTINGS_REP, E2V, 0) \
  X(43, WSQ_MSG_GET_3GPP_SETTINGS_REQ, V2E, 44) \
  X(44, WSQ_MSG_GET_3GPP_SETTINGS_REP, E2V, 0) \
  X(45, WSQ_MSG_SET_3GPP_SETTINGS_REQ, V2E, 46) \
  X(46, WSQ_MSG_SET_3GPP_SETTINGS_REP, E2V, 0) \
  X(53, WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ, V2E, 54) \
  X(54, WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REP, E2V, 0) \
  X(56, WSQ_MSG_ENGINE_PING, BOTH, 56) \
  X(62, WSQ_MSG_RS485_SETTINGS_IND, E2V, 0) \
  X(63, WSQ_MSG_RS485_GET_SETTINGS_REQ, V2E, 64) \
  X(64, WSQ_MSG_RS485_GET_SETTINGS_REP, E2V, 0) \
  X(67, WSQ_MSG_RS485_SET_PATROL_REQ, V2E, 68) \
  X(68, WSQ_MSG_RS485_SET_PATROL_REP, E2V, 0) \
  X(70, WSQ_MSG_RECORDING_STATE_IND, E2V, 0) \
  X(71, WSQ_MSG_DI_DETECTED_IND, E2V, 0) \
  X(73, WSQ_MSG_WIFI_SETTINGS_REP, E2V, 0) \
  X(75, WSQ_MSG_WIFI_SETUP_REP, E2V, 0) \
  X(78, WSQ_MSG_GET_RECORDED_FILE_LIST_REQ, V2E, 79) \
  X(79, WSQ_MSG_RECORDED_FILE_LIST_REP, E2V, 0) \
  X(80, WSQ_MSG_PLAYBACK_START_REQ, V2E, 81) \
  X(81, WSQ_MSG_PLAYBACK_START_REP, E2V, 0) \
  X(82, WSQ_MSG_PLAYBACK_STOP_REQ, V2E, 0) \
  X(84, WSQ_MSG_PLAYBACK_FILE_FINISHED_IND, E2V, 0) \
  X(85, WSQ_MSG_PLAYBACK_EXTEND_REQ, V2E, 0) \
  X(86, WSQ_MSG_CHECK_MOTOR_CONTROLLABLE_REQ, V2E, 87) \
  X(87, WSQ_MSG_CHECK_MOTOR_CONTROLLABLE_REP, E2V, 0) \
  X(88, WSQ_MSG_GET_ALL_SUPPORTED_TYPES_REQ, V2E, 89) \
  X(89, WSQ_MSG_GET_ALL_SUPPORTED_TYPES_REP, E2V, 0) \
  X(90, WSQ_MSG_GET_EMAIL_ALARM_REQ, V2E, 91) \
  X(91, WSQ_MSG_GET_EMAIL_ALARM_REP, E2V, 0) \
  X(92, WSQ_MSG_SET_EMAIL_ALARM_REQ, V2E, 93) \
  X(93, WSQ_MSG_SET_EMAIL_ALARM_REP, E2V, 0) \
  X(94, WSQ_MSG_GET_INFORMATION_REQ, V2E, 95) \
  X(95, WSQ_MSG_GET_INFORMATION_REP, E2V, 0) \
  X(96, WSQ_MSG_GET_WIRED_NETWORK_SETTINGS_REQ, V2E, 97) \
  X(97, WSQ_MSG_GET_WIRED_NETWORK_SETTINGS_REP, E2V, 0) \
  X(98, WSQ_MSG_SET_WIRED_NETWORK_SETTINGS_REQ, V2E, 99) \
  X(99, WSQ_MSG_SET_WIRED_NETWORK_SETTINGS_REP, E2V, 0) \
  X(100, WSQ_MSG_GET_WIFI_NETWORK_SETTINGS_REQ, V2E, 101) \
  X(101, WSQ_MSG_GET_WIFI_NETWORK_SETTINGS_REP, E2V, 0) \
  X(102, WSQ_MSG_SET_WIFI_NETWORK_SETTINGS_REQ, V2E, 103) \
  X(103, WSQ_MSG_SET_WIFI_NETWORK_SETTINGS_REP, E2V, 0) \
  X(104, WSQ_MSG_GET_PPPOE_SETTINGS_REQ, V2E, 105) \
  X(105, WSQ_MSG_GET_PPPOE_SETTINGS_REP, E2V, 0) \
  X(106, WSQ_MSG_SET_PPPOE_SETTINGS_REQ, V2E, 107) \
  X(107, WSQ_MSG_SET_PPPOE_SETTINGS_REP, E2V, 0) \
  X(108, WSQ_MSG_GET_MOTION_ALARM_SETTINGS_REQ, V2E, 109) \
  X(109, WSQ_MSG_GET_MOTION_ALARM_SETTINGS_REP, E2V, 0) \
  X(110, WSQ_MSG_SET_MOTION_ALARM_SETTINGS_REQ, V2E, 111) \
  X(111, WSQ_MSG_SET_MOTION_ALARM_SETTINGS_REP, E2V, 0) \
  X(112, WSQ_MSG_GET_DIDO_SETTINGS_REQ, V2E, 113) \
  X(113, WSQ_MSG_GET_DIDO_SETTINGS_REP, E2V, 0) \
  X(114, WSQ_MSG_SET_DIDO_SETTINGS_REQ, V2E, 115) \
  X(115, WSQ_MSG_SET_DIDO_SETTINGS_REP, E2V, 0) \
  X(116, WSQ_MSG_GET_SDCARD_SETTINGS_REQ, V2E, 117) \
  X(117, WSQ_MSG_GET_SDCARD_SETTINGS_REP, E2V, 0) \
  X(118, WSQ_MSG_SET_SDCARD_SETTINGS_REQ, V2E, 119) \
  X(119, WSQ_MSG_SET_SDCARD_SETTINGS_REP, E2V, 0) \
  X(120, WSQ_MSG_GET_SCHEDULE_SETTINGS_REQ, V2E, 121) \
  X(121, WSQ_MSG_GET_SCHEDULE_SETTINGS_REP, E2V, 0) \
  X(122, WSQ_MSG_SET_SCHEDULE_SETTINGS_REQ, V2E, 123) \
  X(123, WSQ_MSG_SET_SCHEDULE_SETTINGS_REP, E2V, 0) \
  X(124, WSQ_MSG_GET_ADMIN_SETTINGS_REQ, V2E, 125) \
  X(125, WSQ_MSG_GET_ADMIN_SETTINGS_REP, E2V, 0) \
  X(126, WSQ_MSG_SET_ADMIN_SETTINGS_REQ, V2E, 127) \
  X(127, WSQ_MSG_SET_ADMIN_SETTINGS_REP, E2V, 0) \
  X(128, WSQ_MSG_GET_TIME_SETTINGS_REQ, V2E, 129) \
  X(129, WSQ_MSG_GET_TIME_SETTINGS_REP, E2V, 0) \
  X(130, WSQ_MSG_SET_TIME_SETTINGS_REQ, V2E, 131) \
  X(131, WSQ_MSG_SET_TIME_SETTINGS_REP, E2V, 0) \
  X(132, WSQ_MSG_REBOOT_REQ, V2E, 133) \
  X(133, WSQ_MSG_REBOOT_REP, E2V, 0) \
  X(135, WSQ_MSG_PLAYBACK_EXTEND2_REQ, V2E, 0) \
  X(136, WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ, BOTH, 136) \
  X(137, WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_SPECIFIC_REQ, BOTH, 137) \
  X(138, WSQ_MSG_GET_PUSH_ALARM_SETTINGS_REQ, V2E, 139) \
  X(139, WSQ_MSG_GET_PUSH_ALARM_SETTINGS_REP, E2V, 0) \
  X(140, WSQ_MSG_SET_PUSH_ALARM_SETTINGS_REQ, V2E, 141) \
  X(141, WSQ_MSG_SET_PUSH_ALARM_SETTINGS_REP, E2V, 0) \
  X(142, WSQ_MSG_AUDIO_COMMAND_REQ, V2E, 143) \
  X(143, WSQ_MSG_AUDIO_COMMAND_REP, E2V, 0) \
  X(144, WSQ_MSG_AUDIO_DATA_REQ, V2E, 0) \
  X(145, WSQ_MSG_CAMID_CHECK_DONE_IND, E2V, 0) \
  X(146, WSQ_MSG_GET_SPEAKER_ALARM_SETTINGS_REQ, V2E, 147) \
  X(147, WSQ_MSG_GET_SPEAKER_ALARM_SETTINGS_REP, E2V, 0) \
  X(148, WSQ_MSG_SET_SPEAKER_ALARM_SETTINGS_REQ, V2E, 149) \
  X(149, WSQ_MSG_SET_SPEAKER_ALARM_SETTINGS_REP, E2V, 0) \
  X(150, WSQ_MSG_GET_NETWORK_EXT_SETTINGS_REQ, V2E, 151) \
  X(151, WSQ_MSG_GET_NETWORK_EXT_SETTINGS_REP, E2V, 0) \
  X(152, WSQ_MSG_SET_NETWORK_EXT_SETTINGS_REQ, V2E, 153) \
  X(153, WSQ_MSG_SET_NETWORK_EXT_SETTINGS_REP, E2V, 0) \
  X(154, WSQ_MSG_TEMPERATURE_IND, E2V, 0) \
  X(155, WSQ_MSG_IPCAM_STARTUP_QRCODE_IND, E2V, 0) \
  X(156, WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ, V2E, 157) \
  X(157, WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REP, E2V, 0) \
  X(158, WSQ_MSG_GET_TEMPERATURE_RECORD_REQ, V2E, 159) \
  X(159, WSQ_MSG_GET_TEMPERATURE_RECORD_REP, E2V, 0) \
  X(160, WSQ_MSG_GET_DROPBOX_SETTINGS_REQ, V2E, 161) \
  X(161, WSQ_MSG_GET_DROPBOX_SETTINGS_REP, E2V, 0) \
  X(162, WSQ_MSG_SET_DROPBOX_SETTINGS_REQ, V2E, 163) \
  X(163, WSQ_MSG_SET_DROPBOX_SETTINGS_REP, E2V, 0) \
  X(164, WSQ_MSG_UPDATE_ZWAVE_TRIGGER_SOURCE_REQ, BOTH, 164) \
  X(166, WSQ_MSG_UPDATE_ZWAVE_TRIGGER_SOURCE2_REQ, V2E, 164) \
  X(167, WSQ_MSG_ZWAVE_SCENE_EVENT_REQ, BOTH, 167) \
  X(224, WSQ_MSG_LOCATE_REP, E2V, 0) \
  X(225, WSQ_MSG_HANDSHAKE1_FAIL_REP, E2V, 0) \
  X(226, WSQ_MSG_CHANNEL_FAILED_IND, E2V, 0) \
  X(227, WSQ_MSG_PLAY_MOBILE_REQ, V2E, 4) \
  X(228, WSQ_MSG_UPDATE_CONNECTION_STATUS, E2V, 0) \
  X(229, WSQ_MSG_CHECK_INTERNET_REQ, V2E, 0) \
  X(230, WSQ_MSG_PRE_SETUP_PLAY_REQ, V2E, 4) \
  X(231, WSQ_MSG_CLOSE_PRE_SETUP_REQ, V2E, 0) \
  X(232, WSQ_MSG_RECONNECT_IND, E2V, 0) \
  X(240, WSQ_MSG_CLOSE_REQ, V2E, 241) \
  X(241, WSQ_MSG_CLOSE_REP, E2V, 0) \
  X(242, WSQ_MSG_WINDOW_CLOSED_IND, E2V, 0) \
  X(243, WSQ_MSG_NOP_REQ, V2E, 0) \
  X(245, WSQ_MSG_ANY_SETTINGS_GET_REQ, V2E, 246) \
  X(246, WSQ_MSG_ANY_SETTINGS_GET_REP, E2V, 0) \
  X(247, WSQ_MSG_ANY_SETTINGS_SET_REQ, V2E, 248) \
  X(248, WSQ_MSG_ANY_SETTINGS_SET_REP, E2V, 0) \
  X(252, WSQ_MSG_LOCATE_RESULT_IND, E2V, 0) \
  X(253, WSQ_MSG_ANY_SETTINGS_REQ, V2E, 254) \
  X(254, WSQ_MSG_ANY_SETTINGS_REP, E2V, 0)

// Variable codes: code, name, width, byte order, camera code (0 none), characters kept (0: the
// engine keeps no text of it), secret. Values that pair with a camera code carry the camera's
// value kind in settings jobs: u32 big-endian, text or special. Where a variable's form depends
// on the message (8, 40, 156, 170, 173, 175) the row holds the usual form and kWsqVarForms the
// others. 200 and 225 are u32 addresses in replies; in requests any value (even none) only asks.
#define WSQ_VARIABLE_ROWS(X) \
  X(1, WSQ_VAR_WINDOW_NO, U8, HOST, 0, 0, false) \
  X(2, WSQ_VAR_CAMID, TEXT, NONE, 0, 11, false) \
  X(3, WSQ_VAR_VIDEO_PLAY_PASSWORD, TEXT, NONE, 5, 19, true) \
  X(4, WSQ_VAR_RESOLUTION_X, U16, BIG, 0, 0, false) \
  X(5, WSQ_VAR_RESOLUTION_Y, U16, BIG, 0, 0, false) \
  X(6, WSQ_VAR_BANDWIDTH, U16, HOST, 0, 0, false) \
  X(7, WSQ_VAR_FRAME_RATE, U8, HOST, 0, 0, false) \
  X(8, WSQ_VAR_MEDIA_PORT, U16, HOST, 0, 0, false) \
  X(9, WSQ_VAR_RESPONSE_CODE, U8, HOST, 0, 0, false) \
  X(10, WSQ_VAR_FAILED_REASON, U8, HOST, 0, 0, false) \
  X(11, WSQ_VAR_CAMERA_LAN_IP, U32, NET, 0, 0, false) \
  X(12, WSQ_VAR_AUTO_SEARCH_RECORD, TEXT, NONE, 0, 0, false) \
  X(13, WSQ_VAR_PORT, U16, BIG, 0, 0, false) \
  X(14, WSQ_VAR_ADMIN_USERNAME, TEXT, NONE, 0, 19, false) \
  X(15, WSQ_VAR_ADMIN_PASSWORD, TEXT, NONE, 0, 19, true) \
  X(16, WSQ_VAR_CAMID_STATUS_RECORD, TEXT, NONE, 0, 0, false) \
  X(17, WSQ_VAR_CAMERA_TIME, TEXT, NONE, 0, 0, false) \
  X(18, WSQ_VAR_MICROPHONE_ENABLE, U8, HOST, 0, 0, false) \
  X(19, WSQ_VAR_AUTO_MODE, U8, HOST, 0, 0, false) \
  X(20, WSQ_VAR_CHANNEL_OPTION, U8, HOST, 0, 0, false) \
  X(22, WSQ_VAR_PLACE, U8, HOST, 0, 0, false) \
  X(23, WSQ_VAR_FREQUENCY, U8, HOST, 0, 0, false) \
  X(24, WSQ_VAR_LED_MODE, U8, HOST, 0, 0, false) \
  X(25, WSQ_VAR_BRIGHTNESS, U8, HOST, 0, 0, false) \
  X(26, WSQ_VAR_FTP_SERVER, TEXT, NONE, 0, 39, false) \
  X(27, WSQ_VAR_FTP_USERNAME, TEXT, NONE, 0, 19, true) \
  X(28, WSQ_VAR_FTP_PASSWORD, TEXT, NONE, 0, 19, true) \
  X(29, WSQ_VAR_FIRMWARE_NAME, TEXT, NONE, 0, 39, false) \
  X(30, WSQ_VAR_UPGRADE_STATUS, U8, HOST, 0, 0, false) \
  X(31, WSQ_VAR_UPGRADE_PERCENTAGE, U8, HOST, 0, 0, false) \
  X(32, WSQ_VAR_DO_NOT_RESTART_AFTER_UPGRADE, U8, HOST, 0, 0, false) \
  X(35, WSQ_VAR_MD_RECORDING, U8, HOST, 0, 0, false) \
  X(36, WSQ_VAR_MOTION, U8, HOST, 0, 0, false) \
  X(37, WSQ_VAR_OSD_ENABLE, U8, HOST, 0, 0, false) \
  X(38, WSQ_VAR_CODE_38, U8, HOST, 0, 0, false) \
  X(39, WSQ_VAR_CODE_39, TEXT, NONE, 0, 0, false) \
  X(40, WSQ_VAR_IPCAM_MODEL_ID, U8, HOST, 0, 0, false) \
  X(41, WSQ_VAR_MOTOR_DIRECTION, U8, HOST, 0, 0, false) \
  X(42, WSQ_VAR_MOVING_SPEED, U8, HOST, 0, 0, false) \
  X(43, WSQ_VAR_REMOTE_MOTOR_CONTROL, U8, HOST, 0, 0, false) \
  X(44, WSQ_VAR_PATROL_STAY_TIME, U8, HOST, 0, 0, false) \
  X(45, WSQ_VAR_PATROL_POS1, BYTES, NONE, 0, 0, false) \
  X(46, WSQ_VAR_PATROL_POS2, BYTES, NONE, 0, 0, false) \
  X(47, WSQ_VAR_PATROL_POS3, BYTES, NONE, 0, 0, false) \
  X(48, WSQ_VAR_PATROL_POS4, BYTES, NONE, 0, 0, false) \
  X(49, WSQ_VAR_PATROL_POS5, BYTES, NONE, 0, 0, false) \
  X(50, WSQ_VAR_RS485_COMMAND, U8, HOST, 0, 0, false) \
  X(51, WSQ_VAR_PATROL_POINTS, U8, HOST, 0, 0, false) \
  X(52, WSQ_VAR_PREFERENCE_ENABLE, U8, HOST, 0, 0, false) \
  X(53, WSQ_VAR_PREFERENCE, U8, HOST, 0, 0, false) \
  X(54, WSQ_VAR_IR_MODE, U8, HOST, 0, 0, false) \
  X(55, WSQ_VAR_IR_SCHEDULE_START_HOUR, U8, HOST, 0, 0, false) \
  X(56, WSQ_VAR_IR_SCHEDULE_START_MIN, U8, HOST, 0, 0, false) \
  X(57, WSQ_VAR_IR_SCHEDULE_STOP_HOUR, U8, HOST, 0, 0, false) \
  X(58, WSQ_VAR_IR_SCHEDULE_STOP_MIN, U8, HOST, 0, 0, false) \
  X(59, WSQ_VAR_IR_MANUAL_IR_ON, U8, HOST, 0, 0, false) \
  X(60, WSQ_VAR_IR_CURRENT_STATE, U8, HOST, 0, 0, false) \
  X(61, WSQ_VAR_VIDEO_FLIP_ENABLE, U8, HOST, 0, 0, false) \
  X(62, WSQ_VAR_VIDEO_FLIP, U8, HOST, 0, 0, false) \
  X(63, WSQ_VAR_LOW_LIGHT_ENABLE, U8, HOST, 0, 0, false) \
  X(64, WSQ_VAR_LOW_LIGHT, U8, HOST, 0, 0, false) \
  X(65, WSQ_VAR_COLOR, U8, HOST, 0, 0, false) \
  X(66, WSQ_VAR_CODE_66, U8, HOST, 0, 0, false) \
  X(71, WSQ_VAR_RECORDING, U8, HOST, 0, 0, false) \
  X(72, WSQ_VAR_RS485_ENABLE, U8, HOST, 0, 0, false) \
  X(77, WSQ_VAR_RS485_PRESET, TEXT, NONE, 0, 14, false) \
  X(78, WSQ_VAR_CODE_78, U8, HOST, 0, 0, false) \
  X(79, WSQ_VAR_CODE_79, U8, HOST, 0, 0, false) \
  X(81, WSQ_VAR_RS485_PATROL_SEQUENCE, TEXT, NONE, 0, 0, false) \
  X(82, WSQ_VAR_OPTICAL_ZOOM, U8, HOST, 0, 0, false) \
  X(83, WSQ_VAR_CODE_83, U8, HOST, 0, 0, false) \
  X(84, WSQ_VAR_IR_NUMBERS_SUPPORTED, U8, HOST, 0, 0, false) \
  X(85, WSQ_VAR_IR_NUMBERS, U8, HOST, 0, 0, false) \
  X(86, WSQ_VAR_SHARPNESS_ENABLE, U8, HOST, 0, 0, false) \
  X(87, WSQ_VAR_SHARPNESS, U8, HOST, 0, 0, false) \
  X(88, WSQ_VAR_CODE_88, U8, HOST, 0, 0, false) \
  X(89, WSQ_VAR_CODE_89, U8, HOST, 0, 0, false) \
  X(90, WSQ_VAR_WIFI_ENABLED, U32, BIG, 18, 0, false) \
  X(91, WSQ_VAR_WIFI_SSID, TEXT, NONE, 19, 32, false) \
  X(92, WSQ_VAR_WIFI_SECURITY_MODE, U32, BIG, 20, 0, false) \
  X(93, WSQ_VAR_WIFI_WEP_ENCRYPT, U32, BIG, 21, 0, false) \
  X(94, WSQ_VAR_WIFI_WEP_KEY, TEXT, NONE, 22, 26, true) \
  X(95, WSQ_VAR_WIFI_WPA_ENCRYPT, U32, BIG, 23, 0, false) \
  X(96, WSQ_VAR_WIFI_WPA_KEY, TEXT, NONE, 24, 63, true) \
  X(97, WSQ_VAR_CODE_97, U8, HOST, 0, 0, false) \
  X(98, WSQ_VAR_CODE_98, U8, HOST, 0, 0, false) \
  X(99, WSQ_VAR_CODE_99, U8, HOST, 0, 0, false) \
  X(100, WSQ_VAR_CODE_100, U8, HOST, 0, 0, false) \
  X(101, WSQ_VAR_BANDWIDTH_KBPS, U16, BIG, 0, 0, false) \
  X(102, WSQ_VAR_NEXT_TLV_LEN, U16_U32, BIG, 0, 0, false) \
  X(103, WSQ_VAR_RECORDED_FILE_NAMES, BYTES, NONE, 0, 0, false) \
  X(104, WSQ_VAR_RECORDED_FILE_LIST_END, U8, HOST, 0, 0, false) \
  X(105, WSQ_VAR_PLAYBACK_FILE_NAME, TEXT, NONE, 0, 31, false) \
  X(106, WSQ_VAR_PLAYBACK_TYPE, U8, HOST, 0, 0, false) \
  X(107, WSQ_VAR_CODE_107, U8, HOST, 0, 0, false) \
  X(108, WSQ_VAR_MOTION_TRIGGER_TYPE, U32, BIG, 1, 0, false) \
  X(109, WSQ_VAR_LOGIN_USERNAME, TEXT, NONE, 3, 0, false) \
  X(110, WSQ_VAR_LOGIN_PASSWORD, TEXT, NONE, 4, 0, true) \
  X(111, WSQ_VAR_REBOOT, U32, BIG, 6, 0, false) \
  X(112, WSQ_VAR_TIME_ZONE, U32, BIG, 7, 0, false) \
  X(113, WSQ_VAR_DAYLIGHT_SAVING_TIME, U32, BIG, 8, 0, false) \
  X(114, WSQ_VAR_DST_RANGE, SPECIAL, NONE, 9, 0, false) \
  X(115, WSQ_VAR_SYSTEM_UP_TIME, U32, BIG, 10, 0, false) \
  X(116, WSQ_VAR_CURRENT_TIME, SPECIAL, NONE, 11, 0, false) \
  X(117, WSQ_VAR_WIRED_DHCP, U32, BIG, 12, 0, false) \
  X(118, WSQ_VAR_WIRED_IP_ADDR, U32, BIG, 13, 0, false) \
  X(119, WSQ_VAR_WIRED_NETMASK, U32, BIG, 14, 0, false) \
  X(120, WSQ_VAR_WIRED_GATEWAY, U32, BIG, 15, 0, false) \
  X(121, WSQ_VAR_WIRED_DNS1, U32, BIG, 16, 0, false) \
  X(122, WSQ_VAR_WIRED_DNS2, U32, BIG, 17, 0, false) \
  X(123, WSQ_VAR_WIFI_AP_LIST, SPECIAL, NONE, 25, 0, false) \
  X(124, WSQ_VAR_WIFI_TEST, U32, BIG, 26, 0, false) \
  X(125, WSQ_VAR_WIFI_DHCP, U32, BIG, 27, 0, false) \
  X(126, WSQ_VAR_WIFI_IP_ADDR, U32, BIG, 28, 0, false) \
  X(127, WSQ_VAR_WIFI_NETMASK, U32, BIG, 29, 0, false) \
  X(128, WSQ_VAR_WIFI_GATEWAY, U32, BIG, 30, 0, false) \
  X(129, WSQ_VAR_WIFI_DNS1, U32, BIG, 31, 0, false) \
  X(130, WSQ_VAR_WIFI_DNS2, U32, BIG, 32, 0, false) \
  X(131, WSQ_VAR_PPPOE_ENABLE, U32, BIG, 33, 0, false) \
  X(132, WSQ_VAR_PPPOE_USERNAME, TEXT, NONE, 34, 0, true) \
  X(133, WSQ_VAR_PPPOE_PASSWORD, TEXT, NONE, 35, 0, true) \
  X(134, WSQ_VAR_MOTION_SENSITIVITY, U32, BIG, 36, 0, false) \
  X(135, WSQ_VAR_EMAIL_ALARM, U32, BIG, 37, 0, false) \
  X(136, WSQ_VAR_EMAIL_RECIPIENT1, TEXT, NONE, 38, 0, false) \
  X(137, WSQ_VAR_EMAIL_RECIPIENT2, TEXT, NONE, 39, 0, false) \
  X(138, WSQ_VAR_EMAIL_RECIPIENT3, TEXT, NONE, 40, 0, false) \
  X(139, WSQ_VAR_SMTP_SERVER, TEXT, NONE, 41, 0, false) \
  X(140, WSQ_VAR_SMTP_PORT, U32, BIG, 42, 0, false) \
  X(141, WSQ_VAR_SMTP_USERNAME, TEXT, NONE, 43, 0, true) \
  X(142, WSQ_VAR_SMTP_PASSWORD, TEXT, NONE, 44, 0, true) \
  X(143, WSQ_VAR_DI_NORMAL_STATUS, U32, BIG, 45, 0, false) \
  X(144, WSQ_VAR_DI_CURRENT_STATUS, U32, BIG, 46, 0, false) \
  X(145, WSQ_VAR_DO_NORMAL_STATUS, U32, BIG, 47, 0, false) \
  X(146, WSQ_VAR_DO_CURRENT_STATUS, U32, BIG, 48, 0, false) \
  X(147, WSQ_VAR_DO_ALARM_TRIGGER, U32, BIG, 49, 0, false) \
  X(148, WSQ_VAR_DO_ALARM_DURATION, U32, BIG, 50, 0, false) \
  X(149, WSQ_VAR_SD_RECORDING, U32, BIG, 51, 0, false) \
  X(150, WSQ_VAR_SD_FULL_OPTION, U32, BIG, 52, 0, false) \
  X(151, WSQ_VAR_SD_STATUS, U32, BIG, 53, 0, false) \
  X(152, WSQ_VAR_SD_CAPACITY, U32, BIG, 54, 0, false) \
  X(153, WSQ_VAR_SD_AVAILABLE, U32, BIG, 55, 0, false) \
  X(154, WSQ_VAR_SCHEDULE_EVENTS, SPECIAL, NONE, 56, 0, false) \
  X(155, WSQ_VAR_REGISTRATION_STATUS, U32, BIG, 57, 0, false) \
  X(156, WSQ_VAR_CURRENT_IP_ADDR, U32, BIG, 58, 0, false) \
  X(157, WSQ_VAR_CURRENT_NETWORK_TYPE, TEXT, NONE, 59, 0, false) \
  X(158, WSQ_VAR_MAC_ADDR, SPECIAL, NONE, 60, 0, false) \
  X(159, WSQ_VAR_WIFI_MAC_ADDR, SPECIAL, NONE, 61, 0, false) \
  X(160, WSQ_VAR_NAT_TYPE, U32, BIG, 62, 0, false) \
  X(161, WSQ_VAR_WIFI_AP_INFO, TEXT, NONE, 0, 0, false) \
  X(162, WSQ_VAR_SMTP_USE_USER_ACCOUNT, U32, BIG, 63, 0, false) \
  X(163, WSQ_VAR_SUPPORTED_TYPES, U32, BIG, 2, 0, false) \
  X(164, WSQ_VAR_SUPPORTED_TYPE, U8, HOST, 0, 0, false) \
  X(165, WSQ_VAR_PNS_DEVICE_ID, TEXT, NONE, 0, 199, false) \
  X(166, WSQ_VAR_PNS_TRIGGER_SOURCE, U16, BIG, 0, 0, false) \
  X(167, WSQ_VAR_SOUND_ALARM_STATUS, U32, BIG, 64, 0, false) \
  X(168, WSQ_VAR_SOUND_ALARM_SENSITIVITY, U32, BIG, 65, 0, false) \
  X(169, WSQ_VAR_PIR_STATUS, U32, BIG, 66, 0, false) \
  X(170, WSQ_VAR_CURRENT_TEMPERATURE, U32, BIG, 67, 0, false) \
  X(171, WSQ_VAR_HIGH_TEMPERATURE, U32, BIG, 68, 0, false) \
  X(172, WSQ_VAR_LOW_TEMPERATURE, U32, BIG, 69, 0, false) \
  X(173, WSQ_VAR_TEMPERATURE_TYPE, U32, BIG, 70, 0, false) \
  X(174, WSQ_VAR_TEMPERATURE_ALARM, U32, BIG, 71, 0, false) \
  X(175, WSQ_VAR_TEMPERATURE_ALARM_STATUS, U32, BIG, 72, 0, false) \
  X(176, WSQ_VAR_CAMERA_NAME, TEXT, NONE, 73, 39, false) \
  X(177, WSQ_VAR_AUDIO_COMMAND, U8, HOST, 0, 0, false) \
  X(178, WSQ_VAR_AUDIO_DATA, BYTES, NONE, 0, 0, false) \
  X(179, WSQ_VAR_CODE_179, U32, BIG, 74, 0, false) \
  X(180, WSQ_VAR_CODE_180, U32, BIG, 75, 0, false) \
  X(181, WSQ_VAR_SPK_ALARM_TRIGGER, U32, BIG, 76, 0, false) \
  X(182, WSQ_VAR_SPK_ALARM_LOOP_TIMES, U32, BIG, 77, 0, false) \
  X(183, WSQ_VAR_CODE_183, U32, BIG, 78, 0, false) \
  X(184, WSQ_VAR_CODE_184, U32, BIG, 79, 0, false) \
  X(185, WSQ_VAR_CODE_185, U32, BIG, 80, 0, false) \
  X(186, WSQ_VAR_CODE_186, TEXT, NONE, 81, 0, false) \
  X(187, WSQ_VAR_CODE_187, TEXT, NONE, 82, 0, false) \
  X(188, WSQ_VAR_CODE_188, TEXT, NONE, 83, 0, false) \
  X(189, WSQ_VAR_CODE_189, TEXT, NONE, 84, 0, false) \
  X(190, WSQ_VAR_CODE_190, TEXT, NONE, 85, 0, false) \
  X(191, WSQ_VAR_CODE_191, TEXT, NONE, 86, 0, false) \
  X(192, WSQ_VAR_CODE_192, TEXT, NONE, 87, 0, false) \
  X(193, WSQ_VAR_PLAY_MOBILE_SUPPORTED, U8, HOST, 0, 0, false) \
  X(194, WSQ_VAR_CODE_194, U8, HOST, 0, 0, false) \
  X(195, WSQ_VAR_CONNECTION_STATUS_TEXT, TEXT, NONE, 0, 0, false) \
  X(196, WSQ_VAR_FW_VERSION, U32, BIG, 0, 0, false) \
  X(197, WSQ_VAR_CONFIG_VERSION, U32, BIG, 0, 0, false) \
  X(198, WSQ_VAR_CLIENT_MODEL_ID, TEXT, NONE, 0, 0, false) \
  X(199, WSQ_VAR_QRCODE_ID, U8, HOST, 0, 0, false) \
  X(200, WSQ_VAR_CAMERA_WAN_IP, U32, NET, 0, 0, false) \
  X(201, WSQ_VAR_FUNCTION_BITS, BYTES, NONE, 0, 0, false) \
  X(209, WSQ_VAR_PLAY_MOBILE, U8, HOST, 0, 0, false) \
  X(214, WSQ_VAR_TRIGGER_RECORD_COUNT, U8, HOST, 0, 0, false) \
  X(215, WSQ_VAR_TRIGGER_RECORDS, BYTES, NONE, 0, 0, false) \
  X(216, WSQ_VAR_SCENE_EVENT, BYTES, NONE, 0, 0, false) \
  X(217, WSQ_VAR_CODE_217, U8, HOST, 0, 0, false) \
  X(224, WSQ_VAR_STOP_REASON, TEXT, NONE, 0, 98, false) \
  X(225, WSQ_VAR_MY_WAN_IP, U32, NET, 0, 0, false) \
  X(226, WSQ_VAR_DEAD_PNS_MASK, U8, HOST, 0, 0, false) \
  X(227, WSQ_VAR_SDCARD_DELETE, U32, BIG, 0, 0, false) \
  X(228, WSQ_VAR_TEMPERATURE_RECORDS, SPECIAL, NONE, 88, 0, false) \
  X(229, WSQ_VAR_CLOUD_SELECT, U32, BIG, 89, 0, false) \
  X(230, WSQ_VAR_CLOUD_RECORDING_OPTION, U32, BIG, 90, 0, false) \
  X(231, WSQ_VAR_CLOUD_KEEP_DAYS, U32, BIG, 91, 0, false) \
  X(232, WSQ_VAR_CLOUD_LEFT_FREE_SPACE, U32, BIG, 92, 0, false) \
  X(233, WSQ_VAR_CLOUD_FULL_OPTION, U32, BIG, 93, 0, false) \
  X(234, WSQ_VAR_CLOUD_STATUS, U32, BIG, 94, 0, false) \
  X(235, WSQ_VAR_NAS_IP_ADDRESS, U32, BIG, 95, 0, false) \
  X(236, WSQ_VAR_NAS_SERVER_NAME, TEXT, NONE, 96, 0, false) \
  X(237, WSQ_VAR_NAS_SHARED_FOLDER, TEXT, NONE, 97, 0, false) \
  X(238, WSQ_VAR_NAS_ACCESS_ACCOUNT, TEXT, NONE, 98, 0, true) \
  X(239, WSQ_VAR_NAS_ACCESS_PASSWORD, TEXT, NONE, 99, 0, true) \
  X(240, WSQ_VAR_DROPBOX_TOKEN, TEXT, NONE, 100, 0, true) \
  X(241, WSQ_VAR_DROPBOX_TOKEN_SECRET, TEXT, NONE, 101, 0, true) \
  X(242, WSQ_VAR_CODE_242, U32, BIG, 102, 0, false) \
  X(243, WSQ_VAR_CODE_243, U32, BIG, 103, 0, false) \
  X(244, WSQ_VAR_LOCATE_RESULT, U8, HOST, 0, 0, false) \
  X(246, WSQ_VAR_FIRMWARE_URL, TEXT, NONE, 0, 120, false) \
  X(247, WSQ_VAR_UPGRADE_TYPE, U8, HOST, 0, 0, false) \
  X(248, WSQ_VAR_ANY_SETTINGS_WRITE, U8, HOST, 0, 0, false) \
  X(249, WSQ_VAR_P2P_TLV_DATA, BYTES, NONE, 0, 0, false) \
  X(250, WSQ_VAR_CAMID_COUNT, U8, HOST, 0, 0, false) \
  X(251, WSQ_VAR_CAMID_LIST, BYTES, NONE, 0, 0, false) \
  X(252, WSQ_VAR_CODE_252, U8, HOST, 0, 0, false) \
  X(254, WSQ_VAR_END, U8, HOST, 0, 0, false)

// Failure reasons (value of WSQ_VAR_FAILED_REASON). The viewer shows connection status 10 plus
// the reason. Reasons travel as a raw byte: some messages carry values beyond these names (0 for
// "unknown", 17, the camera's own result + 18, the upgrade statuses 3 and 225, and the model ID
// that WSQ_MSG_LOCATE_REP puts in this variable). ERR_CAMID_INVALID: the request's camera ID is
// not one the engine can use (base/camera_id.h), and nothing was sent for it.
#define WSQ_ERR_ROWS(X) \
  X(1, ERR_LOGIN_FAILED) \
  X(2, ERR_CAMERA_REFUSED) \
  X(3, ERR_CONNECT_FAILED) \
  X(4, ERR_SETTINGS_SET_UNREACHABLE) \
  X(5, ERR_SETTINGS_GET_UNREACHABLE) \
  X(7, ERR_PORT_QUERY_REJECTED) \
  X(8, ERR_CAMERA_ERROR) \
  X(11, ERR_CAMID_INVALID) \
  X(12, ERR_CAMID_NOT_EXIST) \
  X(13, ERR_CAMID_EXPIRED) \
  X(14, ERR_CAMID_DEACTIVATED) \
  X(23, ERR_CAMERA_OFFLINE) \
  X(24, ERR_NO_SERVER) \
  X(26, ERR_ADMIN_AUTH_FAILED) \
  X(27, ERR_WRONG_REGISTER_GROUP) \
  X(29, ERR_SETTINGS_RESULT_TIMEOUT)
// clang-format on

#define WSQ_ENUM_MSG_(code, name, dir, reply) name = code,
#define WSQ_ENUM_VAR_(code, name, width, order, cam, text_max, secret) name = code,
#define WSQ_ENUM_ERR_(code, name) name = code,
enum WSQ_MSG_TYPE_E : uint16_t { WSQ_MSG_TYPE_ROWS(WSQ_ENUM_MSG_) };
enum WSQ_VARIABLE_TYPE_E : uint16_t { WSQ_VARIABLE_ROWS(WSQ_ENUM_VAR_) };
enum ERR_NO_E : uint8_t { WSQ_ERR_ROWS(WSQ_ENUM_ERR_) };
#undef WSQ_ENUM_MSG_
#undef WSQ_ENUM_VAR_
#undef WSQ_ENUM_ERR_

#define WSQ_ROW_MSG_(code, name, dir, reply) \
  WsqCodeRow{code, #name, WSQ_DIR_##dir, WSQ_W_NONE, WSQ_ORDER_NONE, 0, 0, reply, false},
#define WSQ_ROW_VAR_(code, name, width, order, cam, text_max, secret) \
  WsqCodeRow{code, #name, WSQ_DIR_BOTH, WSQ_W_##width, WSQ_ORDER_##order, cam, text_max, 0, secret},
#define WSQ_ROW_ERR_(code, name) \
  WsqCodeRow{code, #name, WSQ_DIR_E2V, WSQ_W_U8, WSQ_ORDER_HOST, 0, 0, 0, false},
inline constexpr WsqCodeRow kWsqMsgTypes[] = {WSQ_MSG_TYPE_ROWS(WSQ_ROW_MSG_)};
inline constexpr WsqCodeRow kWsqVariables[] = {WSQ_VARIABLE_ROWS(WSQ_ROW_VAR_)};
inline constexpr WsqCodeRow kWsqErrors[] = {WSQ_ERR_ROWS(WSQ_ROW_ERR_)};
#undef WSQ_ROW_MSG_
#undef WSQ_ROW_VAR_
#undef WSQ_ROW_ERR_

// The one lookup: the row of `code` in `table`, or nullptr when the code has no meaning there.
constexpr const WsqCodeRow *WsqLookup(std::span<const WsqCodeRow> table, unsigned code) {
  for (const WsqCodeRow &row : table)
    if (row.code == code) return &row;
  return nullptr;
}

constexpr const WsqCodeRow *WsqMsgRow(unsigned code) { return WsqLookup(kWsqMsgTypes, code); }
constexpr const WsqCodeRow *WsqVarRow(unsigned code) { return WsqLookup(kWsqVariables, code); }
constexpr const WsqCodeRow *WsqErrRow(unsigned code) { return WsqLookup(kWsqErrors, code); }

// Name for log lines; "?" for a code the table does not hold.
constexpr const char *WsqName(std::span<const WsqCodeRow> table, unsigned code) {
  const WsqCodeRow *row = WsqLookup(table, code);
  return row != nullptr ? row->name : "?";
}

// Forms that differ from a variable's usual one in a particular message.
struct WsqVarForm {
  uint16_t var;
  uint16_t msg;
  WsqWidth width;
  WsqOrder order;
};
inline constexpr WsqVarForm kWsqVarForms[] = {
    {WSQ_VAR_MEDIA_PORT, WSQ_MSG_PLAY_REP, WSQ_W_U16, WSQ_ORDER_NET},
    {WSQ_VAR_MEDIA_PORT, WSQ_MSG_PLAYBACK_START_REP, WSQ_W_U16, WSQ_ORDER_NET},
    {WSQ_VAR_IPCAM_MODEL_ID, WSQ_MSG_PLAY_REP, WSQ_W_U32, WSQ_ORDER_BIG},
    {WSQ_VAR_CURRENT_IP_ADDR, WSQ_MSG_PLAY_REP, WSQ_W_U32, WSQ_ORDER_NET},
    {WSQ_VAR_CURRENT_TEMPERATURE, WSQ_MSG_TEMPERATURE_IND, WSQ_W_U8, WSQ_ORDER_HOST},
    {WSQ_VAR_TEMPERATURE_TYPE, WSQ_MSG_TEMPERATURE_IND, WSQ_W_U8, WSQ_ORDER_HOST},
    {WSQ_VAR_TEMPERATURE_ALARM_STATUS, WSQ_MSG_TEMPERATURE_IND, WSQ_W_U8, WSQ_ORDER_HOST},
};

// Width and order of variable `var` inside message `msg`; {WSQ_W_NONE, WSQ_ORDER_NONE} for a
// variable the table does not hold.
constexpr WsqVarForm WsqVarFormIn(unsigned var, unsigned msg) {
  for (const WsqVarForm &form : kWsqVarForms)
    if (form.var == var && form.msg == msg) return form;
  const WsqCodeRow *row = WsqVarRow(var);
  if (row == nullptr) return {static_cast<uint16_t>(var), static_cast<uint16_t>(msg), WSQ_W_NONE, WSQ_ORDER_NONE};
  return {static_cast<uint16_t>(var), static_cast<uint16_t>(msg), row->width, row->order};
}

// The camera's value kind of a variable that pairs with a camera code: 4 (u32 big-endian), 8
// (text) or 99 (special); 0 when the variable has no camera code.
constexpr uint8_t WsqCameraKind(const WsqCodeRow &row) {
  if (row.cam_code == 0) return 0;
  if (row.width == WSQ_W_TEXT) return 8;
  if (row.width == WSQ_W_SPECIAL) return 99;
  return 4;
}

// Viewer variable that pairs with camera setting code `cam_code`, or nullptr.
constexpr const WsqCodeRow *WsqVarRowForCameraCode(unsigned cam_code) {
  if (cam_code == 0) return nullptr;
  for (const WsqCodeRow &row : kWsqVariables)
    if (row.cam_code == cam_code) return &row;
  return nullptr;
}

// Passwords, keys, tokens and account names: their values show as "***" in every log line and
// dump. Includes the camera codes they travel as inside a raw camera TLV list.
constexpr bool WsqVarIsSecret(unsigned var) {
  const WsqCodeRow *row = WsqVarRow(var);
  return row != nullptr && row->secret;
}
constexpr bool WsqCameraCodeIsSecret(unsigned cam_code) {
  const WsqCodeRow *row = WsqVarRowForCameraCode(cam_code);
  return row != nullptr && row->secret;
}
// `text` itself, or "***" when variable `var` is a secret (for "%s" in log lines).
constexpr const char *WsqLogText(unsigned var, const char *text) {
  if (WsqVarIsSecret(var)) return "***";
  return text != nullptr ? text : "";
}
