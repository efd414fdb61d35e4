// The NAS and cloud recording page: its loader (state text, boxes, the four position columns), the
// row layouts its interlocks share, and its apply as validate-then-commit. Pure: the reply map
// and the typed fields in, state, view and a block patch out.
//
// The Dropbox token and its secret are kept only so the state round-trips; they are never shown,
// logged or sent from the panel.
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <variant>

#include "settings/pages/alarm_loaders.h"
#include "settings/pages/alarm_view.h"

namespace ostrel::pages {

struct CloudState {
  int cloudSelect = 0;           // 0 NAS, other Dropbox
  int cloudRecordingOption = 0;  // 0 off, 1 schedule, other always
  int cloudFullOption = 0;       // 2 by days, 1 circular, 0 stop
  int cloudKeepDays = 0;
  int cloudLeftFreeSpace = 0;  // MB for Dropbox, GB for a NAS
  int cloudStatus = 0;
  QString nasIpAddress, nasSharedFolder, nasAccessAccount, nasAccessPassword;
  QString dropboxToken, dropboxTokenScret;
  QString stateText;  // what field 23 shows; a state outside 0..4 keeps the previous one

  bool isDropbox() const { return cloudSelect != 0; }
  bool recordingOn() const { return cloudRecordingOption != 0; }
  bool byDays() const { return cloudFullOption == 2; }
};

// The state text for the store and state; nothing for a state outside 0..4.
std::optional<QString> nasStateText(int cloudSelect, int cloudStatus, int cloudRecordingOption, const Lookup &tr);
// Field 16's label for the store.
QString freeSpaceLabel(bool dropbox, const Lookup &tr);

// Rows 3..15 and the six option boxes for the recording and full-option state, colours included.
PageView nasLayout(bool recordingOn, bool byDays);
// Only rows 11..15 (the state text and the NAS rows).
PageView nasRowsBelow(bool recordingOn, bool byDays);
// Rows 7..10 and field 17 for the full option (which limit row shows, circular/stop rows and boxes).
PageView nasFullOptionRows(const CloudState &s);
// The store's boxes, free-space label, state text and NAS rows.
PageView nasStoreView(const CloudState &s, const Lookup &tr);

// `previous` is the state of the last load (its state text stays when the new state has none).
Loaded<CloudState> loadNasAndCloudStorageInfo(const QVariantMap &reply, const CloudState &previous,
                                              const Lookup &tr);

// ---------------------------------------------------------------------------------------------
// Apply

// What the user typed on the page when "update" is pressed.
struct NasForm {
  bool byRecordingDays = false;  // the "by recording days" box
  QString limit;                 // field 17
  QString address, folder, account, password;  // fields 25, 27, 29, 31
};

// The cloud block's fields, ready to be copied into the settings block.
struct CloudPatch {
  uint32_t select = 0, recordingOption = 0, fullOption = 0, keepDays = 0, leftFreeSpace = 0;
  bool withNas = false;    // only a NAS sends its address and account
  uint32_t nasIpNetworkOrder = 0;
  QString folder, account, password;
};

struct ApplyError {
  QString message;  // looked up, ready for the alert
};

// Validates every field first; on success returns the patch and the state the page keeps.
std::variant<ApplyError, std::pair<CloudPatch, CloudState>> applyNasCloud(const CloudState &state,
                                                                        const NasForm &form, const Lookup &tr);
// Copies a patch into the process-wide cloud block (texts cut on a character boundary, zero-ended).
void commitCloudPatch(const CloudPatch &patch);

// Field 17: digits only; a number too large to hold counts as 100000 (over every limit).
int parseLimitField(const QString &text);

}  // namespace ostrel::pages
