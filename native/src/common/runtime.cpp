#include "common/runtime.hpp"

#include <boost/asio/post.hpp>

namespace velmora {

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() {
    pool_.stop();
    pool_.join();
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        ++in_flight_;
    }
    boost::asio::post(pool_, [this, task = std::move(task)] {
        struct Done {
            Runtime* rt;
            ~Done() {
                std::lock_guard lock(rt->mu_);
                if (--rt->in_flight_ == 0) rt->idle_.notify_all();
            }
        } done{this};
        task();
    });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

}  // namespace velmora
