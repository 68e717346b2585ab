// One instance per user: an flock on $XDG_RUNTIME_DIR/rasto.lock (or the
// configuration directory). The kernel drops the lock when the process
// ends, so a crash leaves no stale lock.
#ifndef RASTO_QT_INSTANCE_H
#define RASTO_QT_INSTANCE_H

namespace rasto {

// True when this is the only running instance; the lock is held until exit.
bool claimSingleInstance();

} // namespace rasto

#endif
