/*
 * Defines the one copy of each shared per-channel and window flag declared in link_state.h, plus
 * the link's log helpers and the reset that tests use between viewers.
 */
#include "link_state.h"

#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "camera/channel_open.h"

namespace ostrel::link {

std::atomic<uint8_t> gConnectionStatus_ipad[kChannelSlots];
std::atomic<uint64_t> receive_data_system_time[kChannelSlots];
std::atomic<uint8_t> gPlayingModelID_ipad[kChannelSlots];
std::atomic<int> selectedChannelNumber{0};
std::atomic<bool> SD_playingFlag[kChannelSlots];
std::atomic<bool> dropbox_playingFlag[kChannelSlots];
std::atomic<bool> dropbox_receiveDataFinishFlag[kChannelSlots];
namespace {
// A fresh process runs no Dropbox download.
[[maybe_unused]] const bool kNoDropboxDownloadAtStart = [] {
  // Runs while this file's globals are initialized. It must stay below the array's definition,
  // because within one file initializers run in order. The bool exists only to run the lambda.
  for (auto &flag : dropbox_receiveDataFinishFlag) flag.store(true);
  return true;
}();
}  // namespace
std::atomic<uint8_t> SDFile_ReceiveStatus[kChannelSlots];
std::atomic<bool> SDFile_PlayFinishedStatus[kChannelSlots];
std::atomic<bool> is_SD_File_Null[kChannelSlots];
std::atomic<bool> isPlaybackStatus{false};
std::atomic<bool> isSDPlaybackStatus{false};
std::atomic<bool> isDropboxPlaybackStatus{false};
std::atomic<bool> isLocalSearchStatus{false};
std::atomic<bool> isDeleteCameraState{false};
std::atomic<int> clickedTimes{0};
std::atomic<bool> isAddCameraState{false};
std::atomic<bool> isReloadAutoSearchList{false};

// Forwards the arguments to vprint_log as a va_list and always returns 0, whatever the log does.
int print_log1(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint_log(format, ap);
  va_end(ap);
  return 0;
}

// `site` only has to be an address unique to the caller, such as a static char or a member, so
// each site is limited on its own.
bool LinkLogRateLimit(const void *site) { return LogRateLimit(site, 5); }

// Clears all kChannelSlots entries, the eighth included, though only 0-6 carry channels.
void ResetLinkState() {
  for (int ch = 0; ch < kChannelSlots; ++ch) {
    gConnectionStatus_ipad[ch].store(0);
    receive_data_system_time[ch].store(0);
    gPlayingModelID_ipad[ch].store(0);
    SD_playingFlag[ch].store(false);
    dropbox_playingFlag[ch].store(false);
    // Set means no Dropbox download is running, so stray data is ignored until one starts.
    dropbox_receiveDataFinishFlag[ch].store(true);
    SDFile_ReceiveStatus[ch].store(0);
    SDFile_PlayFinishedStatus[ch].store(false);
    is_SD_File_Null[ch].store(false);
  }
  selectedChannelNumber.store(0);
  isPlaybackStatus.store(false);
  isSDPlaybackStatus.store(false);
  isDropboxPlaybackStatus.store(false);
  isLocalSearchStatus.store(false);
  isDeleteCameraState.store(false);
  clickedTimes.store(0);
  isAddCameraState.store(false);
  isReloadAutoSearchList.store(false);
}

// The two codes are loaded one after the other, so an answer arriving between the loads can pair
// one answer's own code with another's camera code.
NatTypes EngineNatTypes() { return NatTypes{osr_nat_type.load(), cam_nat_type.load()}; }

}  // namespace ostrel::link
