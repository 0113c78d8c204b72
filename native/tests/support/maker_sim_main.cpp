// maker-sim: the maker simulation as a standalone program for the run
// script and the end-to-end tests. `maker-sim --port N` (0 or none: any free
// port) prints its base address on the first line and serves until it is
// interrupted or terminated. `maker-sim --sidecar-digest` prints the SHA-256
// of the bot bridge's script archive it serves (for VELMORA_DEV_SIDECAR_SHA256).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/maker_sim.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string host = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sidecar-digest") {
            std::cout << velmora::sim::MakerSim::sha256_hex(velmora::sim::MakerSim::default_sidecar_archive())
                      << std::endl;
            return 0;
        }
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else {
            std::cerr << "usage: maker-sim [--port N] [--host ADDRESS] | --sidecar-digest\n";
            return 2;
        }
    }
    // The server's threads inherit the mask; only sigwait below sees these.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    velmora::sim::MakerSim sim;
    if (!sim.start(port, host)) {
        std::cerr << "maker-sim: cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    std::cout << sim.base_url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    sim.stop();
    return 0;
}
