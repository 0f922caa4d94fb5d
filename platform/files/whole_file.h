#pragma once
// Writing a file whole or not at all: the bytes go into a nameless (or
// briefly short-named) file in the target's folder, are flushed to the disk
// and only then take the target's name, so a failed or interrupted write
// leaves the old file as it was. A symbolic link is followed as the kernel
// follows it (never a link another user laid in a shared sticky folder) and
// kept; a replaced file keeps its permissions, owner and group; a file the
// caller may not write is refused, not replaced. A FIFO, a device or a
// socket is written into directly; a reader that goes away fails the write.
// Running out of memory throws std::bad_alloc, the file abandoned. An ending
// signal that comes during the write is held, the write abandoned, and the
// signal then acts; a file-size limit is a write error like a full disk. The
// path "-" is standard output, written as it comes: there is nothing there
// to replace.

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace whole_file {

// Why a write failed, in words; empty while nothing has failed.
struct failure {
    std::string why;
    // Memory ran out: the caller hears it as std::bad_alloc once the file
    // is abandoned, as it hears it from every other stage.
    bool memory = false;
    void set(const char* text) {
        if (why.empty()) why = text;
    }
    void set_errno(int code) { set(std::strerror(code)); }
    void out_of_memory() {
        if (why.empty()) memory = true;
        set("out of memory");
    }
};

// Writes the whole of a file's bytes into `out`; false after recording in
// `failed` why it could not.
using fill_fn = std::function<bool(FILE* out, failure& failed)>;

// Puts `size` bytes into `out` as fwrite does (false where fwrite would put
// fewer), a big file's in pieces, each of which the system is asked to start
// writing to the disk once it is in, so that the flush to the disk at the
// end waits for little more than the last piece.
bool put(FILE* out, const void* bytes, size_t size);

// Writes the file `named` through `fill`; on failure, false with a message
// in `error` that names the file.
bool write(const std::string& named, std::string& error, const fill_fn& fill);

}  // namespace whole_file
