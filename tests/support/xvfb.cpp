/*
 * Runs Xvfb as a child process, learns its display number through a pipe and points DISPLAY at it
 * until destruction. Clients that read DISPLAY, such as xdotool started here, must therefore start
 * after the constructor. Nested servers must be destroyed in reverse order, since each restores
 * the DISPLAY it found.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace support {
namespace {

// SIGTERM, then SIGKILL when the process has not gone within two seconds.
void stopProcess(pid_t pid)
{
    // kill() with 0 or -1 would signal a whole group of processes instead of one child.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // 200 polls of 10 ms make the two seconds; waitpid also reaps the child, so no zombie remains.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Returns the child's pid, or -1 when fork fails; the child itself never returns. The death signal
// is tied to the forking thread, so that thread must outlive the server.
pid_t spawn(const std::vector<std::string>& argv, int keepFd)
{
    pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // The server goes with the test process, even when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Clearing close-on-exec lets this one pipe end survive execvp.
    if (keepFd >= 0) {
        ::fcntl(keepFd, F_SETFD, 0);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

} // namespace

Xvfb::Xvfb(int width, int height, int depth)
{
    // Saved before any early return, because the destructor restores DISPLAY even after a failed
    // start.
    if (const char* d = std::getenv("DISPLAY")) {
        previous_ = d;
        hadPrevious_ = true;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, fds[1]);
    ::close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may arrive in pieces, so reading goes on until the newline. Polling in 100 ms
    // slices keeps the deadline checked.
    while (pid_ > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[16];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            // End of file means the server exited; it is seen only because the parent closed its
            // own write end.
            if (n <= 0) {
                break;
            }
            number.append(buffer, size_t(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stopProcess(pid_);
        // Keeps the destructor from signalling a pid that was already reaped.
        pid_ = -1;
        return;
    }
    // "99\n" becomes ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb()
{
    stopProcess(pid_);
    if (hadPrevious_) {
        ::setenv("DISPLAY", previous_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool xdotool(const std::string& arguments)
{
    // The shell splits the arguments, so values with spaces need quoting; a missing xdotool also
    // gives false.
    return run("xdotool " + arguments + " >/dev/null 2>&1") == 0;
}

} // namespace support
