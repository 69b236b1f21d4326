// What the progress timer carries while a check, download or install is
// polled: the status and percent that the last progress message reported,
// so that a poll that changes neither sends nothing. Made fresh (both 0) by
// each accepted start and owned by the applet, which frees it when the
// operation reports its outcome or the next start replaces it; a cancelled
// operation's context is therefore never lost.
#ifndef ZEV_UPDATES_PROGRESS_CONTEXT_H_
#define ZEV_UPDATES_PROGRESS_CONTEXT_H_

struct ProgressContext {
  int status = 0;
  int percent = 0;
};

#endif  // ZEV_UPDATES_PROGRESS_CONTEXT_H_
