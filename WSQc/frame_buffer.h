// Receive state of the robust media transport, one per window: the ring buffer with its list of
// gaps, and the list of frames being assembled for play-out.
#pragma once

#include <cstdint>

constexpr int kRobustGapNodes = 300;
constexpr int kRobustFrameNodes = 960;

struct ROBUST_LINKLIST_NAME_T {
  ROBUST_LINKLIST_NAME_T *free_next;
  ROBUST_LINKLIST_NAME_T *next;
  uint8_t in_use;
  uint64_t nack_time;
  uint8_t resend_cnt;
  uint32_t ack;
  uint32_t nack;
  uint8_t *p_data;
};

struct ROBUST_CONTEXT_T {
  uint64_t overflow_top_boundary;
  uint64_t overflow_bottom_boundary;
  uint32_t expected_offset;
  int32_t lost_cnt;
  uint8_t *p_buffer;  // heap, owned by the window
  uint8_t *buffer_end;
  uint8_t *p_read;
  uint8_t *p_write;
  ROBUST_LINKLIST_NAME_T *p_lost_head;
  ROBUST_LINKLIST_NAME_T *p_lost_tail;
  ROBUST_LINKLIST_NAME_T *p_current;
  ROBUST_LINKLIST_NAME_T *p_free;
  ROBUST_LINKLIST_NAME_T nodes[kRobustGapNodes];
};

struct FRAME_LINKLIST_NAME {
  FRAME_LINKLIST_NAME *free_next;
  FRAME_LINKLIST_NAME *next;
  uint8_t flags;  // 0x04 complete, 0x08 in use, 0x10 start seen, 0x20 end seen, 0x40 key, 0x80 file end
  uint8_t file_id;
  uint32_t frame_size;
  uint32_t received;
  uint32_t frame_no;
  uint32_t start_offset;
  uint32_t end_offset;
  uint32_t highest_offset;
  uint32_t frame_time;
  uint8_t *p_frame_data;
};

struct FRAME_CONTEXT_T {
  uint16_t frame_cnt;
  uint16_t played_cnt;
  uint64_t play_start_ms;
  uint64_t first_frame_time;
  uint32_t played_end;
  uint32_t acked_offset;
  uint32_t resend_interval_ms;
  uint64_t measure_time_ms;
  uint8_t measured_resend_cnt;
  uint8_t base_resend_cnt;
  ROBUST_LINKLIST_NAME_T *measured_node;
  uint64_t last_ack_ms;
  FRAME_LINKLIST_NAME *p_frame_head;
  FRAME_LINKLIST_NAME *p_frame_tail;
  FRAME_LINKLIST_NAME *p_free;
  FRAME_LINKLIST_NAME nodes[kRobustFrameNodes];
};
