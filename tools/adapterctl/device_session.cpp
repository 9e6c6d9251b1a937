/*
 * Keeps one adapter device open across several commands, sending each as a control code through
 * the AdapterLink it refers to. open() checks the path against list(), signals the presence event,
 * then stores the handle the adapter returns; lock, status, document, settings and cancel pass
 * that handle on unchecked, so open() has to succeed first. The locked flag changes only after the
 * adapter agrees or the handle is given up. Failures come back as false with a message, except
 * where the whole Answer is returned.
 */
#include "device_session.h"

#include "command_codes.h"
#include "device_names.h"
#include "lld_error.h"
#include "presence_event.h"
#include "result_words.h"
#include "xml_values.h"

#include <platform/utf.h>

#include <cwctype>

namespace adapterctl {

namespace {
// Compares without regard to case, so a path typed in another case still counts as the listed
// device. Different lengths are told apart before any character is read.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towupper(a[i]) != towupper(b[i])) return false;
    return true;
}
// Whether the multi-scanner service serves the path: its request events
// exist exactly while it runs and serves the device.
bool Served(const std::wstring& path) {
    const std::wstring id = multiscanner::InstanceIdFromPath(path);
    if (id.empty()) return false;
    HANDLE request = OpenEventW(SYNCHRONIZE, FALSE,
                                multiscanner::DeviceObjectName(L"PX4820", id, multiscanner::kCreateSuffix).c_str());
    // The handle only proves that the event exists. It is closed at once because an open handle
    // would keep the named event alive after the service is gone, and a later probe would then
    // find it.
    if (request) CloseHandle(request);
    return request != nullptr;
}
// Paths for a message, comma-separated.
std::string PathList(const std::vector<std::wstring>& paths) {
    std::string out;
    for (const std::wstring& p : paths) out += (out.empty() ? "" : ", ") + platform::to_utf8(p);
    return out;
}

}  // namespace

std::string Refusal(const Answer& answer) { return "the adapter answered " + ResultInWords(answer); }

Answer DeviceSession::cancel() { return link_.control(handle_, ccCancelOperation); }

DeviceSession::~DeviceSession() {
    std::string ignored;
    // A destructor has nobody to report to, so the refusal is dropped; call close() beforehand to
    // see it. The link must still be loaded at this point unless the device is already closed.
    close(&ignored);
    if (presence_) CloseHandle(presence_);
}

bool DeviceSession::list(std::vector<std::wstring>* paths, std::string* problem) {
    paths->clear();
    // The list belongs to no open device, so it is asked for with a null handle and works before
    // open().
    const Answer a = link_.control(nullptr, ccGetDeviceList, nullptr, true);
    if (!a.ok) {
        *problem = Refusal(a);
        return false;
    }
    XmlValues values;
    // A document with the DeviceList root but no entries passes this test and yields an empty
    // list, which means no scanner and not a failure.
    if (!values.load(a.document) || !values.has(L"/DeviceList")) {
        *problem = "the adapter's device list is no device list: " + platform::to_utf8(a.document);
        return false;
    }
    // IDs are taken to run from 0 without gaps: the first missing one ends the list. With IDs 0, 1
    // and 3, two paths are returned.
    for (int id = 0;; ++id) {
        const std::wstring xpath = L"/DeviceList/DeviceID[@ID=\"" + std::to_wstring(id) + L"\"]";
        if (!values.has(xpath.c_str())) break;
        paths->push_back(values.text(xpath.c_str()));
    }
    return true;
}

void DeviceSession::markPresent(const std::wstring& path) {
    // A second open, after a close or a failed attempt, would otherwise leak the earlier event
    // handle.
    if (presence_) CloseHandle(presence_);
    // Where the event is the HAL service's own and this account may not
    // create it, the service keeps it signalled for an attached scanner.
    presence_ = adaptertest::MakeHalPresenceEvent(path);
    if (presence_) SetEvent(presence_);
}

bool DeviceSession::open(const std::wstring& path, std::string* problem) {
    // An open device is kept whatever path is asked for; close it first to change to another.
    if (handle_) return true;
    std::vector<std::wstring> listed;
    if (!list(&listed, problem)) return false;
    std::wstring chosen = path;
    // An empty path stands for the only listed device. None or several is an error, so the program
    // does not pick a scanner by chance.
    if (chosen.empty()) {
        if (listed.empty()) {
            *problem = "no scanner is attached (the adapter's device list is empty)";
            return false;
        }
        if (listed.size() > 1) {
            *problem = "several scanners are attached: name one with --device (" + PathList(listed) + ")";
            return false;
        }
        chosen = listed.front();
    }
    bool attached = false;
    // A path that is not listed is still tried, but gets no presence event; the flag later decides
    // which hint the error message carries.
    for (const std::wstring& p : listed) attached = attached || SamePath(p, chosen);
    if (attached) markPresent(chosen);

    void* handle = nullptr;
    // Tells the adapter the room for the handle and receives the size it wrote. Only a full-sized,
    // non-null handle counts as opened, even when the call itself reports success.
    size_t size = sizeof handle;
    const Answer a = link_.control(nullptr, ccOpenDevice, chosen.c_str(), false, nullptr, 0, &handle, &size);
    if (!a.ok || size != sizeof handle || !handle) {
        *problem = "cannot open " + platform::to_utf8(chosen) + ": " + Refusal(a);
        if (!attached) {
            *problem += " (no scanner of that path is in the adapter's device list" +
                        (listed.empty() ? std::string() : ", which holds " + PathList(listed)) + ")";
        } else if (!Served(chosen)) {
            *problem += " (the multi-scanner service does not serve it: start the machine's services with "
                        "machine start)";
        }
        // The scanner refuses to open with a sheet in its way, most often
        // one a user left waiting in the front slot.
        if (a.code == LLD_ERR_PAPER_JAM)
            *problem += "; take out the sheet waiting in the front slot, or any sheet left in the paper path, "
                        "and try again";
        return false;
    }
    // Members change only after success, so a failed open leaves the session closed. A fresh
    // handle starts without a lock.
    handle_ = handle;
    path_ = chosen;
    locked_ = false;
    return true;
}

bool DeviceSession::lock(DWORD waitMs, std::string* problem) {
    // The wait travels as the binary input block, by address and size, not as a document.
    const Answer a = link_.control(handle_, ccLockScanner, nullptr, false, &waitMs, sizeof waitMs);
    if (!a.ok) {
        *problem = Refusal(a);
        return false;
    }
    locked_ = true;
    return true;
}

bool DeviceSession::unlock(std::string* problem) {
    const Answer a = link_.control(handle_, ccUnlockScanner);
    if (!a.ok) {
        *problem = Refusal(a);
        return false;
    }
    // A refused unlock skips this, so isLocked() keeps saying the scanner is reserved.
    locked_ = false;
    return true;
}

bool DeviceSession::close(std::string* problem) {
    // Closing twice is harmless: the destructor sends nothing after an explicit close.
    if (!handle_) return true;
    const Answer a = link_.control(handle_, ccCloseDevice);
    // A refused close leaves a handle the adapter no longer knows or will
    // close when it is unloaded; it is not used again either way.
    handle_ = nullptr;
    locked_ = false;
    if (!a.ok) {
        *problem = Refusal(a);
        return false;
    }
    return true;
}

bool DeviceSession::status(DWORD* state, std::string* problem) {
    *state = 0;
    size_t size = sizeof *state;
    const Answer a = link_.control(handle_, ccGetStatus, nullptr, false, nullptr, 0, state, &size);
    // An answer of another size is a failure too, since the state would be only partly written.
    if (!a.ok || size != sizeof *state) {
        *problem = Refusal(a);
        return false;
    }
    return true;
}

bool DeviceSession::document(DWORD code, std::wstring* document, std::string* problem) {
    const Answer a = link_.control(handle_, code, nullptr, true);
    *document = a.document;
    if (!a.ok) {
        *problem = Refusal(a);
        return false;
    }
    return true;
}

Answer DeviceSession::setSettings(const std::wstring& request) {
    return link_.control(handle_, ccSetScannerCurrentString, request.c_str());
}

}  // namespace adapterctl
