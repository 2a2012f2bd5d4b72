#pragma once
// Independent tasks spread over a few threads, the calling one included. Each task
// writes only its own results, so the outcome does not depend on the thread count or
// on which thread ran what.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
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

// Divides items recursively on up to `threads` threads, the calling one included, and
// returns per root its final items in order: the parts of a divided item take its
// place, in their order, and are divided in turn when `divisible`.
//
// An item is divided by the first of a series of attempts that gives parts:
// `prepare(item, worker)` returns what its attempts share (nothing: the item stays
// whole), and `attempt(item, prepared, k, abandoned, worker)` returns the parts found by
// attempt k (fewer than two: the next attempt is made), for k below `attempts`; once
// every attempt failed, the item stays whole. Work is taken largest `size` first. A
// thread that would otherwise wait makes the next attempt of an item ahead of time,
// beside the one under way; once an earlier attempt decides, the later ones see
// `abandoned` set and may give up (what they return is then ignored). None of this
// changes the outcome. Stops and exceptions are handled as in run_tasks.
template <class Item, class Divisible, class Size, class Prepare, class Attempt>
std::vector<std::vector<Item>> divide_in_order(std::vector<Item> roots, unsigned threads, const StopSignal* stop,
                                               std::size_t attempts, Divisible&& divisible, Size&& size,
                                               Prepare&& prepare, Attempt&& attempt) {
    using Prepared = typename std::invoke_result_t<Prepare&, const Item&, unsigned>::value_type;
    struct Node {
        Item item;
        std::size_t first_child = 0;
        std::size_t children = 0;
        // While the item is divided:
        std::size_t weight = 0;
        std::shared_ptr<const Prepared> prepared;  // set once prepared
        std::size_t launched = 0;                  // attempts started
        std::size_t needed = 0;                    // attempts that may decide: none after one that gave parts
        std::vector<std::optional<std::vector<Item>>> results;  // per attempt, once it ended
        std::atomic<bool> abandoned{false};
    };
    std::deque<Node> nodes;  // references to nodes stay valid while more are added
    std::vector<std::pair<std::size_t, std::size_t>> pending;  // (size, node) not yet taken: a max-heap
    std::vector<std::size_t> open;  // prepared nodes that may need more attempts
    auto add = [&](Item&& item) {
        const bool more = divisible(std::as_const(item));
        nodes.emplace_back();
        Node& node = nodes.back();
        node.item = std::move(item);
        if (more) {
            node.weight = size(std::as_const(node.item));
            pending.emplace_back(node.weight, nodes.size() - 1);
            std::push_heap(pending.begin(), pending.end());
        }
    };
    for (auto& root : roots) add(std::move(root));
    const std::size_t root_count = nodes.size();
    if (attempts == 0) pending.clear();

    std::mutex mutex;
    std::condition_variable changed;
    std::exception_ptr failure;
    unsigned busy = 0;  // threads preparing or attempting

    // With the lock held: settles a node whose attempts so far allow it.
    auto settle = [&](std::size_t index) {
        Node& node = nodes[index];
        std::size_t k = 0;
        while (k < node.results.size() && node.results[k] && node.results[k]->empty()) ++k;
        const bool whole = k == attempts;
        if (!whole && !node.results[k]) return;  // attempt k is still to be made, or runs
        node.abandoned.store(true, std::memory_order_relaxed);
        node.prepared.reset();
        std::erase(open, index);
        if (whole) return;
        std::vector<Item> parts = std::move(*node.results[k]);
        node.results.clear();
        node.first_child = nodes.size();
        node.children = parts.size();  // the item itself may still be read by an abandoned attempt
        for (auto& part : parts) add(std::move(part));
    };

    auto work = [&](unsigned worker) {
        std::unique_lock lock(mutex);
        try {
            for (;;) {
                // The largest node waiting, or the largest prepared one with attempts to make.
                std::size_t ahead = SIZE_MAX;
                for (std::size_t index : open)
                    if (nodes[index].launched < nodes[index].needed &&
                        (ahead == SIZE_MAX || nodes[index].weight > nodes[ahead].weight))
                        ahead = index;
                const bool fresh =
                    !pending.empty() && (ahead == SIZE_MAX || pending.front().first > nodes[ahead].weight);
                if (!fresh && ahead == SIZE_MAX) {
                    if (busy == 0 || failure) break;
                    if (worker == 0 && stop) {
                        changed.wait_for(lock, std::chrono::milliseconds(20));
                        lock.unlock();
                        stop->poll_waiting();
                        lock.lock();
                    } else {
                        changed.wait(lock);
                    }
                    continue;
                }
                if (failure) break;
                ++busy;
                std::size_t index = ahead;
                if (fresh) {
                    std::pop_heap(pending.begin(), pending.end());
                    index = pending.back().second;
                    pending.pop_back();
                }
                Node& node = nodes[index];
                if (fresh) {
                    lock.unlock();
                    std::optional<Prepared> prepared;
                    try {
                        if (worker == 0) poll_stop(stop);
                        prepared = prepare(std::as_const(node.item), worker);
                    } catch (...) {
                        lock.lock();
                        --busy;
                        throw;
                    }
                    lock.lock();
                    if (!prepared) {
                        --busy;
                        changed.notify_all();
                        continue;  // stays whole
                    }
                    node.prepared = std::make_shared<const Prepared>(std::move(*prepared));
                    node.results.resize(attempts);
                    node.needed = attempts;
                    open.push_back(index);
                    changed.notify_all();  // its further attempts may be made ahead
                }
                const std::size_t k = node.launched++;
                std::shared_ptr<const Prepared> shared = node.prepared;
                lock.unlock();
                std::vector<Item> parts;
                try {
                    if (worker == 0) poll_stop(stop);
                    parts = attempt(std::as_const(node.item), *shared, k, std::as_const(node.abandoned), worker);
                } catch (...) {
                    lock.lock();
                    --busy;
                    throw;
                }
                shared.reset();
                if (parts.size() < 2) parts.clear();
                lock.lock();
                --busy;
                if (!node.abandoned.load(std::memory_order_relaxed)) {
                    if (!parts.empty()) node.needed = std::min(node.needed, k + 1);
                    node.results[k] = std::move(parts);
                    settle(index);
                }
                changed.notify_all();
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            if (!failure) failure = std::current_exception();
            changed.notify_all();
        }
    };
    if (threads < 1) threads = 1;
    std::vector<std::thread> helpers;
    if (!pending.empty()) {
        helpers.reserve(threads - 1);
        for (unsigned worker = 1; worker < threads; ++worker) {
            try {
                helpers.emplace_back(work, worker);
            } catch (...) {
                // A thread that cannot start leaves its share to the others.
            }
        }
        work(0);
    }
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);

    std::vector<std::vector<Item>> out(root_count);
    std::vector<std::size_t> stack;
    for (std::size_t r = 0; r < root_count; ++r) {
        stack.assign(1, r);
        while (!stack.empty()) {
            Node& node = nodes[stack.back()];
            stack.pop_back();
            if (node.children == 0) {
                out[r].push_back(std::move(node.item));
                continue;
            }
            for (std::size_t c = node.children; c-- > 0;) stack.push_back(node.first_child + c);
        }
    }
    return out;
}

}  // namespace tessaron
