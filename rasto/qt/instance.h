// One instance per user: an flock on $XDG_RUNTIME_DIR/rasto.lock (or the
// configuration directory). The kernel drops the lock when the process
// ends, so a crash leaves no stale lock. A second start hands its file
// names to the running instance through a local socket beside the lock,
// named per display, and exits.
#ifndef RASTO_QT_INSTANCE_H
#define RASTO_QT_INSTANCE_H

#include <QByteArray>
#include <QList>

#include <functional>
#include <string>

class QLocalServer;
class QObject;

namespace rasto {

// True when this is the only running instance; the lock is held until exit.
bool claimSingleInstance();

// The running instance's socket for this user and display:
// <lock directory>/rasto-<DISPLAY>.sock.
std::string instanceSocketPath();

// The second instance: sends `files` (made absolute against the current
// directory) to the running one, waiting at most `timeoutMs` for it to
// listen. False when none answers.
bool handFilesToRunningInstance(const QList<QByteArray>& files, int timeoutMs);

// The running instance: listens on instanceSocketPath(); each second start
// calls `received` with its file names (possibly none) once it has sent
// them all. Null when the socket cannot be made.
QLocalServer* listenForOtherInstances(QObject* parent, std::function<void(const QList<QByteArray>&)> received);

} // namespace rasto

#endif
