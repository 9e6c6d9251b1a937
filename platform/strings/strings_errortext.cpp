// The system message table. Texts are the standard English ones, kept
// without their line end, which the lookup adds as the message compiler does.
#include "strings_errortext.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

// One row of the table. The text is a string literal, so nothing is allocated or freed. It is a
// message template, not finished text: 193 holds "%1" and 317 holds "%1" and "%2", which
// FormatMessage fills from its arguments or copies as they are when told to ignore inserts.
// Fetching such an id with neither arguments nor that flag fails with ERROR_INVALID_PARAMETER. A
// new text that needs a literal percent sign must therefore write it as "%%".
struct Entry {
    // Unsigned, and the order of the table depends on it: 0x80004001 sorts after 15100, whereas as
    // a signed number it would be negative and belong before 0. An error code is stored in its
    // plain form, such as 5. A row for 0x80070005 could not be found, because the lookup reduces
    // that id to 5 before it searches.
    DWORD id;
    const wchar_t* text;
};

// Sorted by id for the binary search below.
constexpr Entry kTexts[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {10, L"The environment is incorrect."},
    {11, L"An attempt was made to load a program with an incorrect format."},
    {12, L"The access code is invalid."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {15, L"The system cannot find the drive specified."},
    {18, L"There are no more files."},
    {19, L"The media is write protected."},
    {21, L"The device is not ready."},
    {22, L"The device does not recognize the command."},
    {23, L"Data error (cyclic redundancy check)."},
    {24, L"The program issued a command but the command length is incorrect."},
    {25, L"The drive cannot locate a specific area or track on the disk."},
    {29, L"The system cannot write to the specified device."},
    {30, L"The system cannot read from the specified device."},
    {31, L"A device attached to the system is not functioning."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {38, L"Reached the end of the file."},
    {50, L"The request is not supported."},
    {55, L"The specified network resource or device is no longer available."},
    {80, L"The file exists."},
    {82, L"The directory or file cannot be created."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {110, L"The system cannot open the device or file specified."},
    {111, L"The file name is too long."},
    {112, L"There is not enough space on the disk."},
    {120, L"This function is not supported on this system."},
    {121, L"The semaphore timeout period has expired."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {124, L"The system call level is not correct."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {128, L"There are no child processes to wait for."},
    {131, L"An attempt was made to move the file pointer before the beginning of the file."},
    {145, L"The directory is not empty."},
    {160, L"One or more arguments are not correct."},
    {161, L"The specified path is invalid."},
    {170, L"The requested resource is in use."},
    {183, L"Cannot create a file when that file already exists."},
    {193, L"%1 is not a valid Win32 application."},
    {203, L"The system could not find the environment option that was entered."},
    {206, L"The filename or extension is too long."},
    {230, L"The pipe state is invalid."},
    {232, L"The pipe is being closed."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {267, L"The directory name is invalid."},
    {288, L"Attempt to release mutex not owned by caller."},
    {298, L"Too many posts were made to a semaphore."},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, L"Attempt to access invalid address."},
    {534, L"Arithmetic result exceeded 32 bits."},
    {535, L"There is a process on other end of the pipe."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, L"Overlapped I/O event is not in a signaled state."},
    {997, L"Overlapped I/O operation is in progress."},
    {998, L"Invalid access to memory location."},
    {1004, L"Invalid flags."},
    {1011, L"The configuration registry key could not be opened."},
    {1012, L"The configuration registry key could not be read."},
    {1013, L"The configuration registry key could not be written."},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
           L"or the system's memory image of the file is corrupted, or the file could not be recovered because the "
           L"alternate copy or log was absent or corrupted."},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           L"write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, L"The requested control is not valid for this service."},
    {1053, L"The service did not respond to the start or control request in a timely fashion."},
    {1054, L"A thread could not be created for the service."},
    {1055, L"The service database is locked."},
    {1056, L"An instance of the service is already running."},
    {1057, L"The account name is invalid or does not exist, or the password is invalid for the account name "
           L"specified."},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled devices "
           L"associated with it."},
    {1060, L"The specified service does not exist as an installed service."},
    {1061, L"The service cannot accept control messages at this time."},
    {1062, L"The service has not been started."},
    {1063, L"The service process could not connect to the service controller."},
    {1064, L"An exception occurred in the service when handling the control request."},
    {1066, L"The service has returned a service-specific error code."},
    {1067, L"The process terminated unexpectedly."},
    {1072, L"The specified service has been marked for deletion."},
    {1073, L"The specified service already exists."},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1167, L"The device is not connected."},
    {1168, L"Element not found."},
    {1223, L"The operation was canceled by the user."},
    {1300, L"Not all privileges or groups referenced are assigned to the caller."},
    {1313, L"A specified privilege does not exist."},
    {1314, L"A required privilege is not held by the client."},
    {1336, L"The access control list (ACL) structure is invalid."},
    {1337, L"The security ID structure is invalid."},
    {1338, L"The security descriptor structure is invalid."},
    {1359, L"An internal error occurred."},
    {1400, L"Invalid window handle."},
    {1410, L"Class already exists."},
    {1411, L"Class does not exist."},
    {1412, L"Class still has open windows."},
    {1444, L"Invalid thread identifier."},
    {1450, L"Insufficient system resources exist to complete the requested service."},
    {1460, L"This operation returned because the timeout period expired."},
    {1722, L"The RPC server is unavailable."},
    {1812, L"The specified image file did not contain a resource section."},
    {1813, L"The specified resource type cannot be found in the image file."},
    {1814, L"The specified resource name cannot be found in the image file."},
    {1816, L"Not enough quota is available to process this command."},
    {15100, L"The specified resource language ID cannot be found in the image file."},
    {0x80004001, L"Not implemented"},
    {0x80004002, L"No such interface supported"},
    {0x80004003, L"Invalid pointer"},
    {0x80004004, L"Operation aborted"},
    {0x80004005, L"Unspecified error"},
    {0x8000FFFF, L"Catastrophic failure"},
    {0x80020003, L"Member not found."},
    {0x80020005, L"Type mismatch."},
    {0x80020006, L"Unknown name."},
    {0x80020008, L"Bad variable type."},
    {0x8002000A, L"Out of present range."},
    {0x8002000B, L"Invalid index."},
    {0x8002000D, L"Memory is locked."},
    {0x8002000E, L"Invalid number of parameters."},
    {0x80040154, L"Class not registered"},
    {0x800401F0, L"CoInitialize has not been called."},
};

// Stops the build when a row is out of place, since the binary search would otherwise miss entries
// without any sign of it. The comparison is by id, the same key that the lookup uses. Two rows
// with the same id still pass, because neither is less than the other; the search would then find
// the first and the second would be dead text. Whoever adds a row has to check for that by eye.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

// Finds the text by reducing the id, searching the sorted table and adding the line end. For
// example, 0x80070005 becomes 5 and gives "Access is denied." plus the line end. Only ids whose
// upper half is exactly 0x8007 are reduced: 0x80040154 is searched as it stands, and 0x00070005
// matches no row. On false `out` keeps its former value; format_message reports that case as
// ERROR_MR_MID_NOT_FOUND.
bool system_message_text(DWORD id, std::wstring& out) {
    // An HRESULT that wraps a Win32 code has that code's text.
    if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFFu;
    // Yields the first row whose id is not below the one wanted, which need not be a match. Id 5
    // lands on its own row, but id 7, which has none, lands on the row for 8. The comparison takes
    // a row on the left and a bare id on the right, so no dummy row has to be built for the
    // search.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                               [](const Entry& e, DWORD v) { return e.id < v; });
    // The end must be tested first, as there is no row to read there: 0xC0000005 is above the last
    // id, 0x800401F0, and ends up at that place. The second test rejects a near miss such as 7,
    // which would otherwise be given the text of 8.
    if (it == std::end(kTexts) || it->id != id) return false;
    // Replaces whatever the string held and copies the literal, so the caller may change the
    // result without touching the table.
    out = it->text;
    // Part of the message as callers see it, so it counts in lengths: "Access is denied." has 17
    // characters, FormatMessageW returns 19 for it and needs a buffer of 20. It passes through the
    // expansion as an ordinary line break, so with joined lines it shrinks to one trailing blank
    // and the result is 18.
    out += L"\r\n";
    return true;
}

}  // namespace platform
