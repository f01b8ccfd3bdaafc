// fuzz_input.h - handing a fuzz input to a loader that takes a path.
//
// The loaders open files by name, so each input is written to a file that
// lives in memory (a memfd, reached as /proc/self/fd/N), or fed through a named
// pipe by a second thread, for the path that streams cannot seek.
#ifndef MORVEX_FUZZ_INPUT_H
#define MORVEX_FUZZ_INPUT_H

#include <fcntl.h>     // Required for: open()
#include <signal.h>    // Required for: signal(), sigaction()
#include <sys/mman.h>  // Required for: memfd_create()
#include <sys/stat.h>  // Required for: mkfifo()
#include <unistd.h>    // Required for: ftruncate(), pwrite(), write(), close(), unlink()

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// Rewrites the one in-memory file with `data` and returns its path.
inline const char *input_file(const uint8_t *data, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("morvex_fuzz", 0);
        if (fd < 0) abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0) abort();
    for (size_t done = 0; done < size;) {
        const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) abort();
        done += static_cast<size_t>(put);
    }
    return path;
}

namespace fuzz_pipe {

inline std::string &fifo_path() {
    static std::string path;
    return path;
}

inline void remove_fifo() { unlink(fifo_path().c_str()); }

}  // namespace fuzz_pipe

// Feeds `data` through a named pipe for as long as the reader takes bytes.
// Opening the pipe for writing waits for the reader's fopen, so the loader
// must open the path exactly once while the feed exists (every call does).
struct PipeFeed {
    std::thread writer;

    PipeFeed(const uint8_t *data, size_t size) {
        std::string &path = fuzz_pipe::fifo_path();
        if (path.empty()) {
            // A reader that stops early must not kill the process.
            signal(SIGPIPE, SIG_IGN);
            // libFuzzer's timer signal must not break the loader's fopen, which
            // waits for the writer: restart the call instead.
            struct sigaction alarm;
            if (sigaction(SIGALRM, nullptr, &alarm) == 0) {
                alarm.sa_flags |= SA_RESTART;
                sigaction(SIGALRM, &alarm, nullptr);
            }
            path = "/dev/shm/morvex_fuzz_" + std::to_string(getpid()) + ".fifo";
            unlink(path.c_str());
            if (mkfifo(path.c_str(), 0600) != 0) abort();
            atexit(fuzz_pipe::remove_fifo);
        }
        writer = std::thread([data, size, &path] {
            int fd;
            do fd = open(path.c_str(), O_WRONLY);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) abort();
            for (size_t done = 0; done < size;) {
                const ssize_t put = write(fd, data + done, size - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) break;  // the reader has gone
                done += static_cast<size_t>(put);
            }
            close(fd);
        });
    }
    // Should the reader never have opened the pipe, a reader of our own that
    // comes and goes releases the writer, so a feed can never hang.
    ~PipeFeed() {
        const int fd = open(path(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        writer.join();
    }
    PipeFeed(const PipeFeed &) = delete;
    PipeFeed &operator=(const PipeFeed &) = delete;

    const char *path() const { return fuzz_pipe::fifo_path().c_str(); }
};

#endif
