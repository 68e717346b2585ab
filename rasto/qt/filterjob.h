// Filter calls of opens and saves, run in a child process so that the frame
// stays alive: the parent pumps its events, shows the progress box once the
// call has taken a moment, and a Cancel stops the child at once.
#ifndef RASTO_QT_FILTERJOB_H
#define RASTO_QT_FILTERJOB_H

#include <functional>
#include <string>

namespace rasto {

// The FilterCallRunner of the frame (rasto/core/opensave.h): runs `call` in
// a child process with a temporary directory of its own (removed after
// it), pumping events meanwhile under the busy flag. After the box delay
// the progress box shows `title`, the input's name and the share of
// `input` read so far. Answers the call's status; 997 when Cancel stopped
// it; 999 when the child ended without one.
uint16_t runFilterJob(const std::string& input, const char* title, const std::function<uint16_t()>& call);

// How long a call runs before the box comes up (400 ms; tests set 0).
void setFilterJobBoxDelay(int milliseconds);

} // namespace rasto

#endif
