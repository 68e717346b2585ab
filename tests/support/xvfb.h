// A private X server for the X11 tests: Xvfb on a display number of its
// own choosing (-displayfd), DISPLAY pointed at it for this process and the
// tools it starts, stopped (with bounded waits) on destruction.
#ifndef RASTO_TESTS_SUPPORT_XVFB_H
#define RASTO_TESTS_SUPPORT_XVFB_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace support {

class Xvfb {
public:
    // Starts "Xvfb -screen 0 WxHxD"; ok() tells whether it came up within
    // ten seconds.
    explicit Xvfb(int width = 640, int height = 480, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Calls `done` every 10 ms until it answers true or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

// Runs xdotool with the arguments (a shell fragment); true on exit 0.
bool xdotool(const std::string& arguments);

} // namespace support

#endif
