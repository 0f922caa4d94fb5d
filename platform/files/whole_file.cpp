// Writing a file whole or not at all: beside the target, put in its place
// only once whole and on the disk.

#include "platform/files/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/system/signals.h"

namespace {

// Holds the ending signals while a file is written, so that an interrupt acts
// only once the file is in place or abandoned; `came` tells whether one is
// waiting, so that the write can be abandoned first.
struct held_signals : signals::hold {
    held_signals() : signals::hold(signals::ending_set()) {}
};

// Ignores a signal while a file is written, so that what it reports fails
// the write instead of ending the process: SIGXFSZ, so that going past the
// file-size limit gives EFBIG as a full disk gives ENOSPC; SIGPIPE, so that a
// reader that goes away (a pipe, a FIFO) gives EPIPE.
class ignored_while_writing {
public:
    explicit ignored_while_writing(int sig) : sig_(sig) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(sig_, &ignore, &saved_);
    }
    ~ignored_while_writing() { sigaction(sig_, &saved_, nullptr); }
    ignored_while_writing(const ignored_while_writing&) = delete;
    ignored_while_writing& operator=(const ignored_while_writing&) = delete;

private:
    int sig_;
    struct sigaction saved_;
};

// The folder of `path` ("." for a bare name) and the name in it.
struct place {
    std::string folder, name;
};
place split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// As many symbolic links in a row as the kernel follows before it calls the
// chain a loop.
constexpr int most_links = 40;

// Whether the kernel's rule for links in shared folders lets the caller
// follow the link `link`: in a sticky folder that anyone may write, only a
// link of the caller's own or of the folder's owner is followed, so that
// nobody can lay a link there for another user to write through. Applied
// whatever the system's setting, so that a link is never followed where the
// kernel might refuse it.
bool may_follow(const std::string& link, const struct stat& seen) {
    if (seen.st_uid == geteuid()) return true;
    const size_t slash = link.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
    struct stat shared;
    if (stat(folder.c_str(), &shared) != 0) return false;
    if ((shared.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return shared.st_uid == seen.st_uid;
}

// Where a new file at `named`, which the kernel finds nothing at, lands: the
// end of its chain of symbolic links, each relative target taken from its
// link's folder, so that a dangling link stays a link and its file is made.
// False with the error code for a loop, or a link the kernel would not
// follow.
bool follow_links(const std::string& named, std::string& path, int& code) {
    path = named;
    for (int links = 0; links <= most_links; ++links) {
        struct stat seen;
        if (lstat(path.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return true;
        if (!may_follow(path, seen)) {
            code = EACCES;
            return false;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return true;  // opening the path says why
        if (static_cast<size_t>(length) >= target.size()) {
            code = ENAMETOOLONG;
            return false;
        }
        const std::string next(target.data(), static_cast<size_t>(length));
        if (next.empty()) return true;
        const size_t slash = path.rfind('/');
        path = next.front() == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    code = ELOOP;
    return false;
}

// Gives the nameless file `fd` the name `name` in `folder`; fails with EEXIST
// when the name is taken. Linking by the descriptor itself needs a privilege,
// so the descriptor's entry under /proc does it otherwise.
bool link_nameless(int fd, int folder, const char* name) {
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char entry[40];
    std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, entry, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// A name for a file on its way into place: short, whatever the target's name,
// hidden, and not in use when `make` (which creates it) succeeds. Returns the
// result of the last `make`, which fails with EEXIST only when every try did.
template <typename Make>
int short_name(std::string& name, Make make) {
    static unsigned counter = 0;  // tells names apart where the random source fails
    for (int tries = 0; tries < 100; ++tries) {
        unsigned random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
            random = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        char text[32];
        std::snprintf(text, sizeof text, ".vaporillantrix-%08x", random);
        name = text;
        const int result = make(text);
        if (result >= 0 || errno != EEXIST) return result;
    }
    return -1;
}

// Writes the whole of the file through `out`, which `fill` fills, and closes
// `out`; false with the reason in `failed`.
template <typename Fill>
bool fill_and_close(FILE* out, whole_file::failure& failed, Fill fill) {
    if (fill(out, failed) && std::fflush(out) != 0) failed.set_errno(errno);
    if (std::fclose(out) != 0) failed.set_errno(errno);
    return failed.why.empty();
}

// Writes the whole of the file into the descriptor `fd` and closes it; a
// negative `fd` is an open that failed, errno saying why.
template <typename Fill>
bool write_into(int fd, whole_file::failure& failed, Fill fill) {
    if (fd < 0) {
        failed.set_errno(errno);
        return false;
    }
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        failed.set_errno(errno);
        close(fd);
        return false;
    }
    return fill_and_close(out, failed, fill);
}

// Writes into a FIFO, a device or a socket as it is: there is no file to
// replace, and a reader may be waiting at the other end. A terminal would
// take the picture's bytes for its own controls.
template <typename Fill>
bool write_in_place(const std::string& path, whole_file::failure& failed, Fill fill) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd) == 1) {
        close(fd);
        failed.set("it is a terminal");
        return false;
    }
    return write_into(fd, failed, fill);
}

// Writes to standard output through a descriptor of its own, so that closing
// it when done leaves the program's standard output open.
template <typename Fill>
bool write_standard_output(whole_file::failure& failed, Fill fill) {
    return write_into(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), failed, fill);
}

// Writes the file beside `path`, nameless where the file system allows it,
// flushes it to the disk and then gives it the name `path`, replacing what
// was there and keeping its permissions, and its owner and group where the
// caller may give them; `old` is what the kernel found there, and a file
// put in its place meanwhile is left alone. Nothing is left behind on
// failure, nor after an ending signal, which is held until the file is in
// place or abandoned.
template <typename Fill>
bool write_replacing(const std::string& path, const struct stat* old, whole_file::failure& failed,
                     Fill fill) {
    held_signals hold;
    const place at = split(path);
    const int folder = open(at.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        failed.set_errno(errno);
        return false;
    }
    // A new file gets what the umask and the folder allow; a replaced one
    // keeps its permissions.
    const mode_t mode = old ? old->st_mode & 0777 : 0666;
    std::string temp;  // the file's name while it has one of its own
    int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        fd = short_name(temp, [&](const char* name) {
            return openat(folder, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        });
    if (fd < 0) {
        failed.set_errno(errno);
        close(folder);
        return false;
    }
    if (old) {
        // A caller may not give a file away, but may keep its group.
        if ((old->st_uid != geteuid() || old->st_gid != getegid()) &&
            fchown(fd, old->st_uid, old->st_gid) != 0)
            static_cast<void>(fchown(fd, static_cast<uid_t>(-1), old->st_gid));
        if (fchmod(fd, mode) != 0) failed.set_errno(errno);
    }
    FILE* out = failed.why.empty() ? fdopen(dup(fd), "wb") : nullptr;
    if (failed.why.empty() && !out) failed.set_errno(errno);
    if (out && fill_and_close(out, failed, fill) && fsync(fd) != 0) failed.set_errno(errno);
    if (failed.why.empty() && hold.came()) failed.set("interrupted");
    if (failed.why.empty() && temp.empty()) {
        // A new name is taken in one step; an existing one is replaced by a
        // rename from a short name of the file's own.
        if (!old && link_nameless(fd, folder, at.name.c_str())) {
            close(fd);
            close(folder);
            return true;
        }
        if (!old && errno != EEXIST)
            failed.set_errno(errno);
        else if (short_name(temp,
                            [&](const char* name) { return link_nameless(fd, folder, name) ? 0 : -1; }) < 0)
            failed.set_errno(errno);
    }
    struct stat now;
    if (old && failed.why.empty() &&
        (fstatat(folder, at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != old->st_dev ||
         now.st_ino != old->st_ino))
        failed.set("it was replaced while the picture was written");
    if (failed.why.empty() && renameat(folder, temp.c_str(), folder, at.name.c_str()) != 0)
        failed.set_errno(errno);
    if (!failed.why.empty() && !temp.empty()) unlinkat(folder, temp.c_str(), 0);
    close(fd);
    close(folder);
    return failed.why.empty();
}

// Writes to the name `named`, found as the kernel finds it: the kernel
// follows the links (with its rules for links in shared folders), and the
// file it reaches is replaced, or the FIFO or device written into.
template <typename Fill>
void write_named(const std::string& named, whole_file::failure& failed, Fill fill) {
    const int found = open(named.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0) {
        if (errno != ENOENT) {
            failed.set_errno(errno);
            return;
        }
        // Nothing there, or a link to a file not there yet.
        std::string path;
        int code = 0;
        if (follow_links(named, path, code))
            write_replacing(path, nullptr, failed, fill);
        else
            failed.set_errno(code);
        return;
    }
    // The very file found, through the descriptor's entry under /proc; where
    // there is none, through the name, and the check before the rename still
    // keeps to the file the kernel found.
    const std::string entry = "/proc/self/fd/" + std::to_string(found);
    const bool proc = access(entry.c_str(), F_OK) == 0;
    const std::string& at = proc ? entry : named;
    struct stat seen;
    std::vector<char> real(PATH_MAX + 1);
    ssize_t length = 0;
    std::string path;
    int code = 0;
    if (fstat(found, &seen) != 0)
        failed.set_errno(errno);
    else if (S_ISDIR(seen.st_mode))
        failed.set_errno(EISDIR);
    else if (!S_ISREG(seen.st_mode))
        write_in_place(at, failed, fill);
    // A file the caller could not open for writing is not replaced either,
    // as a copy would not overwrite it.
    else if (faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) != 0)
        failed.set_errno(errno);
    else if (!proc && !follow_links(named, path, code))
        failed.set_errno(code);
    else if (!proc)
        write_replacing(path, &seen, failed, fill);
    else if ((length = readlink(entry.c_str(), real.data(), real.size())) <= 0 ||
             static_cast<size_t>(length) >= real.size() || real[0] != '/')
        failed.set_errno(length < 0 ? errno : ENAMETOOLONG);
    else
        write_replacing(std::string(real.data(), static_cast<size_t>(length)), &seen, failed, fill);
    close(found);
}

// Writes a file through `fill`, which returns false after recording why it
// failed; a message naming the file goes into `error` on failure. Running
// out of memory is thrown as std::bad_alloc once the file is abandoned.
template <typename Fill>
bool write_file(const std::string& named, std::string& error, Fill fill) {
    const ignored_while_writing limit(SIGXFSZ), pipe(SIGPIPE);
    whole_file::failure failed;
    const auto guarded = [&fill](FILE* out, whole_file::failure& f) {
        try {
            return fill(out, f);
        } catch (const std::bad_alloc&) {
            f.out_of_memory();
            return false;
        }
    };
    if (named == "-")
        write_standard_output(failed, guarded);
    else
        write_named(named, failed, guarded);
    if (failed.memory) throw std::bad_alloc();
    if (failed.why.empty()) return true;
    error =
        (named == "-" ? "cannot write to standard output: " : "cannot write " + named + ": ") + failed.why;
    return false;
}

}  // namespace

bool whole_file::put(FILE* out, const void* bytes, size_t size) {
    // At 4 MiB a piece the disk takes each while the next is copied.
    constexpr size_t piece = size_t{4} << 20;
    const char* at = static_cast<const char*>(bytes);
    for (; size > piece; at += piece, size -= piece) {
        if (std::fwrite(at, 1, piece, out) != piece || std::fflush(out) != 0) return false;
#ifdef __linux__
        // Only a hint: where `out` is no file (a pipe) it changes nothing.
        sync_file_range(fileno(out), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    return std::fwrite(at, 1, size, out) == size;
}

bool whole_file::write(const std::string& named, std::string& error, const fill_fn& fill) {
    return write_file(named, error, fill);
}
