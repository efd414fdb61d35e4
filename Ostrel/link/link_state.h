// Process-wide state the engine link shares with the tiles, the video views and the
// demultiplexer: per-channel connection status and receive stamps, the playback flags and
// end-of-data signals of each channel, and the flags the windows raise. This is the only copy of
// each: the link, the demultiplexer, the player, the tiles and the browsers all read and write
// them here. Each is an atomic, because the receive thread, the GUI thread and the audio-input
// thread read and write them without a common lock.
//
// Channels 0-5 are the live tiles and 6 the playback tile; arrays of 8 keep the eighth entry
// that the other per-channel tables of the viewer carry (the wall-state store).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace ostrel::link {

inline constexpr int kChannelSlots = 8;
inline constexpr int kLiveChannels = 7;  // 0-6 carry media and windows of the engine
inline constexpr int kSettingsChannel = 6;

// True for a channel the engine and the link know (0-6).
constexpr bool IsChannel(int channel) { return channel >= 0 && channel < kLiveChannels; }

// Connection status a tile shows, per channel.
enum ConnectionStatus : uint8_t {
  kStatusIdle = 0,
  kStatusConnecting = 1,
  kStatusLocated = 2,
  kStatusHandshakeFailed = 3,
  kStatusPlaying = 4,
  kStatusFailed = 5,
  kStatusDisconnected = 6,
  kStatusWaitTimeout = 7,
  kStatusReasonBase = 10,  // 10 + the engine's failure reason
  kStatusMessage = 234,
  kStatusFileFinished = 235,
};

extern std::atomic<uint8_t> gConnectionStatus_ipad[kChannelSlots];
// gettime_ms() of the last media datagram per channel (the video view's pacing reads it).
extern std::atomic<uint64_t> receive_data_system_time[kChannelSlots];
// Model number of the camera playing on each channel (low byte of what the tile knows).
extern std::atomic<uint8_t> gPlayingModelID_ipad[kChannelSlots];

// The windows' process-wide flags. `selectedChannelNumber` is written only by the wall.
extern std::atomic<int> selectedChannelNumber;
// Per channel (only the playback tile's, 6, is used): the tile plays an SD-card recording; a
// Dropbox recording; no Dropbox download runs (data that arrives then is dropped).
extern std::atomic<bool> SD_playingFlag[kChannelSlots];
extern std::atomic<bool> dropbox_playingFlag[kChannelSlots];
extern std::atomic<bool> dropbox_receiveDataFinishFlag[kChannelSlots];
// The end of an SD-card file: 235 once the engine says the camera sent all of it (the player
// clears it when it has shown the rest); then, for the tile, the playback has ended
// (`SDFile_PlayFinishedStatus`) and whether the file ended before any picture
// (`is_SD_File_Null`: the camera could not read it).
extern std::atomic<uint8_t> SDFile_ReceiveStatus[kChannelSlots];
extern std::atomic<bool> SDFile_PlayFinishedStatus[kChannelSlots];
extern std::atomic<bool> is_SD_File_Null[kChannelSlots];
// The local recordings pane is shown: the playback tile plays local recordings.
extern std::atomic<bool> isPlaybackStatus;
extern std::atomic<bool> isSDPlaybackStatus;
extern std::atomic<bool> isDropboxPlaybackStatus;
extern std::atomic<bool> isLocalSearchStatus;
extern std::atomic<bool> isDeleteCameraState;
extern std::atomic<int> clickedTimes;
extern std::atomic<bool> isAddCameraState;
extern std::atomic<bool> isReloadAutoSearchList;

// The engine's NAT codes of its last port-info answer: ours as advertised, and the camera's.
// Diagnostics only.
struct NatTypes {
  int own = 0;
  int camera = 0;
};
NatTypes EngineNatTypes();

// The link's log: one line of the engine's log (cut at 255 characters, URL accounts hidden),
// written while bit 0 of the engine's debugFilter is set. Callable from any thread. Returns 0.
int print_log1(const char *format, ...) __attribute__((format(printf, 1, 2)));

// True at most a few times a second per call site; for lines that what arrives from outside
// can trigger at any rate.
bool LinkLogRateLimit(const void *site);

// Back to the state of a fresh process: statuses 0, flags clear (but "no Dropbox download
// running" set), stamps 0. For tests that run several viewers in one process.
void ResetLinkState();

}  // namespace ostrel::link
