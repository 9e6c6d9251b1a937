// A program run as a child of the test with a pipe to its stdin and one from
// its stdout, spoken to a line at a time.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_time.h"

#include <string>
#include <vector>

namespace testsupport {

class PipeChild {
public:
    // argv[0] is the program's path.
    explicit PipeChild(std::vector<std::string> argv) : argv_(std::move(argv)) {
        // Everything the child needs is made before fork: the test process
        // runs threads, and the child may only call exec-safe functions.
        std::vector<char*> args;
        for (auto& a : argv_) args.push_back(a.data());
        args.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    PipeChild(const PipeChild&) = delete;
    PipeChild& operator=(const PipeChild&) = delete;
    // Closing its input ends a child that has said everything; one that does
    // not end within patience_ms is stopped.
    ~PipeChild() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        for (int i = 0; i < patience_ms_ / 20 && pid_ > 0; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            else usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The next line it prints, or "" after timeout_ms (stretched in sanitizer
    // runs) or at its end.
    std::string line(int timeout_ms = 30000) {
        timeout_ms *= TestTimeScale();
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "";
            char chunk[512];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, size_t(n));
        }
    }
    // Writes one line; false when the child no longer reads.
    bool say(const std::string& s) {
        const std::string l = s + "\n";
        return write(to_, l.data(), l.size()) == ssize_t(l.size());
    }
    void kill_now() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Its exit code, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

protected:
    void set_patience_ms(int ms) { patience_ms_ = ms; }

private:
    std::vector<std::string> argv_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int patience_ms_ = 5000;
    std::string buffer_;
};

}  // namespace testsupport
