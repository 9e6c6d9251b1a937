// The library's two exports: Control runs one command, Read delivers the
// next block of a scan job. Both answer with a result document and let no
// exception out.
#include "api_log.h"
#include "command_codes.h"
#include "device_list.h"
#include "lock_holders.h"
#include "merak_oem.h"
#include "presence.h"
#include "scanner_enum.h"

#include <adapter_settings/scanner_settings.h>
#include <shared/win32utils.h>

#include <cstring>
#include <new>

// C linkage keeps the names Control and Read unmangled, so a host can look them up by name.
#define ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Which argument a flag requires, checked in flag order.
DWORD CheckArguments(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn, void* pOut,
                     size_t* pstOutBuffSize) {
    // Each test applies just when the command's code carries that flag; a command without it may
    // pass null there.
    if ((code & CC_FLAG_XML_IN) && !strIn) return LLD_ERR_INVALID_PARAMETER;
    if ((code & CC_FLAG_XML_OUT) && !pstrOut) return LLD_ERR_INVALID_PARAMETER;
    if ((code & CC_FLAG_BUF_IN) && (!pIn || stSizeIn == 0)) return LLD_ERR_INVALID_PARAMETER;
    if ((code & CC_FLAG_BUF_OUT) && (!pOut || !pstOutBuffSize || *pstOutBuffSize == 0))
        return LLD_ERR_INVALID_PARAMETER;
    return LLD_ERR_NONE;
}

// Opens a scanner and hands its address out as the handle. Expects the output buffer and its size
// pointer to have been checked already, as the size is read without a test. BeginOpen counts the
// open before anything else, so a close on another thread cannot stop the diagnostics listener
// meanwhile.
DWORD OpenDevice(const wchar_t* path, void* pOut, size_t* pstOutBuffSize, CScannerLLD** opened) {
    BeginOpen();
    RebindApiLog();
    // Saved before the size is zeroed; on failure the caller then sees a size of 0.
    const size_t capacity = *pstOutBuffSize;
    *pstOutBuffSize = 0;
    DWORD result = LLD_ERR_NONE;
    if (capacity < 8) {
        result = LLD_ERR_INVALID_PARAMETER;
    } else {
        std::memset(pOut, 0, 8);
        // An absent device is turned away before a driver object is built for it.
        if (!IsDevicePresent(path)) {
            result = LLD_ERR_CONNECT_FAILED;
        } else {
            auto device = std::make_unique<CScannerLLD>(path);
            // If this fails, the unique_ptr destroys the device on leaving the block and the list
            // never sees it.
            result = device->OpenScanner();
            if (result == LLD_ERR_NONE) {
                // Taken before the move empties the pointer. The list owns the device from then
                // on, and this address stays valid until it is closed.
                CScannerLLD* handle = device.get();
                AppendDevice(std::move(device));
                // Eight bytes whatever the pointer's size: a 32-bit build
                // gives its four, widened, and reads nothing past them.
                const uint64_t value = reinterpret_cast<uintptr_t>(handle);
                std::memcpy(pOut, &value, 8);
                *pstOutBuffSize = 8;
                *opened = handle;
            }
        }
    }
    // Comes after the append: EndOpen looks at whether the list has entries to decide if the
    // library must stay pinned.
    EndOpen();
    return result;
}

// Runs one command: claim the device if the code asks for one, check the arguments, dispatch,
// describe the outcome, release the claim. Errors travel as codes in result, and exceptions are
// turned into codes, so the result document is attempted on each path past the first test.
BOOL ControlDevice(void* pvDevHandle, DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn,
                   void* pOut, size_t* pstOutBuffSize, BSTR* pstrResult) {
    // Without a place for the result document nothing is claimed or run.
    if (!pstrResult) return FALSE;
    CScannerLLD* claimed = nullptr;
    // The device an answer is described with; an open answers with its new
    // device, which it has not claimed.
    CScannerLLD* described = nullptr;
    DWORD result = LLD_ERR_NONE;
    try {
        bool checked = false;
        // The claim comes before the argument checks, so a bad handle is reported even when
        // arguments are missing too.
        if (code & CC_FLAG_DEVICE) result = LockScannerClass(pvDevHandle, &claimed);
        if (result == LLD_ERR_NONE) {
            result = CheckArguments(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
            checked = result == LLD_ERR_NONE;
        }
        described = claimed;
        // The supported settings can be answered without a usable device: when the claim or the
        // checks failed, the built-in resource is returned and the earlier error is replaced by
        // success. If the resource cannot be loaded, that earlier error stands.
        if (!checked && code == ccGetScannerSupportedString && pstrOut) {
            if (CKirnBaseLLD::GetXMLfromResources(GetModuleInstance(), pstrOut, kSupportedSettingsResource))
                result = LLD_ERR_NONE;
            else
                ApiLog(LEC_ERROR, L"default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
        } else if (checked) {
            // Handled here and not by the device, because closing destroys the object. After
            // success both pointers are cleared, so the code below neither describes nor unlocks a
            // freed device; after a failure the claim is still released.
            if (code == ccCloseDevice) {
                result = CloseDevice(claimed);
                if (result == LLD_ERR_NONE) claimed = described = nullptr;
            } else if (code & CC_FLAG_DEVICE) {
                result = claimed->DoControlCode(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
            } else if (code == ccGetDeviceList) {
                *pstrOut = SysAllocString(BuildDeviceListXml().c_str());
            } else if (code == ccGetNamespaceList) {
                *pstrOut = SysAllocString(BuildNamespaceListXml().c_str());
            } else if (code == ccGetSchema) {
                result = LoadSchemaXml(strIn, pstrOut);
            } else if (code == ccOpenDevice) {
                result = OpenDevice(strIn, pOut, pstOutBuffSize, &described);
            } else {
                // Reached by codes that need no device and match none of the commands above.
                result = LLD_ERR_UNIMPLEMENTED;
            }
        }
    } catch (const std::bad_alloc&) {
        result = LLD_ERR_OUT_OF_MEMORY;
    } catch (...) {
        result = LLD_ERR_UNRESPONSIVE;
    }
    // Building the document can itself throw, so it has its own guard; the caller then gets a null
    // document but still the right return value.
    try {
        *pstrResult = SysAllocString(BuildResultXml(described, result).c_str());
    } catch (...) {
        *pstrResult = nullptr;
    }
    // Released after the document is built, since until then another call could claim and close
    // the device being described.
    if (claimed) UnlockScannerClass(claimed);
    return result == LLD_ERR_NONE;
}

// Delivers the next block of a scan. Arguments are checked first, then the device is claimed for
// this one call, and any failure is reported as a result document in the metadata string.
BOOL ReadDevice(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                DWORD* pdwBoundary) {
    // Declared before the trace, which holds its address: locals are destroyed in reverse order,
    // so the value is still there when the trace ends.
    bool ok = false;
    CFuncTraceHolder trace;
    trace.Reset(NewApiTrace(L"Read"));
    if (trace)
        trace->SetReturnBool(&ok,
                             L"pvDevHandle = 0x%X, pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, "
                             L"pdwBoundary = 0x%X",
                             unsigned(uintptr_t(pvDevHandle)), unsigned(uintptr_t(pbyBufferOut)),
                             unsigned(uintptr_t(pstActualSizeOut)), unsigned(uintptr_t(pstrMetaOut)),
                             unsigned(uintptr_t(pdwBoundary)));
    // What the call hands back, read when it returns; the metadata text is
    // only formatted while the data feature traces.
    if (trace && pbyBufferOut && pstActualSizeOut && pstrMetaOut && pdwBoundary)
        trace->AddOutputParams(L"*pbyBufferOut = %d", static_cast<void*>(pbyBufferOut), FT_BYTE,
                               L"*pstActualSizeOut = %d", static_cast<void*>(pstActualSizeOut), FT_PTR,
                               L"*pstrMetaOut = \r\n%s\r\n", static_cast<void*>(pstrMetaOut), FT_WSZ,
                               L"*pdwBoundary = %d", static_cast<void*>(pdwBoundary), FT_DWORD, nullptr);
    struct Check {
        bool failed;
        const wchar_t* text;
        DWORD code;
    };
    // The first failing row decides the code: a null handle together with a null buffer gives
    // LLD_ERR_INVALID_HANDLE. All rows are evaluated up front, so the size row tests its pointer
    // before reading through it.
    const Check checks[] = {
        {!pvDevHandle, L"Read failed because pvDevHandle = NULL", LLD_ERR_INVALID_HANDLE},
        {!pbyBufferOut, L"Read failed because pbyBufferOut = NULL", LLD_ERR_INVALID_PARAMETER},
        {!pstActualSizeOut, L"Read failed because pstActualSizeOut = NULL", LLD_ERR_INVALID_PARAMETER},
        {pstActualSizeOut && *pstActualSizeOut == 0, L"Read failed because bufSize = 0", LLD_ERR_INVALID_PARAMETER},
        {!pstrMetaOut, L"Read failed because pstrMetaOut = NULL", LLD_ERR_INVALID_PARAMETER},
        {!pdwBoundary, L"Read failed because pdwBoundary = NULL", LLD_ERR_INVALID_PARAMETER},
    };
    DWORD result = LLD_ERR_NONE;
    for (const Check& check : checks) {
        if (check.failed) {
            ApiLog(LEC_ERROR, check.text);
            result = check.code;
            break;
        }
    }
    CScannerLLD* claimed = nullptr;
    try {
        if (result == LLD_ERR_NONE) {
            result = LockScannerClass(pvDevHandle, &claimed);
            if (result) ApiLog(LEC_ERROR, L"Read failed because pLLD = NULL");
        }
        // A successful claim guarantees a non-null pointer here.
        if (result == LLD_ERR_NONE) result = claimed->Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    } catch (const std::bad_alloc&) {
        result = LLD_ERR_OUT_OF_MEMORY;
    } catch (...) {
        result = LLD_ERR_UNRESPONSIVE;
    }
    // The metadata pointer may be the very argument that was missing, in which case the return
    // value is the only answer.
    if (result != LLD_ERR_NONE && pstrMetaOut) {
        // Without a claim the device's Read never ran and the string pointer still holds whatever
        // the caller left in it, so it must not be freed.
        if (claimed && *pstrMetaOut) SysFreeString(*pstrMetaOut);
        try {
            const std::wstring document = BuildResultXml(claimed, result);
            *pstrMetaOut = SysAllocString(document.c_str());
            ApiLog(LEC_ERROR, L"Read failed with err = %d, error string = %s", int(result), document.c_str());
        } catch (...) {
            *pstrMetaOut = nullptr;
        }
    }
    // The claim is held until the error document is done, because that document is built from the
    // device.
    if (claimed) UnlockScannerClass(claimed);
    ok = result == LLD_ERR_NONE;
    return ok;
}

}  // namespace

ADAPTER_EXPORT BOOL Control(void* pvDevHandle, DWORD dwControlCode, const wchar_t* strIn, BSTR* pstrOut, void* pIn,
                            size_t stSizeIn, void* pOut, size_t* pstOutBuffSize, BSTR* pstrResult) {
    return ControlDevice(pvDevHandle, dwControlCode, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize, pstrResult);
}

ADAPTER_EXPORT BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                         DWORD* pdwBoundary) {
    return ReadDevice(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
}

// Sets up on load and tears down on unload. A null reserved on detach means FreeLibrary; a
// non-null one means the process is ending, when other threads are already gone and may have left
// locks held.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        SetModuleInstance(instance);
        // Any host, not only the HAL server that prefixes Path itself, must
        // find the maker's common files: the version lookups go by name.
        AddCommonFilesToPath(L"Lumeran2010");
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        // Unloaded by its caller: the devices go first, then the binding
        // they use. At process end nothing is torn down.
        CloseAllDevices();
        // Needs the devices closed first: it deletes the locks that CloseAllDevices takes.
        ShutdownDeviceList();
        ShutdownMerakOEM();
        ProcessRecords::Shutdown();
        lock_holders::Shutdown();
        ShutdownScannerSettingsProcessState();
        ShutdownApiLog();
    }
    // FALSE on attach would make the load fail.
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)
