// The setup program: reads appsetup.inf (the path on the command line, else
// beside the program, else in the current directory) and installs what it
// lists.
#include <QApplication>
#include <QIcon>

#include "install/qt/dialogs.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QString iconPath = QCoreApplication::applicationDirPath() + "/rasto.png";
    application.setWindowIcon(QIcon(iconPath));
    QStringList arguments = QCoreApplication::arguments();
    std::string infPath = arguments.size() > 1 ? arguments[1].toLocal8Bit().toStdString() : std::string();
    std::string programDir = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();

    install::InfText inf;
    install::SetupPort port = install::qtSetupPort(inf);
    if (!install::loadSetupFile(infPath, programDir, inf, port)) {
        return 1;
    }
    install::SetupRun run =
        install::makeSetupRun(inf, install::menuDirsFromEnvironment(), install::systemFileOps(), port);
    install::runSetup(run);
    return 0;
}
