/*
 * Holds the table of viewer reply builders: RoadReplies hands out the live copy by reference, so
 * tests may overwrite entries, and ResetRoadReplies copies the defaults back.
 */
#include "local/road_replies.h"

#include "local/osr_reply.h"

namespace {

constexpr RoadReplyTable kBuilders{
    SendPlayReply2OSR,   SendOneCamIDStatus2OSR,     CloseWindow2OSR,      Send2OstrelListenPort,
    SendMDRecordingReply2OSR, SendIPCTimeInfo2OSR, SendAudioControlStatus2OSR, SendStatusUpdate2OSR,
    SendTemperatureInfo2OSR, SendNormalReply2OSR,
};

RoadReplyTable g_replies = kBuilders;

}  // namespace

RoadReplyTable &RoadReplies() { return g_replies; }
void ResetRoadReplies() { g_replies = kBuilders; }
