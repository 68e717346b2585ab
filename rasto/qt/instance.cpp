#include "rasto/qt/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/platform.h"

namespace rasto {

namespace {

std::string instanceDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return runtime;
    }
    char config[PATH_MAX];
    return PlatConfigDir(config, sizeof config) == 0 ? config : "/tmp";
}

} // namespace

bool claimSingleInstance()
{
    std::string path = instanceDirectory() + "/rasto.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true; // no lock possible: do not refuse to start
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // fd stays open for the life of the process
}

std::string instanceSocketPath()
{
    const char* display = std::getenv("DISPLAY");
    std::string name = display != nullptr && *display != '\0' ? display : "none";
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return instanceDirectory() + "/rasto-" + name + ".sock";
}

bool handFilesToRunningInstance(const QList<QByteArray>& files, int timeoutMs)
{
    QByteArray message;
    QByteArray cwd = QFile::encodeName(QDir::currentPath());
    for (const QByteArray& f : files) {
        message += f.startsWith('/') ? f : cwd + '/' + f;
        message += '\0';
    }
    QString path = QString::fromLocal8Bit(instanceSocketPath().c_str());
    QElapsedTimer clock;
    clock.start();
    // The running instance may still be starting: it listens only once its
    // frame exists.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(message);
            bool sent = socket.waitForBytesWritten(timeoutMs) || message.isEmpty();
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) {
                socket.waitForDisconnected(timeoutMs);
            }
            return sent;
        }
        if (clock.elapsed() >= timeoutMs) {
            return false;
        }
        QThread::msleep(100);
    }
}

QLocalServer* listenForOtherInstances(QObject* parent, std::function<void(const QList<QByteArray>&)> received)
{
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QString path = QString::fromLocal8Bit(instanceSocketPath().c_str());
    QLocalServer::removeServer(path); // left by a crash: we hold the lock
    if (!server->listen(path)) {
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, received] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [socket, buffer] { *buffer += socket->readAll(); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer, received] {
                *buffer += socket->readAll();
                QList<QByteArray> files = buffer->split('\0');
                files.removeAll(QByteArray());
                socket->deleteLater();
                received(files);
            });
        }
    });
    return server;
}

} // namespace rasto
