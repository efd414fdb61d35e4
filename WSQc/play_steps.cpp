/*
 * The play-step callbacks for digest, play and stop results, deferred work and the second channel
 * return without acting on their arguments.
 */
#include "play_steps.h"

void OnDigestResult(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, int) {}
void OnPlayResult(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, uint8_t *, int, int) {}
void OnStopResult(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, int) {}
void RunDeferredWork(MULTI_SOCKFD_NAME *) {}
void OpenSecondChannel(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, int, bool, int) {}
