// The scan engine's sequences of hardware steps: each step that fails ends
// the sequence with FALSE, its error already recorded by the step.
#pragma once

#define STEP(call)                 \
    do {                           \
        if (!(call)) return FALSE; \
    } while (0)
