#pragma once
// Independent tasks spread over a few threads, the calling one included. Each task
// writes only its own results, so the outcome does not depend on the thread count or
// on which thread ran what.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stop.h"

namespace tessaron {

// Runs task(i, worker) for every i in [0, count), taken in increasing order by up to
// `threads` threads; `worker` (from 0, the calling thread's) tells a task which
// thread's scratch space it may use. The calling thread polls `stop` between its
// tasks and while it waits for the others, so a stop (or the check it runs) takes
// effect promptly; the other threads' tasks see a stop through their own polls. The
// first exception a task throws (a stop included) is rethrown on the calling thread
// once every thread has finished; no new task starts after it.
template <class Task>
void run_tasks(std::size_t count, unsigned threads, const StopSignal* stop, Task&& task) {
    if (threads < 1) threads = 1;
    if (count < threads) threads = static_cast<unsigned>(count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            poll_stop(stop);
            task(i, 0u);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr failure;
    unsigned running = threads - 1;
    auto record = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!failure) failure = error;
        failed.store(true, std::memory_order_relaxed);
    };
    auto work = [&](unsigned worker) {
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) break;
                if (worker == 0) poll_stop(stop);
                task(i, worker);
            }
        } catch (...) {
            record(std::current_exception());
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned worker = 1; worker < threads; ++worker) {
        try {
            helpers.emplace_back([&, worker] {
                work(worker);
                std::lock_guard lock(mutex);
                --running;
                finished.notify_all();
            });
        } catch (...) {
            // A thread that cannot start leaves its share to the others.
            std::lock_guard lock(mutex);
            --running;
        }
    }
    work(0);
    // Waits for the helpers, still answering a stop meanwhile.
    try {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(20));
            if (running == 0) break;
            lock.unlock();
            if (stop) stop->poll_waiting();
            lock.lock();
        }
    } catch (...) {
        record(std::current_exception());
    }
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaron
