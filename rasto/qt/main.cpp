// The program entry: one instance, the object manager and settings, the
// frame, the file named on the command line, the event loop.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "rasto/core/app.h"
#include "rasto/core/tempdir.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/instance.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

// SIGINT, SIGTERM and SIGHUP end the program the orderly way (documents,
// object manager, settings, temporary files), from the event loop.
void catchEndSignals()
{
    if (::pipe(signalPipe) != 0) {
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &sa, nullptr);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::exit(0); });
}

// Temporary files go into a directory of this process's own.
struct PrivateTemp {
    PrivateTemp()
    {
        const char* env = std::getenv("TMPDIR");
        std::string parent = env != nullptr && *env != '\0' ? env : "/tmp";
        rasto::sweepStaleTempDirs(parent);
        path = rasto::makePrivateTempDir(parent);
        if (!path.empty()) {
            setenv("TMPDIR", path.c_str(), 1);
        }
    }
    ~PrivateTemp() { rasto::removePrivateTempDir(path); }
    std::string path;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace rasto;
    if (!claimSingleInstance()) {
        // A second start hands its files to the running instance, which
        // opens them and comes to the front, and exits.
        QCoreApplication handOver(argc, argv);
        QList<QByteArray> files;
        for (int i = 1; i < argc; ++i) {
            files.append(QByteArray(argv[i]));
        }
        return handFilesToRunningInstance(files, 5000) ? 0 : 1;
    }
    PrivateTemp temp;
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + "/rasto.png"));
    catchEndSignals();
    StartupFailure failure = startObjectManager(app(), defaultResourcePath());
    if (failure.failed) {
        if (failure.text != nullptr) {
            QMessageBox box(QMessageBox::Warning, QString::fromLatin1(failure.caption),
                            QString::fromLatin1(failure.text));
            box.exec();
        }
        shutdownObjectManager(app());
        return 0;
    }
    int result = 0;
    {
        FrameWindow frame;
        frame.initFrameResources();
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &frame,
                         [&frame](QSessionManager& m) {
                             // The documents stay until the session really
                             // ends (shutdown frees them); should it go on,
                             // they are asked again at their next close.
                             if (!frame.queryCloseAllDocuments()) {
                                 m.cancel();
                             }
                             frame.withdrawCloseAgreements();
                         });
        frame.show();
        listenForOtherInstances(&frame, [&frame](const QList<QByteArray>& files) { frame.filesFromAnotherStart(files); });
        // QApplication has taken its own options out of argv; the arguments
        // left are the files, kept as the bytes of their names. They open
        // (or the open dialog comes up) once the frame has been painted.
        QList<QByteArray> startFiles;
        for (int i = 1; i < argc; ++i) {
            startFiles.append(QByteArray(argv[i]));
        }
        frame.afterFirstPaint([&frame, startFiles] {
            if (startFiles.isEmpty()) {
                frame.openStartFile(QByteArray());
            } else {
                frame.openNamedFiles(startFiles);
            }
        });
        result = application.exec();
        frame.shutdown();
    }
    return result == 0 ? 0 : result;
}
