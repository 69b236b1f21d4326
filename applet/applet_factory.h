// The one applet object of the process, as the entry points reach it. The
// frame knows only the Applet base; the update operations define these four
// functions over their singleton, so that the frame's archive needs nothing
// of theirs.
#ifndef ZEV_APPLET_APPLET_FACTORY_H_
#define ZEV_APPLET_APPLET_FACTORY_H_

#include <string>

class Applet;

// The live applet, created with its methods registered on the first call.
// Never null.
Applet* appletGetInstance();

// Deletes the live applet, so that the next appletGetInstance makes a new
// one. Without a live applet it only logs an error.
void appletFreeInstance();

// Closes the live applet's media database session when one is open.
bool appletCloseMediaSession();

// Stores the all-packages version of the load data in the live applet.
void appletSetAllPackagesVersion(const std::string& version);

#endif  // ZEV_APPLET_APPLET_FACTORY_H_
