// Input of a thread's message queue that does not arrive by posting: the
// thread's message functions ask the source whether it has something, let it
// turn that into posted messages (on the thread itself, lock not held), and
// sleep on its word beside the queue's own. A thread has at most one.
#pragma once
#include "wake_word.h"

namespace platform::user {

class QueueSource {
public:
    virtual ~QueueSource() = default;
    // Moves whenever due() may have become true; read before asking due().
    virtual WakeRef word() const = 0;
    // Whether pump() has something to do.
    virtual bool due() const = 0;
    // Posts what arrived to the queue.
    virtual void pump() = 0;
};

// The calling thread's source, or null.
QueueSource* queue_source();
// Sets (or with null, removes) the calling thread's source; the source
// outlives its setting.
void set_queue_source(QueueSource* source);

// Pumps the calling thread's source when it has something to do.
inline void pump_queue_source() {
    if (QueueSource* s = queue_source(); s && s->due()) s->pump();
}

}  // namespace platform::user
