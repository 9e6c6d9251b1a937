// The note, kept on disk beside the machine's services, that a sheet a page
// moved may still lie in the paper path where no sensor sees it.
#pragma once
#include "PX4820_shared.h"

#include <platform/windows.h>

#include <mutex>
#include <string>

// The device's shared status block ends with the process that created it,
// and the paper sensors see only a sheet that lies over them: the tail of a
// page whose trailing edge has passed the path sensor is seen by nothing.
// A page that never ended (its process died, the services with it) would
// leave that sheet for the next feed to carry out unscanned. This note
// outlives every process; it is kept per scanner (by the serial in its
// device path), only by the machine's own accounts, and a note anyone else
// could have written is not believed.
class PaperPathRecord {
public:
    enum State : DWORD {
        kNone = 0,          // nothing of a page is known to be in the path
        kMoved = 1,         // a page moved a sheet; no clean eject followed
        kSeenAtSensor = 2,  // that sheet was seen over a paper sensor while it was reported
    };

    // Names the note after the scanner the identity's device path names.
    void Bind(const DEVICE_IDENTITY* pIdentity);
    State Read();
    // kNone removes the note. A note that cannot be written is logged and
    // otherwise ignored: the scan goes on as it would without it.
    void Write(State state);

private:
    BOOL FolderTrusted(BOOL bCreate);
    std::wstring m_Folder;
    std::wstring m_File;
    std::mutex m_Lock;  // the batch read thread ejects while the caller's thread starts pages
};
