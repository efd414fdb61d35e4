#include "ts_demux.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media_log.h"
#include "ts_packet.h"

namespace ostrel::media {

namespace {

constexpr uint16_t kPmtPid = 0xFFF;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;
// A PES of exactly this payload says the frame goes on in the next PES.
constexpr int64_t kSplitPes = 64000;
// An audio time this far from the previous one is a damaged header, not a jump of the camera.
constexpr int64_t kAudioRepairWindowMs = 30000;
constexpr int64_t kAudioRepairStepMs = 100;
// Bit of the engine's log mask that asks for the jitter line on every frame.
constexpr uint32_t kLogJitter = 0x1000000;

// ---- Tables ----

struct CorrectionRow {
  int32_t minFps;
  int32_t correctionMs;
};
// Slow streams jitter more by their nature; this much of the measured jitter is not the network.
constexpr std::array<CorrectionRow, 6> kCorrection{{
    {27, 0}, {22, 20}, {17, 30}, {12, 45}, {7, 30}, {1, 65},
}};

struct TargetRow {
  int32_t maxJitter;  // corrected jitter up to and including this
  int64_t targetMs;
};
// Row 0 (40 ms or less) depends on where the camera is; see BufferTargetFor.
constexpr std::array<TargetRow, 5> kTarget{{
    {200, 3000}, {399, 5000}, {599, 7000}, {799, 9000}, {INT32_MAX, 10000},
}};
constexpr int32_t kQuietJitter = 40;
constexpr int64_t kQuietTargetSd = 2000, kQuietTargetLan = 300, kQuietTargetWan = 1000;

constexpr std::array<int32_t, 4> kJitterClassBelow{60, 80, 100, 130};

// ---- Helpers ----

void SplitTime(const ChannelState &s, int64_t ptsMs, int64_t &ptss, int32_t &ptsms) {
  int64_t t = s.basetime.load() + ptsMs;
  if (t < 0) t = 0;
  ptss = t / 1000;
  ptsms = static_cast<int32_t>(t % 1000);
}

bool IsH264(const ChannelState &s) { return s.stream.isH264Stream.load(); }

// Drop mode (1 or 3, which act alike) until the next key frame that finds room; counted when it
// interrupts normal reception.
void EnterDropMode(ChannelState &s, uint8_t mode) {
  if (s.DropMode.exchange(mode) == 0) s.dropModeEntries.fetch_add(1, std::memory_order_relaxed);
}

// Forgets the video frame in assembly and waits for a key frame. Ring lock held.
void AbandonFrame(ChannelState &s, ESFrameSlot &slot, uint8_t dropMode) {
  slot.length = 0;
  slot.isFree = true;
  slot.tentative = false;
  s.pes_size = 0;
  s.pes_open = false;
  s.isSameFrame = false;
  EnterDropMode(s, dropMode);
}

// Grows the assembly buffer to hold at least `need` bytes, keeping what it holds.
bool GrowFrameBuf(ChannelState &s, int64_t need) {
  if (static_cast<int64_t>(s.VideoFrameBuf.size()) >= need) return true;
  try {
    s.VideoFrameBuf.resize(static_cast<size_t>(need));
  } catch (const std::bad_alloc &) {
    MEDIA_ERR("\n Realloc %lld bytes failed. Error !!!!!!!!!!!!!!!\n", static_cast<long long>(need));
    return false;
  }
  return true;
}

// ---- Jitter and buffering, after each stored video frame ----

void UpdatePacing(ChannelState &s, int64_t ptsMs) {
  const int64_t now = static_cast<int64_t>(s.clock());
  if (s.systemBaseTime.load() == 0) {
    s.systemBaseTime = now;
    s.base_pts = ptsMs;
  } else {
    s.systemCurrentTime = now;
    int64_t d64 = (s.systemCurrentTime - s.systemBaseTime.load()) - (ptsMs - s.base_pts);
    int32_t d = static_cast<int32_t>(d64);
    int64_t magnitude = d < 0 ? -static_cast<int64_t>(d) : d;
    int32_t j = s.jitterValue.load();
    s.jitterValue = static_cast<int32_t>(j + (magnitude - j) / 16);
    s.systemBaseTime = s.systemCurrentTime;
    s.base_pts = ptsMs;
  }

  const int32_t fps = s.frame_rate_value.load();
  s.jitter_Correction = JitterCorrectionFor(fps, s.jitter_Correction.load());
  const int32_t corrected = s.jitterValue.load() - s.jitter_Correction.load();
  s.bufferStartPtsms = BufferTargetFor(corrected, s.sdPlaying(), s.checkIsLAN.load()) +
                       s.pacing.extendBufferSeconds.load();

  setJitterStableCnt(s, JitterClassOf(s.jitterValue.load()));

  const int64_t buffered = ptsMs - s.pts_ms_of_current_frame.load();
  const int64_t limit = s.bufferStartPtsms.load() + (s.checkIsLAN.load() ? 700 : 3000);
  if (s.jitterState.load() != 0 && s.channel != 6) {
    s.pacing.isSoundSpeed = buffered > limit ? 1 : 0;
  } else if (buffered < limit) {
    s.pacing.isSoundSpeed = 0;
  }

  s.frame_rate_count += 1;
  s.renderLimitValue = RenderLimitFor(s.bufferSize.load(), s.bufferStartPtsms.load(), fps);
}

// Stores the video frame in assembly when it is whole. Ring lock held; takes the store lock.
bool CompleteFrame(ChannelState &s) {
  ESFrameSlot &slot = s.ESFrame[s.frame_index];
  if (slot.isFree) return false;
  if (s.pes_open) s.pes_size = slot.length;
  if (slot.length != s.pes_size || slot.length <= 0) return false;
  slot.isFree = true;
  // The first packet decided key or not to leave drop mode early; the whole access unit decides
  // what the row says.
  int key = IsKeyFrame(s.VideoFrameBuf.data(), static_cast<size_t>(slot.length), IsH264(s));
  if (key >= 0) slot.isKey = key == 1;
  if (slot.tentative) {
    slot.tentative = false;
    if (!slot.isKey) {
      slot.length = 0;
      return false;
    }
    MEDIA_INFO_LIMITED("\n End of Drop mode~");
    s.DropMode = 0;
  }
  if (s.wait4buf.load() && s.frame_index >= 1) {
    MEDIA_INFO("\n wait4buf[%d] = 0\n", s.channel);
    s.wait4buf = false;
  }

  {
    std::lock_guard<std::mutex> store(s.db_mutex);
    if (slot.isKey) {
      if (s.frame_rate_count == 0) {
        s.firstKeyFramePtsms = slot.pts_ms;
      } else {
        int64_t interval = (slot.pts_ms - s.firstKeyFramePtsms) / s.frame_rate_count;
        // Key frames with the same time give no interval; the rate stays what it was.
        if (interval > 0) s.frame_rate_value = static_cast<int32_t>(1000 / interval);
        s.firstKeyFramePtsms = slot.pts_ms;
        s.frame_rate_count = 0;
      }
    }
    if (s.database != nullptr) {
      if (slot.isKey) {
        InfoRow info{s.stream.ResolutionWidth_ipad.load(), s.stream.ResolutionHeight_ipad.load(),
                     s.audioValue.load() == 2 ? 1 : 0, IsH264(s) ? 1 : 0};
        if (s.channel == 6) {
          s.database->insertInfo(info);
        } else if (s.gRecordingFlag.load() == 1) {
          s.database->insertInfo(info);
          s.gRecordingFlag = 2;
        }
        if (s.gRecordingFlag.load() == 2) s.database->checkpoint();
      }
      FrameRecord row;
      row.isKey = slot.isKey;
      row.isVideo = true;
      row.ptss = slot.ptss;
      row.ptsms = slot.ptsms;
      row.refID = slot.isKey ? 0 : s.KeyRefID.load();
      row.data = s.VideoFrameBuf.data();
      row.size = static_cast<size_t>(slot.length);
      s.database->insertFrame(row);
      s.recordingFileLength += slot.length;
    }
  }

  UpdatePacing(s, slot.pts_ms);
  if (LogOn(kLogJitter)) {
    const ostrel::link::NatTypes nat = ostrel::link::EngineNatTypes();
    print_log("\n osr_nat_type : %d, cam_nat_type : %d, jitter value : %d, frameRate : %d, isLAN : %d, "
              "bufferStartPtsms : %lld\n",
              nat.own, nat.camera, s.jitterValue.load(), s.frame_rate_value.load(), s.checkIsLAN.load() ? 1 : 0,
              static_cast<long long>(s.bufferStartPtsms.load()));
  }
  s.frame_index += 1;
  s.bufferSize += 1;
  return true;
}

void WrapRing(ChannelState &s) {
  if (s.frame_index >= kRingSlots) {
    s.frame_index = 0;
    s.index_reversal = true;
  }
}

// Frees the PES that frame start refused. A refused first part of a split frame takes its rest
// with it: that rest would otherwise begin a "frame" in the middle of a picture.
void RefusePes(ChannelState &s) {
  s.skipSplitRest = s.isSameFrame;
  s.isSameFrame = false;
  s.pes_size = 0;
  s.pes_open = false;
}

// Starts assembling a frame from the first packet of its PES. Ring lock held. False ends the call.
bool FrameStart(ChannelState &s, const uint8_t *es, size_t esSize, int64_t pts) {
  if (!s.pes_open && s.pes_size <= 6) {
    s.pes_size = 0;
    return true;
  }
  const int key = IsKeyFrame(es, esSize, IsH264(s));
  bool tentative = false;
  if (s.playbackMode()) {
    // A recording is read in order and never overtakes its reader: every frame uses slot 0.
    s.index_reversal = false;
    s.frame_index = 0;
    s.DropMode = 0;
  } else if (s.DropMode.load() != 0) {
    if (key == 0) {
      RefusePes(s);
      return true;
    }
    if (s.index_reversal && s.frame_index >= s.display_index) {
      MEDIA_BAD_INPUT("\n Still full, drop this I-Frame!");
      RefusePes(s);
      return true;
    }
    if (key == 1) {
      MEDIA_INFO_LIMITED("\n End of Drop mode~");
      s.DropMode = 0;
    } else {
      tentative = true;
    }
  }
  ESFrameSlot &slot = s.ESFrame[s.frame_index];
  slot.tentative = tentative;
  if (!s.pes_open && static_cast<int64_t>(esSize) > s.pes_size) {
    MEDIA_BAD_INPUT("\n First payload (%zu) above the announced frame size (%lld), dropped\n", esSize,
                    static_cast<long long>(s.pes_size));
    RefusePes(s);
    EnterDropMode(s, 1);
    return true;
  }
  const int64_t need = s.pes_open ? std::max<int64_t>(static_cast<int64_t>(esSize), 65536) : s.pes_size;
  if (static_cast<int64_t>(s.VideoFrameBuf.size()) < need) {
    try {
      // Nothing of the buffer is kept: a new frame starts.
      std::vector<uint8_t> fresh(static_cast<size_t>(need));
      s.VideoFrameBuf.swap(fresh);
    } catch (const std::bad_alloc &) {
      MEDIA_ERR("allocate memory fail!\n");
      RefusePes(s);
      return false;
    }
  }
  s.current_pts = pts;
  if (esSize > 0) std::memcpy(s.VideoFrameBuf.data(), es, esSize);
  slot.length = static_cast<int64_t>(esSize);
  slot.isFree = false;
  slot.isKey = key == 1;  // undecided counts as not key until the whole frame is seen
  SplitTime(s, pts, slot.ptss, slot.ptsms);
  slot.pts_ms = pts;
  return true;
}

// Appends one packet's bytes to the frame in assembly. Ring lock held.
void AppendVideo(ChannelState &s, const uint8_t *payload, size_t size) {
  ESFrameSlot &slot = s.ESFrame[s.frame_index];
  if (slot.isFree) return;
  const int64_t grown = slot.length + static_cast<int64_t>(size);
  const int64_t limit = s.pes_open ? kMaxFrameBytes : s.pes_size;
  if (grown > limit) {
    MEDIA_BAD_INPUT("\n\n !!! BigErr - too many data(%lld) in this frame or Over max alloc size(%lld) !!!\n\n",
                    static_cast<long long>(grown), static_cast<long long>(limit));
    AbandonFrame(s, slot, 1);
    return;
  }
  if (grown > static_cast<int64_t>(s.VideoFrameBuf.size())) {
    // Only an open-ended frame outgrows its buffer; grow by doubling to keep copies rare.
    int64_t want =
        std::min<int64_t>(kMaxFrameBytes, std::max<int64_t>(grown, 2 * static_cast<int64_t>(s.VideoFrameBuf.size())));
    if (!GrowFrameBuf(s, want)) {
      AbandonFrame(s, slot, 1);
      return;
    }
  }
  std::memcpy(s.VideoFrameBuf.data() + slot.length, payload, size);
  slot.length = grown;
}

// A video PES header arrived. False ends the call.
bool VideoPesStart(ChannelState &s, const PesHeader &pes, const uint8_t *es, size_t esSize) {
  if (s.stream.ResolutionWidth_ipad.load() == 0 || s.stream.ResolutionHeight_ipad.load() == 0) {
    uint32_t w = 0, h = 0;
    int got = IsH264(s) ? parseH264VideoFrameWidthHeight(es, esSize, w, h) : parseVideoFrameWidthHeight(es, esSize, w, h);
    if (got == 1) {
      s.stream.ResolutionWidth_ipad = w;
      s.stream.ResolutionHeight_ipad = h;
    }
  }
  // A video PES without a time continues the previous one's.
  int64_t pts = pes.hasPts ? s.videoClock.toMs(pes.pts) : std::max<int64_t>(s.last_video_pts, 0);
  s.video_pes_pts = pts;
  s.last_video_pts = pts;
  const int64_t length = pes.payloadLength;  // -1: open-ended

  if (s.skipSplitRest) {
    s.skipSplitRest = length == kSplitPes;
    return true;
  }

  std::lock_guard<std::mutex> ring(s.index_rw_mutex);
  ESFrameSlot &slot = s.ESFrame[s.frame_index];
  if (s.pes_open && !slot.isFree) s.pes_size = slot.length;
  if (!slot.isFree && slot.length != s.pes_size) {
    MEDIA_BAD_INPUT("\n ......... error!!! drop this frame!");
    AbandonFrame(s, slot, 3);
  }

  if (s.current_pts < 0) {
    s.isSameFrame = length == kSplitPes;
    s.pes_open = length < 0;
    s.pes_size = length < 0 ? 0 : length;
    s.bufferSize = 0;
    s.frame_rate_value = 0;
    s.frame_rate_count = 0;
    s.firstKeyFramePtsms = 0;
    s.pts_ms_of_current_frame = 0;
    s.pacing.extendBufferSeconds = 0;
    slot.isFree = true;
    slot.length = 0;
    return FrameStart(s, es, esSize, pts);
  }

  if (s.isSameFrame && !slot.isFree) {
    s.isSameFrame = length == kSplitPes;
    if (length < 0) {
      s.pes_open = true;
    } else {
      s.pes_size += length;
    }
    if (s.pes_size > kMaxFrameBytes) {
      MEDIA_BAD_INPUT("\n\n !!! BigErr - too many data(%lld) in this frame or Over max alloc size(%lld) !!!\n\n",
                      static_cast<long long>(s.pes_size), static_cast<long long>(kMaxFrameBytes));
      AbandonFrame(s, slot, 1);
      return true;
    }
    if (!s.pes_open && !GrowFrameBuf(s, s.pes_size)) {
      AbandonFrame(s, slot, 1);
      return false;
    }
    AppendVideo(s, es, esSize);
    return true;
  }

  s.isSameFrame = length == kSplitPes;
  CompleteFrame(s);
  WrapRing(s);
  s.pes_open = length < 0;
  s.pes_size = length < 0 ? 0 : length;
  return FrameStart(s, es, esSize, pts);
}

// A video PES start that cannot be read still ends the frame before it.
void BadVideoPes(ChannelState &s, const char *why) {
  MEDIA_BAD_INPUT("\n Video PES dropped: %s\n", why);
  std::lock_guard<std::mutex> ring(s.index_rw_mutex);
  if (!s.skipSplitRest) {
    if (CompleteFrame(s)) WrapRing(s);
  }
  s.skipSplitRest = false;
  AbandonFrame(s, s.ESFrame[s.frame_index], 1);
}

// Audio lock held; takes the store lock.
void StoreAudio(ChannelState &s) {
  std::lock_guard<std::mutex> store(s.db_mutex);
  if (s.database == nullptr) return;
  int64_t pts = s.audio_pes_pts;
  const int64_t previous = s.audio_temp_pes_pts.load();
  if (previous < 0) {
    if (pts < 0) pts = std::max<int64_t>(s.last_video_pts, 0);
  } else if (pts < 0 || pts > previous + kAudioRepairWindowMs || pts < previous - kAudioRepairWindowMs) {
    MEDIA_BAD_INPUT("\nBigger data ~ pes_pts : %lld,  pes_ptsms : %lld, temp_pes_pts : %lld, temp_pes_ptsms : %lld \n",
                    static_cast<long long>(pts < 0 ? -1 : pts / 1000), static_cast<long long>(pts < 0 ? -1 : pts % 1000),
                    static_cast<long long>(previous / 1000), static_cast<long long>(previous % 1000));
    pts = previous + kAudioRepairStepMs;
  }
  s.audio_temp_pes_pts = pts;
  s.recordingFileLength += s.audio_pes_size;
  FrameRecord row;
  row.isKey = false;
  row.isVideo = false;
  SplitTime(s, pts, row.ptss, row.ptsms);
  row.refID = -1;
  row.data = s.AudioFrameBuf.data();
  row.size = static_cast<size_t>(s.audio_pes_size);
  s.database->insertFrame(row);
}

void AudioPesStart(ChannelState &s, const PesHeader &pes, const uint8_t *es, size_t esSize) {
  s.audio_pes_pts = pes.hasPts ? s.audioClock.toMs(pes.pts) : -1;
  // A time held as a jump (not yet the clock's) is repaired like a missing one when it is stored.
  if (pes.hasPts && s.audioClock.held > 0) s.audio_pes_pts = -1;
  std::lock_guard<std::mutex> audio(s.audioBuf_mutex);
  s.audioValue = 2;
  s.audio_index = 0;
  s.audio_pes_size = 0;
  if (pes.payloadLength <= 0) {
    MEDIA_BAD_INPUT("\n Audio PES without a length, dropped\n");
    return;
  }
  if (static_cast<int64_t>(esSize) > pes.payloadLength) {
    MEDIA_BAD_INPUT("\n First audio payload (%zu) above the announced size (%lld), dropped\n", esSize,
                    static_cast<long long>(pes.payloadLength));
    return;
  }
  if (static_cast<int64_t>(s.AudioFrameBuf.size()) < pes.payloadLength) {
    try {
      s.AudioFrameBuf.resize(static_cast<size_t>(pes.payloadLength));
    } catch (const std::bad_alloc &) {
      MEDIA_ERR("allocate memory fail!\n");
      return;
    }
  }
  s.audio_pes_size = static_cast<int32_t>(pes.payloadLength);
  if (esSize > 0) std::memcpy(s.AudioFrameBuf.data(), es, esSize);
  s.audio_index = static_cast<int64_t>(esSize);
  // A short audio frame may end in the packet that starts it.
  if (s.audio_index == s.audio_pes_size) StoreAudio(s);
}

void AppendAudio(ChannelState &s, const uint8_t *payload, size_t size) {
  std::lock_guard<std::mutex> audio(s.audioBuf_mutex);
  if (s.audio_pes_size <= 0 || s.AudioFrameBuf.empty()) return;
  if (s.audio_index + static_cast<int64_t>(size) > s.audio_pes_size) {
    MEDIA_BAD_INPUT("\n Error - AudioFrameBuf exploded (> %d)! audio_index = %lld, payload_size = %zu\n",
                    s.audio_pes_size, static_cast<long long>(s.audio_index), size);
    return;
  }
  std::memcpy(s.AudioFrameBuf.data() + s.audio_index, payload, size);
  s.audio_index += static_cast<int64_t>(size);
  if (s.audio_index == s.audio_pes_size) StoreAudio(s);
}

bool IsPesStart(const TsPacket &pkt) {
  const uint8_t *p = pkt.payload;
  if (pkt.payloadSize < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  return IsVideoStreamId(p[3]) || IsAudioStreamId(p[3]);
}

}  // namespace

// ---- Tables ----

int32_t JitterCorrectionFor(int32_t fps, int32_t previous) {
  if (fps <= 0) return previous;
  for (const auto &row : kCorrection)
    if (fps >= row.minFps) return row.correctionMs;
  return previous;
}

int64_t BufferTargetFor(int32_t corrected, bool sdPlaying, bool isLAN) {
  if (corrected <= kQuietJitter) return sdPlaying ? kQuietTargetSd : (isLAN ? kQuietTargetLan : kQuietTargetWan);
  for (const auto &row : kTarget)
    if (corrected <= row.maxJitter) return row.targetMs;
  return kTarget.back().targetMs;
}

int JitterClassOf(int32_t jitter) {
  for (size_t i = 0; i < kJitterClassBelow.size(); ++i)
    if (jitter < kJitterClassBelow[i]) return static_cast<int>(i) + 1;
  return static_cast<int>(kJitterClassBelow.size()) + 1;
}

int32_t RenderLimitFor(int32_t bufferSize, int64_t targetMs, int32_t fps) {
  const int64_t perTarget = (targetMs / 1000) * fps;
  if (bufferSize > 2 * perTarget) return 10;
  if (bufferSize > perTarget) return 5;
  return 3;
}

void setJitterStableCnt(ChannelState &s, int jitterClass) {
  if (jitterClass != s.jitterStateTemp.load()) {
    s.jitterState = 0;
    s.jitterStateTemp = jitterClass;
    s.jitterStableCnt = 0;
    s.jitterStableCntForExtendBuf = 0;
  }
  const int32_t fps = s.frame_rate_value.load();
  if (s.jitterStableCnt < 10 * fps) {
    s.jitterStableCnt += 1;
    return;
  }
  s.jitterState = jitterClass;
  s.jitterStableCntForExtendBuf += 1;
  if (s.jitterStableCntForExtendBuf > 15 * fps) {
    if (s.pacing.extendBufferSeconds.load() > 0) s.pacing.extendBufferSeconds -= 1000;
    s.jitterStableCntForExtendBuf = 0;
  }
}

// ---- The packet walk ----

void GoTSParser(ChannelState &s, const uint8_t *data, size_t length) {
  if (data == nullptr) return;
  std::lock_guard<std::mutex> feed(s.feed_mutex);
  for (size_t off = 0; off + kTsPacketBytes <= length; off += kTsPacketBytes) {
    const uint8_t *p = data + off;
    TsPacket pkt;
    int r = ts_packet_read(p, pkt);
    if (r == kTsBadSync) {
      MEDIA_BAD_INPUT("\n rx_buf[%zu] 0x%x != 0x47, ind = %zu\n", off, p[0], off);
      // The last packet of the buffer is gone: a frame that is whole already need not wait for
      // the next PES header to be stored.
      if (off + 2 * kTsPacketBytes > length && !s.pes_open) {
        std::lock_guard<std::mutex> ring(s.index_rw_mutex);
        if (CompleteFrame(s)) WrapRing(s);
      }
      continue;
    }
    if (r == kTsBadAdaptation) {
      MEDIA_BAD_INPUT("\n TS packet at %zu: adaptation field length %u does not fit, dropped\n", off, p[4]);
      continue;
    }
    if (pkt.pid == kPmtPid && !s.stream.pmt_parsed.load()) {
      if (pkt.payloadSize > 0) {
        parsePMT(pkt.payload, pkt.payloadSize, s.stream);
        MEDIA_INFO_LIMITED("\n channel : %d, PMT_parsed = %d, isH264Stream = %d\n", s.channel,
                   s.stream.pmt_parsed.load() ? 1 : 0, IsH264(s) ? 1 : 0);
      }
      continue;
    }
    if ((pkt.pid != kVideoPid && pkt.pid != kAudioPid) || pkt.payloadSize == 0) continue;
    const bool video = pkt.pid == kVideoPid;

    if (!IsPesStart(pkt)) {
      if (video) {
        if (!s.skipSplitRest) {
          std::lock_guard<std::mutex> ring(s.index_rw_mutex);
          AppendVideo(s, pkt.payload, pkt.payloadSize);
        }
      } else {
        AppendAudio(s, pkt.payload, pkt.payloadSize);
      }
      continue;
    }

    if (!video) IsVideoAudioData(pkt.payload[3], s.stream);
    PesHeader pes;
    int pr = pes_header_read(pkt.payload, pkt.payloadSize, pes);
    if (pr == kPesOk && video && pes.payloadLength >= 0 && pes.payloadLength > kMaxFrameBytes) pr = kPesBadLength;
    if (pr != kPesOk) {
      const char *why = pr == kPesTruncated ? "header cut short" : "no payload length";
      if (video) {
        BadVideoPes(s, why);
      } else {
        MEDIA_BAD_INPUT("\n Audio PES dropped: %s\n", why);
        std::lock_guard<std::mutex> audio(s.audioBuf_mutex);
        s.audio_index = 0;
        s.audio_pes_size = 0;
      }
      continue;
    }
    const uint8_t *es = pkt.payload + pes.headerSize;
    const size_t esSize = pkt.payloadSize - pes.headerSize;
    if (video) {
      if (!VideoPesStart(s, pes, es, esSize)) return;
    } else {
      AudioPesStart(s, pes, es, esSize);
    }
  }
}

void GoTSParser(int channel, const uint8_t *data, int length, uint8_t /*dropMode*/) {
  if (channel < 0 || channel >= kMediaChannels || length <= 0) return;
  GoTSParser(MediaChannel(channel), data, static_cast<size_t>(length));
}

void finishStream(ChannelState &s) {
  std::lock_guard<std::mutex> feed(s.feed_mutex);
  std::lock_guard<std::mutex> ring(s.index_rw_mutex);
  if (CompleteFrame(s)) WrapRing(s);
  s.pes_open = false;
  s.pes_size = 0;
  s.isSameFrame = false;
}

// ---- Resets ----

void resetChannel(ChannelState &s) {
  std::lock_guard<std::mutex> feed(s.feed_mutex);
  std::lock_guard<std::mutex> ring(s.index_rw_mutex);
  std::lock_guard<std::mutex> audio(s.audioBuf_mutex);
  std::vector<uint8_t>().swap(s.VideoFrameBuf);
  for (ESFrameSlot &slot : s.ESFrame) {
    slot.length = 0;
    slot.isFree = true;
    slot.isKey = false;
  }
  std::vector<uint8_t>().swap(s.AudioFrameBuf);
  s.audio_index = 0;
  s.audio_pes_size = 0;
  s.index_reversal = false;
  s.display_index = 0;
  s.frame_index = 0;
  s.pes_size = 0;
  s.pes_open = false;
  s.isSameFrame = false;
  s.skipSplitRest = false;
  s.DropMode = 1;
}

void resetChannel(int channel) {
  if (channel < 0 || channel >= kMediaChannels) return;
  resetChannel(MediaChannel(channel));
}

void resetForPlay(ChannelState &s, bool live) {
  std::lock_guard<std::mutex> feed(s.feed_mutex);
  s.stream.isH264Stream = false;
  s.stream.pmt_parsed = false;
  // Another camera or recording may have another picture size: the next header tells it.
  s.stream.ResolutionWidth_ipad = 0;
  s.stream.ResolutionHeight_ipad = 0;
  s.basetime = 0;
  // A new stream, with clocks of its own: continuing the last play's timelines would place its
  // pictures and its sound as far apart as that play's pictures and sound ended.
  s.videoClock = PtsUnwrap{};
  s.audioClock = PtsUnwrap{};
  s.video_pes_pts = -1;
  s.audio_pes_pts = -1;
  s.last_video_pts = -1;
  if (live) {
    s.stream.isG711mu = false;
    std::lock_guard<std::mutex> audio(s.audioBuf_mutex);
    s.audio_pes_size = 0;
    s.audio_index = 0;
    s.audioValue = 1;
  }
}

void restartTimebase(ChannelState &s) {
  std::lock_guard<std::mutex> feed(s.feed_mutex);
  s.current_pts = -1;
  s.audio_temp_pes_pts = -1;
}

}  // namespace ostrel::media
