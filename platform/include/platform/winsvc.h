// Services: the service control manager's client calls, the calls a service
// process makes, console control handlers, and the machine-level calls the
// machine tools and tests use to start and stop the machine and raise
// session, power and device events.
#pragma once
#include <platform/dbt.h>
#include <platform/wintypes.h>

typedef struct SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;
typedef struct SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;

#ifndef ERROR_SERVICE_NOT_IN_EXE
#define ERROR_SERVICE_NOT_IN_EXE 1083L
#endif
#ifndef ERROR_INVALID_SERVICE_LOCK
#define ERROR_INVALID_SERVICE_LOCK 1071L
#endif
#ifndef ERROR_DUPLICATE_SERVICE_NAME
#define ERROR_DUPLICATE_SERVICE_NAME 1078L
#endif
#ifndef ERROR_SHUTDOWN_IN_PROGRESS
#define ERROR_SHUTDOWN_IN_PROGRESS 1115L
#endif

// Service manager access rights.
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
#define SC_MANAGER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x003F)

// Service access rights.
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x01FF)

#define SERVICES_ACTIVE_DATABASEW L"ServicesActive"

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

// Start types.
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

// Error control.
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_ERROR_SEVERE 0x00000002
#define SERVICE_ERROR_CRITICAL 0x00000003

#define SERVICE_NO_CHANGE 0xFFFFFFFF

// Current states.
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

// Controls.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_PARAMCHANGE 0x00000006
#define SERVICE_CONTROL_NETBINDADD 0x00000007
#define SERVICE_CONTROL_NETBINDREMOVE 0x00000008
#define SERVICE_CONTROL_NETBINDENABLE 0x00000009
#define SERVICE_CONTROL_NETBINDDISABLE 0x0000000A
#define SERVICE_CONTROL_DEVICEEVENT 0x0000000B
#define SERVICE_CONTROL_HARDWAREPROFILECHANGE 0x0000000C
#define SERVICE_CONTROL_POWEREVENT 0x0000000D
#define SERVICE_CONTROL_SESSIONCHANGE 0x0000000E
#define SERVICE_CONTROL_PRESHUTDOWN 0x0000000F

// Controls accepted.
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004
#define SERVICE_ACCEPT_PARAMCHANGE 0x00000008
#define SERVICE_ACCEPT_NETBINDCHANGE 0x00000010
#define SERVICE_ACCEPT_HARDWAREPROFILECHANGE 0x00000020
#define SERVICE_ACCEPT_POWEREVENT 0x00000040
#define SERVICE_ACCEPT_SESSIONCHANGE 0x00000080
#define SERVICE_ACCEPT_PRESHUTDOWN 0x00000100

// Session-change event types (SERVICE_CONTROL_SESSIONCHANGE).
#define WTS_CONSOLE_CONNECT 0x1
#define WTS_CONSOLE_DISCONNECT 0x2
#define WTS_REMOTE_CONNECT 0x3
#define WTS_REMOTE_DISCONNECT 0x4
#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOGOFF 0x6
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8

typedef struct tagWTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
} WTSSESSION_NOTIFICATION, *PWTSSESSION_NOTIFICATION;

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

#define SERVICE_RUNS_IN_SYSTEM_PROCESS 0x00000001

typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;

typedef struct _QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
} QUERY_SERVICE_CONFIGW, *LPQUERY_SERVICE_CONFIGW;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONW)(DWORD dwNumServicesArgs, LPWSTR* lpServiceArgVectors);
typedef struct _SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD dwControl);
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData,
                                             LPVOID lpContext);

// Console control events.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD dwCtrlType);

extern "C" {
// ---------------------------------------------------------------- clients
// The service control manager of the machine root is a daemon (scmd) that
// the first OpenSCManagerW starts when none runs. The service database is
// HKLM\SYSTEM\CurrentControlSet\Services\<name> (ImagePath, DisplayName,
// Type, Start, ErrorControl, ObjectName, DependOnService); a key written
// there by other means is a service as well. Only the local machine (NULL or
// empty machine name) and the active database exist.
// Access: only root and the user who owns the machine root may ask for
// rights beyond querying (create, start, stop, change, delete); others get
// ERROR_ACCESS_DENIED when they open with such rights.
PLATFORM_API SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
PLATFORM_API SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                             DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                             DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                             LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                                             LPCWSTR lpServiceStartName, LPCWSTR lpPassword);
PLATFORM_API SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
PLATFORM_API BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject);
// Starts the ImagePath command line with CreateProcessW and returns once the
// process has connected with StartServiceCtrlDispatcherW and its
// ServiceMain thread runs (state START_PENDING or later). A process that
// ends first gives ERROR_PROCESS_ABORTED; one that does not connect within
// 30 s (PLATFORM_SERVICE_START_TIMEOUT_MS in the caller's environment
// overrides) is ended and gives ERROR_SERVICE_REQUEST_TIMEOUT.
PLATFORM_API BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);
// Runs the service's handler for dwControl (STOP, PAUSE, CONTINUE,
// INTERROGATE, PARAMCHANGE, NETBIND*, or 128-255) and returns the status
// after it. A handler that answers an error makes the call fail with it.
PLATFORM_API BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
PLATFORM_API BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
PLATFORM_API BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                              DWORD cbBufSize, LPDWORD pcbBytesNeeded);
// Marks the service for deletion; its key goes when it is stopped and the
// last handle to it is closed.
PLATFORM_API BOOL WINAPI DeleteService(SC_HANDLE hService);
PLATFORM_API BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig,
                                             DWORD cbBufSize, LPDWORD pcbBytesNeeded);
PLATFORM_API BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                              DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                              LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                                              LPCWSTR lpServiceStartName, LPCWSTR lpPassword,
                                              LPCWSTR lpDisplayName);

// ------------------------------------------------------- service process
// Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a process that the
// service control manager did not start. Otherwise runs the table's
// ServiceMain on a new thread, then serves controls on the calling thread
// until the service reports SERVICE_STOPPED (TRUE) or the manager goes
// away (FALSE). A second call gives ERROR_SERVICE_ALREADY_RUNNING.
PLATFORM_API BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable);
// The handler runs on the dispatcher thread. Outside a running dispatcher:
// ERROR_SERVICE_NOT_IN_EXE.
PLATFORM_API SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName,
                                                                        LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                                        LPVOID lpContext);
PLATFORM_API SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName,
                                                                      LPHANDLER_FUNCTION lpHandlerProc);
PLATFORM_API BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

// Console control handlers, called last-added first on a thread of their
// own; the first that answers TRUE ends the handling. SIGINT arrives as
// CTRL_C_EVENT, SIGTERM and SIGHUP as CTRL_CLOSE_EVENT; unhandled, they end
// the process as before. A NULL routine with Add TRUE ignores CTRL_C_EVENT.
PLATFORM_API BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// ------------------------------------------------------- machine control
// Raises a console control event (CTRL_C_EVENT ... CTRL_SHUTDOWN_EVENT) in a
// process of this machine that has console control handlers installed
// (ERROR_INVALID_HANDLE for any other process, which is left alone).
PLATFORM_API BOOL WINAPI PlatformSendConsoleCtrlEvent(DWORD dwProcessId, DWORD dwCtrlEvent);
// Starts the service control manager and every service whose Start is
// SERVICE_AUTO_START (a failing service does not stop the others; the
// first failure is the last error, with FALSE).
PLATFORM_API BOOL WINAPI PlatformStartMachine(void);
// Sends SHUTDOWN to the services that accept it (STOP to those that accept
// only that), waits for them to stop, ends those that do not within 20 s
// (PLATFORM_SERVICE_STOP_TIMEOUT_MS overrides), and ends the manager. TRUE
// also when no manager was running.
PLATFORM_API BOOL WINAPI PlatformStopMachine(void);
// SERVICE_CONTROL_SESSIONCHANGE with a WTSSESSION_NOTIFICATION to every
// running service that accepts SERVICE_ACCEPT_SESSIONCHANGE.
PLATFORM_API BOOL WINAPI PlatformSendSessionChange(DWORD dwEventType, DWORD dwSessionId);
// SERVICE_CONTROL_POWEREVENT (no event data) to every running service that
// accepts SERVICE_ACCEPT_POWEREVENT, and WM_POWERBROADCAST to the windows
// of the machine.
PLATFORM_API BOOL WINAPI PlatformSendPowerEvent(DWORD dwPowerEvent);
// SERVICE_CONTROL_DEVICEEVENT with a copy of the record (dbch_size bytes) to
// one running service, through the service control manager; the service's
// handler sees its own copy. The handler's answer is returned through the
// last error when it is not NO_ERROR (FALSE).
PLATFORM_API BOOL WINAPI PlatformSendServiceDeviceEvent(LPCWSTR lpServiceName, DWORD dwEventType,
                                                        const DEV_BROADCAST_HDR* lpEventData);
}

#define OpenSCManager OpenSCManagerW
#define CreateService CreateServiceW
#define OpenService OpenServiceW
#define StartService StartServiceW
#define StartServiceCtrlDispatcher StartServiceCtrlDispatcherW
#define RegisterServiceCtrlHandlerEx RegisterServiceCtrlHandlerExW
#define RegisterServiceCtrlHandler RegisterServiceCtrlHandlerW
#define QueryServiceConfig QueryServiceConfigW
#define ChangeServiceConfig ChangeServiceConfigW
#define SERVICE_TABLE_ENTRY SERVICE_TABLE_ENTRYW
#define QUERY_SERVICE_CONFIG QUERY_SERVICE_CONFIGW
#define LPQUERY_SERVICE_CONFIG LPQUERY_SERVICE_CONFIGW
