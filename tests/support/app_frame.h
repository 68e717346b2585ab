// The frame window of the application tests: made and shown as start-up
// does once the object manager runs, and closed as the program's end does.
#ifndef RASTO_TESTS_SUPPORT_APP_FRAME_H
#define RASTO_TESTS_SUPPORT_APP_FRAME_H

#include "rasto/qt/frame.h"
#include "tests/support/app_testing.h"

namespace apptesting {

inline rasto::FrameWindow* showTestFrame()
{
    auto* frame = new rasto::FrameWindow();
    frame->initFrameResources();
    frame->show();
    settle();
    return frame;
}

// Shuts the frame down (documents, then the object manager) and deletes
// it; null is left alone.
inline void closeTestFrame(rasto::FrameWindow*& frame)
{
    if (frame != nullptr) {
        frame->shutdown();
        delete frame;
        frame = nullptr;
    }
    settle();
}

} // namespace apptesting

#endif
