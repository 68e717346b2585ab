#include "rasto/qt/help.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include "rasto/qt/placement.h"

namespace rasto {
namespace {

QPointer<QTextBrowser>& window()
{
    static QPointer<QTextBrowser> w;
    return w;
}

} // namespace

QString helpPath()
{
    QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? QStringLiteral("rasto.hlp") : dir + QStringLiteral("/rasto.hlp");
}

bool showHelp(const QString& path, uint16_t topic)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return false;
    }
    file.close();
    if (window().isNull()) {
        window() = new QTextBrowser();
        window()->setAttribute(Qt::WA_DeleteOnClose);
        window()->setWindowTitle(QStringLiteral("Rasto Help"));
        window()->resize(640, 480);
        keepOnScreen(window());
    }
    QUrl url = QUrl::fromLocalFile(path);
    url.setFragment(topic == 0 ? QStringLiteral("index") : QStringLiteral("topic-%1").arg(topic));
    window()->setSource(url, QTextDocument::HtmlResource);
    window()->scrollToAnchor(url.fragment());
    window()->show();
    window()->raise();
    return true;
}

QTextBrowser* helpWindow()
{
    return window().data();
}

void closeHelp()
{
    if (!window().isNull()) {
        window()->close();
    }
}

} // namespace rasto
