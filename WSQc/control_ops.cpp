#include "control_ops.h"

// Answers whether a model ID appears in kRemoteMotorModels, by a linear search. The
// control-message senders below return fixed results.
bool HasRemoteMotorControl(uint8_t model_id) {
  for (uint8_t m : kRemoteMotorModels)
    if (m == model_id) return true;
  return false;
}

ControlOptions ControlOptionsOf(const INTERNAL_MSG_CONTAINER_T *) { return ControlOptions{}; }

int ControlMsg2IPCGeneric(int, uint8_t, uint8_t, uint8_t, const INTERNAL_MSG_CONTAINER_T *) { return 0; }
int ControlMsg2IPC(MULTI_SOCKFD_NAME *, int window, uint8_t, uint8_t, uint8_t, const INTERNAL_MSG_CONTAINER_T *) {
  // The result depends only on the window: a negative window gives -1, any other gives -2.
  return window < 0 ? -1 : -2;
}
int ControlMsg2IPCOverMediaCH(SOCKFD_INFO_NAME *, int, uint8_t, uint8_t, const INTERNAL_MSG_CONTAINER_T *) { return -1; }
int SendCmdOverExistingConnection2IPC(int, uint8_t, uint8_t) { return -1; }
int8_t ProcessP2PConfFailResponse(SOCKFD_INFO_NAME *, uint8_t, const uint8_t *, const uint8_t *, int) { return -3; }
