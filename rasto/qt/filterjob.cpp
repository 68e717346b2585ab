#include "rasto/qt/filterjob.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rasto/core/progress.h"
#include "rasto/qt/progressbox.h"

namespace rasto {
namespace {

int boxDelayMs = 400;
constexpr int kPollMs = 10;

// Bytes the child has read so far (its I/O account), or -1.
long long bytesRead(pid_t child)
{
    std::ifstream io("/proc/" + std::to_string(child) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

[[noreturn]] void runChild(const std::function<uint16_t()>& call, int statusPipe, const std::string& tempDir)
{
    // The parent's end-signal handler would make the parent quit.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(s, SIG_DFL);
    }
    if (!tempDir.empty()) {
        ::setenv("TMPDIR", tempDir.c_str(), 1);
    }
    uint16_t status = call();
    (void)!::write(statusPipe, &status, sizeof status);
    ::_exit(0);
}

std::string makeJobDirectory()
{
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/RAJXXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

} // namespace

void setFilterJobBoxDelay(int milliseconds)
{
    boxDelayMs = milliseconds;
}

uint16_t runFilterJob(const std::string& input, const char* title, const std::function<uint16_t()>& call)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return call();
    }
    std::string tempDir = makeJobDirectory();
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runChild(call, fds[1], tempDir);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        std::error_code ignored;
        std::filesystem::remove_all(tempDir, ignored);
        return call();
    }
    BusyGuard busy;
    struct stat st {};
    const long long total = ::stat(input.c_str(), &st) == 0 ? (long long)st.st_size : 0;
    QElapsedTimer running;
    running.start();
    bool boxShown = false, cancelled = false;
    uint16_t status = 999;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0) {
            uint16_t got = 0;
            if (::read(fds[0], &got, sizeof got) == ssize_t(sizeof got)) {
                status = got;
            }
            break; // the status, or the child ended without one
        }
        if (!boxShown && running.elapsed() >= boxDelayMs) {
            boxShown = progressBoxOpen(QApplication::activeWindow(), QStringLiteral("Rasto"));
            if (boxShown) {
                Progress& record = progressBoxRecord();
                progressSetText(record, kProgressTitle, title);
                progressSetText(record, kProgressDetail, std::filesystem::path(input).filename().string());
            }
        }
        if (!boxShown) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            continue;
        }
        long long done = total > 0 ? bytesRead(child) : -1;
        uint32_t permille = done < 0 ? 0 : uint32_t(std::min<long long>(done * 1000 / total, 999));
        if (!progressStep(&progressBoxRecord(), permille, 1000)) {
            cancelled = true;
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (boxShown) {
        progressBoxClose();
    }
    std::error_code ignored;
    std::filesystem::remove_all(tempDir, ignored);
    return cancelled ? 997 : status;
}

} // namespace rasto
