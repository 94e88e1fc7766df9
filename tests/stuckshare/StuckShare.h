#pragma once

// A stand-in for a network share or USB disk that stops answering (see StuckShare.c). Linked into
// a test program, it wraps that program's file-system calls; preloaded into another program, it
// is set up from that program's environment.

#ifdef __cplusplus
extern "C"
{
#endif

    // Calls for paths under shareFolder get stuck while switchFile exists (its content may name the
    // kinds of call: "stat", "open", "read", "list", "statfs", "sync", "write"; empty, the first
    // five). Null or empty strings turn it off.
    void stuckShareConfigure(const char* shareFolder, const char* switchFile);

    // Calls of this process that are stuck right now.
    int stuckShareStuckCalls(void);

#ifdef __cplusplus
}
#endif
