/*
 * Formats log records and writes them to the terminal and, when it can be opened, a file. init
 * builds the sinks, keeps them in a shared list and installs the default logger; target then makes
 * named loggers over that same list. init should therefore run before the first target call, since
 * a logger obtained earlier keeps the sinks it was made with.
 */
#include "common/logging.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/append_file.hpp"

namespace velmora::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        // Both error and critical records are shown as ERROR.
        default: return "ERROR";
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(bool console) : console_(console) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line =
            format_line(msg.time, msg.level, std::string_view(msg.payload.data(), msg.payload.size()), console_);
        dest.append(line.data(), line.data() + line.size());
        dest.push_back('\n');
    }
    // The clone carries the console flag along, so a copied formatter keeps the same time format.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(console_); }

private:
    bool console_;
};

// Errors to standard error, everything else to standard output.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // base_sink calls this with its mutex held, so records from several threads do not mix within
    // a line.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::FILE* stream = msg.level >= spdlog::level::err ? stderr : stdout;
        std::fwrite(buf.data(), 1, buf.size(), stream);
        std::fflush(stream);
    }
    void flush_() override {
        std::fflush(stdout);
        std::fflush(stderr);
    }
};

// Owns the open file for as long as any logger holds the sink. Each record is formatted
// completely, line feed included, and handed over in one write.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(std::unique_ptr<platform::AppendFile> file) : file_(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        (void)file_->write(std::string_view(buf.data(), buf.size()));
    }
    void flush_() override { file_->flush(); }

private:
    std::unique_ptr<platform::AppendFile> file_;
};

// Guards g_sinks and also makes the check and registration in target one step.
std::mutex g_mu;
std::vector<spdlog::sink_ptr> g_sinks;

}  // namespace

std::string format_line(SystemTime t, spdlog::level::level_enum level, std::string_view message, bool console) {
    std::string line = console ? clock_utc(t) : rfc3339_utc(t);
    line += " [";
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

void rotate_if_large(const std::filesystem::path& logs_dir) {
    std::error_code ec;
    const auto current = logs_dir / "tray.log";
    const auto size = std::filesystem::file_size(current, ec);
    // A missing file sets ec, so a first start ends here. 10485760 bytes stay; 10485761 are
    // rotated.
    if (ec || size <= ROTATE_ABOVE) return;
    (void)platform::rename_replace(current, logs_dir / "tray.log.1");
}

bool init(const std::optional<std::filesystem::path>& data_dir) {
    auto console = std::make_shared<ConsoleSink>();
    console->set_formatter(std::make_unique<LineFormatter>(true));
    std::vector<spdlog::sink_ptr> sinks{console};

    bool file_open = false;
    if (data_dir) {
        const auto logs = *data_dir / "logs";
        std::error_code ec;
        std::filesystem::create_directories(logs, ec);
        // Rotation comes before the open, so that new lines go to a fresh tray.log and not to the
        // renamed file.
        rotate_if_large(logs);
        if (auto file = platform::open_append_shared(logs / "tray.log")) {
            auto sink = std::make_shared<FileSink>(std::move(*file));
            sink->set_formatter(std::make_unique<LineFormatter>(false));
            sinks.push_back(sink);
            file_open = true;
        }
    }
    {
        // The list is replaced before the registry is cleared, so a target call that follows the
        // clearing finds the new sinks.
        std::lock_guard lock(g_mu);
        g_sinks = sinks;
    }
    // Forgets the registered loggers, so target builds them anew. Pointers already handed out stay
    // usable but keep their old sinks.
    spdlog::drop_all();
    auto main_logger = std::make_shared<spdlog::logger>("velmora_tray", sinks.begin(), sinks.end());
    main_logger->set_level(spdlog::level::info);
    // The flush level equals the lowest level logged, so each accepted record is flushed at once.
    main_logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(main_logger);
    spdlog::set_level(spdlog::level::info);
    return file_open;
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    const std::string key(name);
    if (auto existing = spdlog::get(key)) return existing;
    std::lock_guard lock(g_mu);
    // Looked up again under the lock: another thread may have registered the name since the first
    // look, and register_logger throws on a name already taken.
    if (auto existing = spdlog::get(key)) return existing;
    std::shared_ptr<spdlog::logger> logger;
    // The list is empty until init has run; the new logger then borrows the default logger's
    // sinks.
    if (g_sinks.empty()) logger = spdlog::default_logger()->clone(key);
    else logger = std::make_shared<spdlog::logger>(key, g_sinks.begin(), g_sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace velmora::logging
