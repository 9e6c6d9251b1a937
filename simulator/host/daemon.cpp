// The daemon's life: attach, answer control requests and signals, detach.
#include "daemon.h"

#include "commands.h"
#include "control.h"
#include "sheet_args.h"

#include <platform/devicebus.h>
#include <platform/synch.h>
#include <platform/utf.h>
#include <platform/windows.h>
#include <simulator/scanner.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <exception>
#include <new>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace scannersim {
namespace {

// No request ends the daemon, and with it the scanner the machine sees: a
// request that runs out of memory or meets any other failure is answered
// with an error.
Reply run_guarded(simulator::Scanner& scanner, const DaemonInfo& info, const std::vector<std::string>& request,
                  bool* detach) {
    const std::string what = request.empty() ? std::string("request") : "'" + request[0] + "'";
    try {
        return run_command(scanner, info, request, detach);
    } catch (const std::bad_alloc&) {
        return Reply{kFailed, "not enough memory for " + what};
    } catch (const std::exception& e) {
        return Reply{kFailed, what + " failed: " + e.what()};
    }
}

// Serves control requests until a detach, a termination signal, or a wake-up
// from the main thread; the first two signal stop.
void control_loop(ControlServer& server, simulator::Scanner& scanner, const DaemonInfo& info, int signal_fd,
                  int wake_fd, HANDLE stop) {
    for (;;) {
        pollfd fds[3] = {{server.fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            SetEvent(stop);
            return;
        }
        if (fds[2].revents) return;
        if (fds[1].revents) {
            signalfd_siginfo si;
            if (read(signal_fd, &si, sizeof si) > 0) {
                std::fprintf(stderr, "scannersim: signal %u, detaching %s\n", si.ssi_signo, info.serial.c_str());
                SetEvent(stop);
                return;
            }
        }
        if (fds[0].revents) {
            std::vector<std::string> request;
            const int conn = server.accept_request(&request);
            if (conn < 0) continue;
            bool detach = false;
            const Reply reply = run_guarded(scanner, info, request, &detach);
            ControlServer::send_reply(conn, reply);
            if (detach) {
                SetEvent(stop);
                return;
            }
        }
    }
}

}  // namespace

int run_daemon(const DaemonOptions& options) {
    if (!valid_serial(options.serial)) {
        std::fprintf(stderr, "scannersim: bad serial '%s' (1 to 24 letters, digits, '-' or '_')\n",
                     options.serial.c_str());
        return kUsage;
    }
    std::vector<simulator::Sheet> sheets;
    for (const auto& spec : options.sheets) {
        simulator::Sheet sheet;
        std::string error;
        if (!parse_sheet(spec, &sheet, &error)) {
            std::fprintf(stderr, "scannersim: %s\n", error.c_str());
            return kFailed;
        }
        sheets.push_back(std::move(sheet));
    }

    // Termination signals are taken from a descriptor by the control loop, so
    // every thread (ours and the device bus's) must leave them blocked.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int signal_fd = signalfd(-1, &mask, SFD_CLOEXEC);
    int wake[2] = {-1, -1};
    if (signal_fd < 0 || pipe2(wake, O_CLOEXEC) != 0) {
        std::perror("scannersim: signalfd/pipe");
        return kFailed;
    }

    simulator::ScannerConfig config;
    config.serial = options.serial;
    config.realtime = options.realtime;
    if (options.uncalibrated) config.nvm = simulator::NvmPreset::Uncalibrated;
    auto scanner = std::make_shared<simulator::Scanner>(config);
    if (!sheets.empty()) scanner->load_tray(sheets);

    platform::UsbAttachOptions attach;
    attach.friendly_name = L"Simulated scanner " + platform::from_utf8(options.serial);
    const std::wstring path = platform::attach_usb_device(platform::from_utf8(options.serial), scanner, attach);
    if (path.empty()) {
        const DWORD e = GetLastError();
        std::fprintf(stderr, "scannersim: cannot attach %s: %s (error %u)\n", options.serial.c_str(),
                     e == ERROR_ALREADY_EXISTS ? "a device with that serial is attached already" : "attach failed",
                     static_cast<unsigned>(e));
        return kFailed;
    }

    ControlServer server;
    std::string error;
    if (!server.listen_on(control_socket_path(options.serial), &error)) {
        std::fprintf(stderr, "scannersim: %s\n", error.c_str());
        platform::detach_usb_device(path);
        return kFailed;
    }
    DaemonInfo info{options.serial, platform::to_utf8(path)};
    std::printf("attached %s\n", info.interface_path.c_str());
    std::fflush(stdout);

    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread control(control_loop, std::ref(server), std::ref(*scanner), std::cref(info), signal_fd, wake[0], stop);
    WaitForSingleObject(stop, INFINITE);
    const char byte = 1;
    if (write(wake[1], &byte, 1) != 1) std::perror("scannersim: wake");
    control.join();
    // The control socket goes before the device: once the device is gone a
    // daemon for the same serial may start, and finds no live socket.
    server.close();
    // A transfer waiting at a held page would keep the device's connection
    // from ending.
    scanner->hold_after_lines(-1);
    platform::detach_usb_device(path);
    CloseHandle(stop);
    close(wake[0]);
    close(wake[1]);
    close(signal_fd);
    std::printf("detached %s\n", info.interface_path.c_str());
    return kOk;
}

}  // namespace scannersim
