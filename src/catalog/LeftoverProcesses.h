// SPDX-License-Identifier: ISC
#pragma once

namespace velmora::catalog
{
/** Makes this process the one that inherits the orphans of its descendants, so a helper that a
    plug-in detached into a session of its own still ends up as our child, and opens the list of
    them that reapAdoptedOrphans reads. Linux only; elsewhere it does nothing. */
void adoptOrphanedDescendants();

/** Reaps, without waiting, the adopted orphans that have ended, so they do not pile up as
    zombies during a long run. Call from the main thread while it starts no scan itself: the
    orphans come to it, and the scanners to the threads that started them. */
void reapAdoptedOrphans();

/** Kills and reaps every child this process still has, including those inherited, until none
    is left. Call when no scan is running. */
void endLeftoverProcesses();
}
