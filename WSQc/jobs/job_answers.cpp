/*
 * Maps camera answers to settings jobs through the kJobAnswerRows table: the lookups find a job's
 * row, JobAnswerOf classifies an answer against it, and SendJobSettings forwards a success's
 * settings.
 */
#include "jobs/job_answers.h"

#include "local/osr_reply.h"

// Linear scan returning the first row whose direct or tunnel state matches, so both routes share
// one row.
const JobAnswerRow *JobAnswerRowOfState(uint8_t state) {
  for (const JobAnswerRow &row : kJobAnswerRows)
    if (row.state == state || row.tunnel_state == state) return &row;
  return nullptr;
}

const JobAnswerRow *JobAnswerRowOfRequest(uint8_t request_op) {
  for (const JobAnswerRow &row : kJobAnswerRows)
    if (row.request_op == request_op) return &row;
  return nullptr;
}

JobAnswer JobAnswerOf(uint8_t state, uint8_t op, int len) {
  const JobAnswerRow *row = JobAnswerRowOfState(state);
  if (row == nullptr) return {nullptr, JobOutcome::kNotAJob};
  // Any opcode but ok_op fails, its own fail_op included.
  if (op != row->ok_op) return {row, JobOutcome::kFailed};
  // Only rows carrying settings check length; a negative len also counts as short.
  if (row->settings != JobSettings::kNone && (len < 0 || static_cast<size_t>(len) < row->settings_min))
    return {row, JobOutcome::kShort};
  return {row, JobOutcome::kOk};
}

void SendJobSettings(const JobAnswerRow &row, SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int window_no,
                     const uint8_t *pkt, int len) {
  switch (row.settings) {
    // Mobile-stream answers go out through the video settings sender.
    case JobSettings::kVideo:
    case JobSettings::kMobile:
      SendGetSettingsReply2OSR(slot, to, row.reply, window_no, pkt, len);
      break;
    case JobSettings::kNightMode:
      SendGetIRSettingsReply2OSR(slot, to, row.reply, window_no, pkt, len);
      break;
    case JobSettings::kNone:
      break;
  }
}
