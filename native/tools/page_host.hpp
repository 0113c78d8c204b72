// The development page host: the embedded page on loopback HTTP, talking to
// the real core. Only development builds have it (VELMORA_PAGE_HOST).
#pragma once

#include <string>

namespace velmora::devtools {

struct PageHostOptions {
    int port = 0;        // 0: any free port
    bool setup = false;  // run the program's start-up step first
};

// Serves until SIGTERM or SIGINT, then stops a bot bridge started from the
// page; the first line on stdout is the base address
// (http://127.0.0.1:PORT/). Returns the process's exit code.
int serve_page(const PageHostOptions& options);

}  // namespace velmora::devtools
