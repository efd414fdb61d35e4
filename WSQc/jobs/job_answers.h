// What a one-shot settings job tells the viewer: one row per job (video, night-mode and
// mobile-stream settings, each read and written), read by the direct and relayed route
// (settings_jobs), by the HTTP tunnel route (tunnel_handling) and by the resend scan when the
// camera stays silent (retransmit). A job's reply type, its failure reasons and whether its
// answer carries the camera's settings live here and nowhere else.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "base/wsq_codes.h"
#include "core/camera_datagram.h"
#include "local/settings_payloads.h"
#include "core/sock_table.h"

// The settings an answer carries on to the viewer.
enum class JobSettings : uint8_t {
  kNone,       // a write: the reply says done or failed, nothing more
  kVideo,      // the video settings record
  kNightMode,  // the night-mode record
  kMobile,     // the mobile-stream record (read by the video settings reader)
};

struct JobAnswerRow {
  uint8_t request_op;    // camera opcode of the job's request
  uint8_t state;         // the job slot's state on the direct or relayed route
  uint8_t tunnel_state;  // the job slot's state through an HTTP tunnel
  uint8_t ok_op;         // the camera's answer when the job succeeded
  uint8_t fail_op;       // its failure answer, 0 when it has none of its own
  uint16_t reply;        // the viewer's reply type
  uint8_t refused;       // reason when the camera answered anything but ok_op
  uint8_t unreachable;   // reason when the camera never answered or no route was left
  JobSettings settings;  // a success carries these settings on to the viewer
  size_t settings_min;    // bytes a success needs for them (0: none read)
  const char *what;      // the settings' name in the log line of a short answer
};

// A refused write is the camera turning the admin account down; a refused read is reported as a
// read that did not get through. A night-mode write is refused with the video write's opcode.
// clang-format off
inline constexpr JobAnswerRow kJobAnswerRows[] = {
  // request               state                    tunnel state                ok answer                  failure answer
  {GET_SETTINGS_OP,      STATE_GET_SETTINGS,      STATE_HT_GET_SETTINGS,      GET_SETTINGS_RESP_OP,      GET_SETTINGS_FAIL_OP,
   WSQ_MSG_GET_SETTINGS_REP,      ERR_SETTINGS_GET_UNREACHABLE, ERR_SETTINGS_GET_UNREACHABLE,
   JobSettings::kVideo, kVideoSettingsAnswerMin, "video settings"},
  {SET_SETTINGS_OP,      STATE_SET_SETTINGS,      STATE_HT_SET_SETTINGS,      SET_SETTINGS_RESP_OP,      SET_SETTINGS_FAIL_OP,
   WSQ_MSG_SET_SETTINGS_REP,      ERR_ADMIN_AUTH_FAILED,        ERR_SETTINGS_SET_UNREACHABLE,
   JobSettings::kNone, 0, nullptr},
  {GET_IR_SETTINGS_OP,   STATE_GET_IR_SETTINGS,   STATE_HT_GET_IR_SETTINGS,   GET_IR_SETTINGS_RESP_OP,   0,
   WSQ_MSG_GET_IR_SETTINGS_REP,   ERR_SETTINGS_GET_UNREACHABLE, ERR_SETTINGS_GET_UNREACHABLE,
   JobSettings::kNightMode, kIrSettingsAnswerMin, "night-mode settings"},
  {SET_IR_SETTINGS_OP,   STATE_SET_IR_SETTINGS,   STATE_HT_SET_IR_SETTINGS,   SET_IR_SETTINGS_RESP_OP,   SET_SETTINGS_FAIL_OP,
   WSQ_MSG_SET_IR_SETTINGS_REP,   ERR_ADMIN_AUTH_FAILED,        ERR_SETTINGS_SET_UNREACHABLE,
   JobSettings::kNone, 0, nullptr},
  {GET_3GPP_SETTINGS_OP, STATE_GET_3GPP_SETTINGS, STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_RESP_OP, GET_3GPP_SETTINGS_FAIL_OP,
   WSQ_MSG_GET_3GPP_SETTINGS_REP, ERR_SETTINGS_GET_UNREACHABLE, ERR_SETTINGS_GET_UNREACHABLE,
   JobSettings::kMobile, k3gppSettingsAnswerMin, "mobile-stream settings"},
  {SET_3GPP_SETTINGS_OP, STATE_SET_3GPP_SETTINGS, STATE_HT_SET_3GPP_SETTINGS, SET_3GPP_SETTINGS_RESP_OP, SET_3GPP_SETTINGS_FAIL_OP,
   WSQ_MSG_SET_3GPP_SETTINGS_REP, ERR_ADMIN_AUTH_FAILED,        ERR_SETTINGS_SET_UNREACHABLE,
   JobSettings::kNone, 0, nullptr},
};
// clang-format on

// The row of a job slot state (either route) or of a request opcode; nullptr when there is none.
const JobAnswerRow *JobAnswerRowOfState(uint8_t state);
const JobAnswerRow *JobAnswerRowOfRequest(uint8_t request_op);

enum class JobOutcome : uint8_t {
  kNotAJob,  // the state is no settings job's: the caller's own rules apply
  kOk,       // reply done (with the settings when the row has any)
  kFailed,   // reply failed with the row's `refused` reason
  kShort,    // a success too short for the settings it carries: dropped, the job keeps waiting
};
struct JobAnswer {
  const JobAnswerRow *row;  // nullptr with kNotAJob
  JobOutcome outcome;
};
// What camera answer `op` of `len` bytes means to a job whose slot is in `state`. The job's
// success answer succeeds, any other answer fails it: both routes hand over only datagrams that
// belong to the job (the direct route offers only the opcodes the state expects).
JobAnswer JobAnswerOf(uint8_t state, uint8_t op, int len);
// Sends the settings of a successful answer (a row with a payload) to the viewer at `to` as the
// row's reply, through `slot` when it is given.
void SendJobSettings(const JobAnswerRow &row, SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int window_no,
                     const uint8_t *pkt, int len);
