#pragma once
// Where the console reads keys while the picture shows: the surface points
// it at the controlling terminal when the answers come from a pipe.

namespace console {
// Keys come from the terminal fd from now on; what standard input still
// holds stays unread.
void keys_from(int fd);
}  // namespace console
