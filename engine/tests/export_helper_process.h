// The export tests' helper program run as a second process, with a pipe to
// its stdin and one from its stdout.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace exporttest {

class Helper {
public:
    explicit Helper(const std::vector<std::string>& args) {
        // Everything the child needs is made before fork: the test process
        // runs threads, and the child may only call exec-safe functions.
        all_ = {ENGINE_EXPORT_HELPER, PX4820_LIBRARY};
        all_.insert(all_.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all_) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Helper() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        // A helper that has said everything ends on its own; one that
        // does not is stopped.
        for (int i = 0; i < 250 && pid_ > 0; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            else usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line it prints, or "" after timeout_ms.
    std::string line(int timeout_ms = 30000) {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "";
            char chunk[256];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, size_t(n));
        }
    }
    void say(const std::string& s) {
        const std::string l = s + "\n";
        (void)!write(to_, l.data(), l.size());
    }
    void kill_now() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::vector<std::string> all_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

}  // namespace exporttest
