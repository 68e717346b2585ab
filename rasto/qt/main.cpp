// The program entry: one instance, the object manager and settings, the
// frame, the file named on the command line, the event loop.
#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>

#include "rasto/core/app.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/instance.h"

int main(int argc, char** argv)
{
    using namespace rasto;
    if (!claimSingleInstance()) {
        return 0;  // a second copy exits at once, showing nothing
    }
    QApplication application(argc, argv);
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
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &frame, [&frame](QSessionManager& m) {
            if (!frame.queryCloseAllDocuments()) {
                m.cancel();
            }
        });
        frame.show();
        QStringList args = QCoreApplication::arguments();
        if (args.size() > 1) {
            frame.openDocumentWindow(args.at(1));
        }
        result = application.exec();
        frame.shutdown();
    }
    return result == 0 ? 0 : result;
}
