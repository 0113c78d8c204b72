#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include "platform/process.hpp"

namespace velmora::platform {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// Resolves a bare program name on PATH the way the system's exec does; a name
// with a slash is taken as it is.
Result<bp::filesystem::path> resolve(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return bp::filesystem::path(std::string(program));
    auto exe = bp::environment::find_executable(std::string(program));
    if (exe.empty()) return err("program not found: " + std::string(program));
    return exe;
}

void drain(asio::readable_pipe& pipe, std::string& sink) {
    auto buf = std::make_shared<std::array<char, 8192>>();
    pipe.async_read_some(asio::buffer(*buf), [&pipe, &sink, buf](boost::system::error_code ec, std::size_t n) {
        sink.append(buf->data(), n);
        if (!ec) drain(pipe, sink);
    });
}

class LinuxRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                              const ProcessOptions&) override {
        auto exe = resolve(program);
        if (!exe) return err(exe.error());
        asio::io_context ctx;
        asio::readable_pipe out(ctx), errp(ctx);
        ProcessOutput result;
        try {
            bp::process proc(ctx, *exe, args, bp::process_stdio{nullptr, out, errp});
            drain(out, result.out);
            drain(errp, result.err);
            ctx.run();
            result.exit_code = proc.wait();
        } catch (const boost::system::system_error& e) {
            return err(e.code().message());
        }
        return result;
    }

    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        auto exe = resolve(program);
        if (!exe) return err(exe.error());
        try {
            asio::io_context ctx;
            bp::process proc(ctx, *exe, args, bp::process_stdio{nullptr, nullptr, nullptr});
            proc.detach();
        } catch (const boost::system::system_error& e) {
            return err(e.code().message());
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_runner() { return std::make_unique<LinuxRunner>(); }

}  // namespace velmora::platform
