/*
 * Parses the few transport-stream and elementary-stream headers the demultiplexer consults, with
 * no state shared between calls. parsePMT walks the program map entry loop and looks each stream
 * type up in kStreamTypes. IsKeyFrame and both size readers find NAL or VOP headers with
 * FindStartCode, so every scan stays within the size the caller passes. The H.264 size reader
 * first copies one NAL's payload through UnescapeNal into a 1 KiB buffer, and ReadSps then reads
 * it with a BitContext. Both size readers write width and height only when every check passes, so
 * a failed read leaves the caller's values as they were.
 */
#include "es_headers.h"

#include <algorithm>
#include <array>

#include "bit_reader.h"
#include "media_log.h"

namespace ostrel::media {

namespace {

// One known program map stream type: whether it is audio, whether a video type is H.264, and the
// log text printed when it is found.
struct StreamTypeRow {
  uint8_t type;
  bool audio;
  bool h264;  // for video rows
  const char *line;
};

// The stream types a camera announces; anything else is passed over.
constexpr std::array<StreamTypeRow, 5> kStreamTypes{{
    {kStreamTypeMpeg1Audio, true, false, "\n foundAudio = 1, MP2\n"},
    {kStreamTypeMpeg2Audio, true, false, "\n foundAudio = 1, MP2\n"},
    {kStreamTypePrivateG711, true, false, "\n foundAudio = 1, G.711u\n"},
    {kStreamTypeMpeg4Video, false, false, "\n foundVideo = 1, MP4V\n"},
    {kStreamTypeH264, false, true, "\n foundVideo = 1, H.264\n"},
}};

// A linear search over the table; nullptr tells parsePMT to skip the entry without marking audio
// or video.
const StreamTypeRow *FindStreamType(uint8_t type) {
  for (const auto &row : kStreamTypes)
    if (row.type == type) return &row;
  return nullptr;
}

// The low 12 bits of a big-endian pair, as section_length, program_info_length and ES_info_length
// are laid out: bytes B0 2A give 0x02A = 42.
inline uint16_t Len12(const uint8_t *p) { return static_cast<uint16_t>(((p[0] & 0x0F) << 8) | p[1]); }

// Next start code 00 00 01 at or after `from`; returns its offset or `size` when none.
size_t FindStartCode(const uint8_t *p, size_t size, size_t from) {
  // i + 3 <= size keeps all three compared bytes inside the range; a range shorter than 3 bytes
  // returns size at once.
  for (size_t i = from; i + 3 <= size; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  return size;
}

// The RBSP of one NAL unit (emulation prevention bytes 00 00 03 removed), up to the next start
// code, into out. A sequence parameter set is well under 1 KiB; a longer one is cut and reads as
// overrun.
size_t UnescapeNal(const uint8_t *p, size_t size, uint8_t *out, size_t out_size) {
  size_t n = 0;
  int zeros = 0;
  // Stops at whichever comes first: the input end, a full output buffer or the next start code.
  // Example: input 00 00 03 01 emits 00 00 01, because the 03 after two zeros is dropped and the
  // zero count restarts.
  for (size_t i = 0; i < size && n < out_size; ++i) {
    uint8_t b = p[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    // Two zeros followed by 00 or 01 start the next start code, so the copy ends there; the two
    // zeros already copied stay at the end of out.
    if (zeros >= 2 && b <= 1) break;  // next start code
    zeros = (b == 0) ? zeros + 1 : 0;
    out[n++] = b;
  }
  return n;
}

// Profiles whose SPS carries chroma_format_idc, bit depths and the scaling matrix flag; for any
// other profile ReadSps keeps chroma at 1 (4:2:0).
bool HighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Reads and discards one scaling list. Only whether next becomes 0 matters: after that no more
// deltas are read, though the loop still runs to size. It stops early on overrun.
void SkipScalingList(BitContext &bits, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size && !bits.overrun(); ++j) {
    if (next != 0) next = (last + bits.GetSEGolomb() + 256) % 256;
    last = (next == 0) ? last : next;
  }
}

// Accepts sides from 1 to kMaxPictureSide; 0 or anything larger fails the reader that asks.
bool SideOk(uint32_t v) { return v > 0 && v <= kMaxPictureSide; }

// Reads one SPS RBSP (after the NAL header byte).
int ReadSps(const uint8_t *rbsp, size_t n, uint32_t &width, uint32_t &height) {
  // Returns 1 and writes width and height only at the end; every early 0 leaves both untouched.
  BitContext bits(rbsp, n);
  uint32_t profile = bits.GetBits(8);
  bits.SkipBits(16);  // constraint flags, level
  bits.GetUEGolomb();  // seq_parameter_set_id
  uint32_t chroma = 1;
  bool separate_planes = false;
  if (HighProfile(profile)) {
    chroma = bits.GetUEGolomb();
    // A chroma_format_idc above 3 is rejected here, which keeps the unit choice below to the cases
    // 0 to 3.
    if (chroma > 3) return 0;
    if (chroma == 3) separate_planes = bits.GetBits(1);
    bits.GetUEGolomb();  // bit_depth_luma_minus8
    bits.GetUEGolomb();  // bit_depth_chroma_minus8
    bits.SkipBits(1);    // qpprime_y_zero_transform_bypass
    if (bits.GetBits(1)) {  // seq_scaling_matrix_present
      // 4:4:4 (chroma 3) has 12 list flags, other formats 8; the first six lists hold 16 entries,
      // the rest 64.
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (bits.GetBits(1)) SkipScalingList(bits, i < 6 ? 16 : 64);
    }
  }
  bits.GetUEGolomb();  // log2_max_frame_num_minus4
  uint32_t poc_type = bits.GetUEGolomb();
  // pic_order_cnt_type 0 carries one more field, type 1 a cycle of offsets, type 2 nothing; any
  // other type rejects the SPS.
  if (poc_type == 0) {
    bits.GetUEGolomb();
  } else if (poc_type == 1) {
    bits.SkipBits(1);
    bits.GetSEGolomb();
    bits.GetSEGolomb();
    uint32_t cycle = bits.GetUEGolomb();
    // A cycle longer than 255 is rejected before the loop, which bounds the number of reads.
    if (cycle > 255) return 0;
    for (uint32_t i = 0; i < cycle; ++i) bits.GetSEGolomb();
  } else if (poc_type != 2) {
    return 0;
  }
  bits.GetUEGolomb();  // max_num_ref_frames
  bits.SkipBits(1);    // gaps_in_frame_num_value_allowed
  // Both fields are coded minus one, so a coded 0 means one macroblock or map unit.
  uint32_t w_mbs = bits.GetUEGolomb() + 1;
  uint32_t h_map = bits.GetUEGolomb() + 1;
  uint32_t frame_mbs_only = bits.GetBits(1);
  if (!frame_mbs_only) bits.SkipBits(1);  // mb_adaptive_frame_field
  bits.SkipBits(1);                       // direct_8x8_inference
  uint32_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
  bool cropping = bits.GetBits(1);
  if (cropping) {
    crop_l = bits.GetUEGolomb();
    crop_r = bits.GetUEGolomb();
    crop_t = bits.GetUEGolomb();
    crop_b = bits.GetUEGolomb();
  }
  // Overrun is tested only once, after every field has been read. The caps bound both counts
  // before they are multiplied: 8192 / 16 = 512 macroblocks.
  if (bits.overrun() || w_mbs > kMaxPictureSide / 16 || h_map > kMaxPictureSide / 16) return 0;
  uint32_t w = w_mbs * 16;
  // Field-coded streams (frame_mbs_only 0) count map units per field, so the height doubles: 34
  // map units give 2 * 34 * 16 = 1088.
  uint32_t h = (2 - frame_mbs_only) * h_map * 16;
  uint32_t chroma_array = separate_planes ? 0 : chroma;
  // Crop offsets count in units that depend on chroma subsampling and field coding. Progressive
  // 4:2:0 gives 2 by 2, so crop_b = 4 removes 8 rows and 1088 becomes 1080; monochrome or separate
  // planes use 1 by (2 - frame_mbs_only).
  uint32_t unit_x = 1, unit_y = 2 - frame_mbs_only;
  if (chroma_array != 0) {
    unit_x = chroma_array == 3 ? 1 : 2;
    unit_y = (chroma_array == 1 ? 2 : 1) * (2 - frame_mbs_only);
  }
  // The sums are taken in 64 bits so large crop values cannot wrap; a crop that would remove the
  // whole side rejects the SPS instead of underflowing.
  uint64_t cut_w = static_cast<uint64_t>(unit_x) * (static_cast<uint64_t>(crop_l) + crop_r);
  uint64_t cut_h = static_cast<uint64_t>(unit_y) * (static_cast<uint64_t>(crop_t) + crop_b);
  if (cut_w >= w || cut_h >= h) return 0;
  w -= static_cast<uint32_t>(cut_w);
  h -= static_cast<uint32_t>(cut_h);
  // Cameras at 640x360 send 23 macroblock rows without a cropping window and mean 360.
  if (!cropping && h == 368) h = 360;
  if (!SideOk(w) || !SideOk(h)) return 0;
  width = w;
  height = h;
  return 1;
}

}  // namespace

// Byte 0 must be a zero pointer field and byte 1 table_id 2; 13 bytes cover the fixed header
// through program_info_length.
int parsePMT(const uint8_t *data, size_t size, StreamDescription &stream) {
  if (data == nullptr || size < 13 || data[0] != 0 || data[1] != 2) return -1;
  uint16_t program = static_cast<uint16_t>((data[4] << 8) | data[5]);
  // Only program number 1 is read; any other program returns -2 and leaves stream untouched.
  if (program != 1) return -2;
  size_t section_length = Len12(data + 2);
  // The section runs from byte 1 for 3 + section_length bytes; its last 4 bytes are the CRC.
  size_t section_end = 1 + 3 + section_length;
  // After the length field, a section_length under 13 cannot hold the fixed fields plus the CRC.
  // Example: section_length 23 ends the section at byte 27, and the entries end at 23.
  if (section_length < 13 || section_end > size) return -1;
  size_t entries_end = section_end - 4;
  // Entries start after the 13 fixed bytes and the program info, whose length sits in bytes 11 and
  // 12.
  size_t pos = 13 + Len12(data + 11);
  bool audio = false, video = false;
  // Each entry needs its 5 fixed bytes (type, PID, ES_info_length) before the CRC. The loop ends
  // once both an audio and a video entry have been seen.
  while (pos + 5 <= entries_end && !(audio && video)) {
    const StreamTypeRow *row = FindStreamType(data[pos]);
    if (row != nullptr) {
      MEDIA_INFO("%s", row->line);
      if (row->audio) {
        audio = true;
      } else {
        video = true;
        // A video entry sets the codec flag; entries of unknown type leave it as it was.
        stream.isH264Stream = row->h264;
      }
    }
    pos += 5 + Len12(data + pos + 3);
  }
  // Set even when no known stream type was found: 0 means the section was read, not that it held a
  // stream.
  stream.pmt_parsed = true;
  return 0;
}

// For H.264 the first slice NAL decides: type 5 (IDR) is key, type 1 is not, and any other NAL
// type is passed over. For MPEG-4 Part 2 the first VOP start code (B6) decides by the byte after
// it.
int IsKeyFrame(const uint8_t *es, size_t size, bool h264) {
  if (es != nullptr) {
    // i + 3 < size guarantees that the byte after the start code exists; the next search begins
    // just past it.
    for (size_t i = FindStartCode(es, size, 0); i + 3 < size; i = FindStartCode(es, size, i + 3)) {
      uint8_t next = es[i + 3];
      if (h264) {
        uint8_t nal = next & 0x1F;
        if (nal == 5) return 1;
        if (nal == 1) return 0;
      } else if (next == 0xB6) {
        // A VOP cut off right after its start code ends the scan undecided.
        if (i + 4 >= size) break;
        return es[i + 4] < 64 ? 1 : 0;  // top two bits: vop_coding_type, 00 = I
      }
    }
  }
  // Reached for a null range, a range with no slice NAL or VOP, or a VOP cut off after its start
  // code.
  MEDIA_INFO_LIMITED("\n Err - No enough byte to figure out Key-frame!");
  return -1;
}

// 0xBD is recorded as G.711 mu-law and 0xC0-0xCF as MPEG audio. A video id returns 1 without
// touching isG711mu, and any other id returns 0.
int IsVideoAudioData(uint8_t streamId, StreamDescription &stream) {
  if (streamId == 0xBD) {
    stream.isG711mu = true;
    return 1;
  }
  if (streamId >= 0xC0 && streamId <= 0xCF) {
    stream.isG711mu = false;
    return 1;
  }
  return IsVideoStreamId(streamId) ? 1 : 0;
}

int parseH264VideoFrameWidthHeight(const uint8_t *data, size_t length, uint32_t &width, uint32_t &height) {
  if (data != nullptr) {
    // Only the first SPS (NAL type 7) is read; if it is damaged, 0 is returned without looking at
    // any later SPS.
    for (size_t i = FindStartCode(data, length, 0); i + 3 < length; i = FindStartCode(data, length, i + 3)) {
      if ((data[i + 3] & 0x1F) != 7) continue;
      // Since i + 3 < length, i + 4 <= length holds, so the remaining length computed below cannot
      // wrap.
      uint8_t rbsp[1024];
      size_t n = UnescapeNal(data + i + 4, length - (i + 4), rbsp, sizeof rbsp);
      if (ReadSps(rbsp, n, width, height) != 1) {
        MEDIA_BAD_INPUT("\n Unreadable SPS, len = %zu\n", length);
        return 0;
      }
      MEDIA_INFO("\n H264 width = %u, height = %u\n", width, height);
      return 1;
    }
  }
  MEDIA_INFO_LIMITED("\n Not found SPS, len = %zu\n", length);
  return 0;
}

// Reads the first header whose start code is followed by a byte from 0x20 to 0x2F, field by field,
// up to the 13-bit width and height.
int parseVideoFrameWidthHeight(const uint8_t *data, size_t length, uint32_t &width, uint32_t &height) {
  if (data == nullptr) return 0;
  size_t i = FindStartCode(data, length, 0);
  while (i + 3 < length && (data[i + 3] & 0xF0) != 0x20) i = FindStartCode(data, length, i + 3);
  // This also covers the case of no such header: the search then leaves i at or past length - 3.
  if (i + 4 >= length) return 0;
  BitContext bits(data + i + 4, length - (i + 4));
  bits.SkipBits(1);  // random_accessible_vol
  bits.SkipBits(8);  // video_object_type_indication
  if (bits.GetBits(1)) bits.SkipBits(7);  // is_object_layer_identifier: verid, priority
  if (bits.GetBits(4) == 15) bits.SkipBits(16);  // extended pixel aspect ratio
  if (bits.GetBits(1)) {  // vol_control_parameters
    bits.SkipBits(3);      // chroma_format, low_delay
    if (bits.GetBits(1)) bits.SkipBits(79);  // vbv_parameters
  }
  uint32_t shape = bits.GetBits(2);
  bits.SkipBits(1);
  uint32_t resolution = bits.GetBits(16);
  bits.SkipBits(1);
  // The increment's width is the bit count of resolution - 1. Example: resolution 30 gives 29 =
  // 11101b, so 5 bits are skipped. Resolution 1 or 0 gives 0 bits, which is raised to 1.
  if (bits.GetBits(1)) {  // fixed_vop_rate: increment in as many bits as resolution - 1 needs
    int n = 0;
    for (uint32_t v = resolution > 0 ? resolution - 1 : 0; v != 0; v >>= 1) ++n;
    bits.SkipBits(static_cast<size_t>(std::max(n, 1)));
  }
  // Only rectangular shape (0) carries width and height at this point; any other shape returns 0.
  if (shape != 0) return 0;
  bits.SkipBits(1);
  // A 13-bit width, then a 13-bit height, each preceded by one skipped marker bit.
  uint32_t w = bits.GetBits(13);
  bits.SkipBits(1);
  uint32_t h = bits.GetBits(13);
  if (bits.overrun() || !SideOk(w) || !SideOk(h)) return 0;
  width = w;
  height = h;
  return 1;
}

}  // namespace ostrel::media
