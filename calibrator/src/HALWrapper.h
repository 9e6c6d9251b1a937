// The calibrator's way to the scanner: the device class entry found by its
// symbolic name, the in-process HAL bound to the scanner's HAL server and
// locked, the settings plug-in for pictures and translations, and the
// calibration or cleaning started and polled through HAL control codes.
#pragma once
#include <KirnHAL.h>
#include <platform/comhelpers.h>
#include <shared/logmethods.h>

#include <QCoreApplication>
#include <QString>

#include <string>

class IZafModuleBase;
class IZafModuleScanner;

class CHALWrapper {
    Q_DECLARE_TR_FUNCTIONS(CHALWrapper)
    DECLARE_LOG_METHODS(CHALWrapper)

public:
    // How long LockScanner waits for another client to let go.
    static constexpr DWORD kLockTimeoutMs = 5000;

    explicit CHALWrapper(bool cleanMode);
    virtual ~CHALWrapper();
    CHALWrapper(const CHALWrapper&) = delete;
    CHALWrapper& operator=(const CHALWrapper&) = delete;

    HRESULT Initialize(const std::wstring& symbolicName);
    void UnInitialize();
    HRESULT StartOperation();
    HRESULT GetOperationStatus(bool cancelRequest, int& status);

    bool IsCleanMode() const { return m_cleanMode; }
    bool IsCancelAllowed() const { return m_cancelAllowed; }
    bool IsOperationRunning() const { return m_operationRunning; }
    void SetOperationRunning(bool running) { m_operationRunning = running; }
    int Progress() const { return m_progress; }
    void SetProgress(int progress) { m_progress = progress; }
    const std::wstring& SymbolicName() const { return m_symbolicName; }
    const std::wstring& FriendlyName() const { return m_friendlyName; }
    const std::wstring& Vendor() const { return m_vendor; }
    const std::wstring& PluginPath() const { return m_pluginPath; }
    const QString& MessageText() const { return m_messageText; }
    // What the last failure means for the user, in words (the message text
    // above names only the call that failed).
    const QString& FailureWords() const { return m_failureWords; }
    const QString& MaintenanceText() const { return m_maintenanceText; }
    const QString& StatusText() const { return m_statusText; }
    IZafModuleBase* ModuleBase() const { return m_moduleBase; }
    IZafModuleScanner* ModuleScanner() const { return m_moduleScanner; }

private:
    // Control with the failure of the COM layer caught and logged; the
    // output text is handed back (the caller frees it).
    HRESULT SendControl(LONG code, const wchar_t* input, BSTR* output, VARIANT* in, VARIANT* out,
                        const wchar_t* exceptionFormat);
    void ReadDeviceEntry();
    HRESULT LoadPlugin();
    QString Translated(const std::wstring& text) const;
    QString OperationName() const;

    bool m_cleanMode;
    bool m_cancelAllowed = true;
    bool m_operationRunning = false;
    int m_progress = 0;
    std::wstring m_symbolicName;
    std::wstring m_halClsid;
    std::wstring m_inprocClsid;
    std::wstring m_halModel;
    std::wstring m_friendlyName;
    std::wstring m_vendor;
    std::wstring m_configUi;
    std::wstring m_pluginPath;
    QString m_messageText;
    QString m_failureWords;
    QString m_maintenanceText;
    QString m_statusText;
    platform::ComPtr<IKirnHAL> m_pHAL;
    IZafModuleBase* m_moduleBase = nullptr;
    IZafModuleScanner* m_moduleScanner = nullptr;
};
