#include "platform/system/workers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The threads asked for, and the pool's own threads besides the caller's.
int wanted = 1;
bool any_size = false;
std::vector<std::thread> pool;

// The round of jobs in hand: a new round wakes the pool; each thread takes
// numbers from `next` until they run out or a claim is refused.
std::mutex lock;
std::condition_variable wake, finished;
const std::function<void(int)>* round_job = nullptr;
int round_count = 0;
long round_number = 0;
int busy = 0;
// How many of the pool's threads take part in the current round.
int round_workers = 0;
bool quitting = false;
std::atomic<int> next{0};
std::atomic<bool> refused{false};
// The first exception a job of the round threw, for the caller once every
// thread has left the round.
std::exception_ptr round_error;

// What the process had been through when the load was last looked at, and
// the threads it allowed then.
struct load_seen {
    bool watching = true;
    bool looked = false;
    // The last look, and the last judgement, which the next one goes on from.
    std::chrono::steady_clock::time_point looked_at, at;
    long preempted = 0;
    double cpu_seconds = 0, waited_seconds = 0;
    int allowed = INT_MAX;
} load;

// Runs job k; an exception stops the round, as a refused claim does.
void run_job(int k) {
    try {
        (*round_job)(k);
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!round_error) round_error = std::current_exception();
        refused.store(true, std::memory_order_release);
    }
}

// Takes and runs jobs of the current round until none is left.
void take_jobs() {
    for (;;) {
        if (refused.load(std::memory_order_acquire)) return;
        const int k = next.fetch_add(1, std::memory_order_acq_rel);
        if (k >= round_count) return;
        run_job(k);
    }
}

// A pool thread, started while round `seen` is the last one: it waits for
// the next round, or for the pool to stop.
void worker(int index, long seen) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [&] { return round_number != seen || quitting; });
        if (quitting) return;
        seen = round_number;
        if (index >= round_workers) continue;
        hold.unlock();
        take_jobs();
        hold.lock();
        if (--busy == 0) finished.notify_all();
    }
}

// Starts pool threads until there are `count`, fewer where the system gives
// no more (out of memory, a limit of processes): the caller works on with
// those it has. The threads take no signals: those that end the program,
// stop it or tell it of its terminal go to the threads that handle them, and
// never interrupt a pool thread while a file is written.
void grow_pool(int count) {
    sigset_t all, before;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, fault);
    rusage used;
    const long preempted_before = getrusage(RUSAGE_SELF, &used) == 0 ? used.ru_nivcsw : 0;
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::lock_guard<std::mutex> hold(lock);
        for (int k = static_cast<int>(pool.size()); k < count; ++k)
            pool.emplace_back(worker, k, round_number);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The threads just started took the caller off its core, which says
    // nothing of the load.
    if (getrusage(RUSAGE_SELF, &used) == 0) load.preempted += used.ru_nivcsw - preempted_before;
}
void stop_pool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        quitting = true;
    }
    wake.notify_all();
    for (auto& t : pool) t.join();
    pool.clear();
    quitting = false;
}

}  // namespace

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

void set_threads(int count) {
    const int n = count > 0 ? count : usable_cores();
    if (n == wanted) return;
    stop_pool();
    wanted = n;
}

int thread_count() { return wanted; }

int threads_after(int allowed, int most, const load_sample& seen) {
    if (seen.seconds < judge_after) return 0;
    if (seen.waited_seconds > loaded_wait * seen.seconds ||
        seen.preempted > std::max(4.0, loaded_preemptions * seen.cpu_seconds))
        return 1;
    // Room for one thread is not yet room for two: more threads only after
    // a longer quiet look.
    if (allowed < most && seen.seconds < judge_more_after) return 0;
    return std::max(1, std::min(most, 2 * allowed));
}

namespace {

// Looks at most this often, a look being a few system calls; and judges a
// look that comes this long after the last judgement as it would a first.
constexpr auto look_every = std::chrono::milliseconds(4);
constexpr auto forgotten_after = std::chrono::seconds(1);

// How long the calling thread has waited for a core while it could run, in
// seconds; 0 where the system does not say.
double waited_for_a_core() {
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[96];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return 0;
    return 1e-9 * static_cast<double>(waited);
}

// The threads that the machine's load allows, of `most`.
int threads_for_load(int most) {
    if (!load.watching) return most;
    const auto now = std::chrono::steady_clock::now();
    if (load.looked && now - load.looked_at < look_every) return std::min(most, load.allowed);
    rusage used;
    if (getrusage(RUSAGE_SELF, &used) != 0) return most;
    load.looked_at = now;
    const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
    const double waited = waited_for_a_core();
    const long preempted = used.ru_nivcsw;
    // Its own threads on fewer cores would preempt each other.
    const int cores = std::min(most, usable_cores());
    int next = 0;
    if (!load.looked)
        next = cores;
    else if (now - load.at > forgotten_after)
        next = std::min(std::max(load.allowed, 1), cores);
    else
        next = threads_after(load.allowed, cores,
                             {std::chrono::duration<double>(now - load.at).count(), cpu - load.cpu_seconds,
                              waited - load.waited_seconds, preempted - load.preempted});
    // Too soon to tell: the look goes on from the last judgement.
    if (next == 0) return std::min(most, load.allowed);
    load.allowed = next;
    load.looked = true;
    load.at = now;
    load.preempted = preempted;
    load.cpu_seconds = cpu;
    load.waited_seconds = waited;
    return std::min(most, load.allowed);
}

}  // namespace

int pass_threads(long pixels) {
    if (any_size) return wanted;
    const int by_size =
        static_cast<int>(std::clamp(pixels / pixels_per_thread, 1L, static_cast<long>(wanted)));
    return by_size > 1 ? threads_for_load(by_size) : 1;
}

void pass_threads_at_any_size(bool any) { any_size = any; }

void watch_load(bool on) {
    load = {};
    load.watching = on;
}

int run_jobs(int count, const std::function<void(int)>& job, const std::function<bool()>& claim,
             int threads) {
    int use = std::max(1, std::min(threads > 0 ? threads : wanted, std::max(count, 1)));
    if (static_cast<int>(pool.size()) < use - 1) {
        static bool registered = false;
        if (!registered) std::atexit(stop_pool);
        registered = true;
        grow_pool(use - 1);
        use = std::min(use, static_cast<int>(pool.size()) + 1);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        round_job = &job;
        round_count = count;
        next.store(0);
        refused.store(false);
        round_workers = use - 1;
        busy = round_workers;
        ++round_number;
    }
    wake.notify_all();
    // The caller asks before each job it takes; a refusal stops the others.
    for (;;) {
        if (!claim()) {
            refused.store(true, std::memory_order_release);
            break;
        }
        const int k = next.fetch_add(1, std::memory_order_acq_rel);
        if (k >= count) break;
        run_job(k);
        if (refused.load(std::memory_order_acquire)) break;
    }
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [] { return busy == 0; });
    round_job = nullptr;
    if (round_error) {
        const std::exception_ptr error = round_error;
        round_error = nullptr;
        std::rethrow_exception(error);
    }
    return std::min(next.load(), count);
}

namespace {
// Tells the processor this thread is only looking, so that it yields to its twin.
inline void look_again() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

void wait_for(const std::atomic<int>& progress, int target) {
    // A job is often only a band of work behind the one it waits for, and
    // that band comes sooner than a sleeping thread would wake: look again
    // for a while before going to sleep. Measured at 7680x4320 on 15
    // threads: looking for 50 us, the threads slept so often that the
    // picture took longer than on 8; for 0.5 to 2 ms, about a third less.
    if (progress.load(std::memory_order_acquire) >= target) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    do {
        for (int k = 0; k < 64; ++k) {
            if (progress.load(std::memory_order_acquire) >= target) return;
            look_again();
        }
    } while (std::chrono::steady_clock::now() < until);
    for (int seen; (seen = progress.load(std::memory_order_acquire)) < target;)
        progress.wait(seen, std::memory_order_acquire);
}

void advance(std::atomic<int>& progress, int value) {
    progress.store(value, std::memory_order_release);
    progress.notify_all();
}
