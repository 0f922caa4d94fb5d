#pragma once
// Threads for the passes of big pictures: a small pool that runs numbered
// jobs, and how many threads the passes may use.

#include <atomic>
#include <climits>
#include <exception>
#include <functional>

// The passes use at most this many threads from now on (1: the calling
// thread alone, which is also the default; pass_threads says how many a
// pass takes); 0 means every core the process may use.
void set_threads(int count);
int thread_count();

// The threads a pass over a picture of `pixels` pixels takes: the passes'
// count, but one thread only for every pixels_per_thread of the picture (at
// least one), as a small picture's threads would wait for each other more
// than they work. Measured on the smear and the anti-aliasing: at 1024x768
// two threads were slower than one and four gained a fifth for two and a
// half times the work; from about half a million pixels a thread on, each
// thread more paid for itself.
//
// Nor more than the machine has room for: a pass's threads hand their work
// on to each other, so one that the system keeps off a core for other work
// holds up the others, and on a busy machine every thread past the first
// costs more than it gains (at 7680x4320 with every core busy, a smear on
// four threads took four times as long as on one). The passes take one
// thread whenever, since the last judgement (made after judge_after
// seconds), the thread that runs them waited for a core more than
// loaded_wait of the time, or the process's threads were preempted more
// than loaded_preemptions times a second of their work (and more than four
// times); while neither, as many as before, and twice as many after a quiet
// look of judge_more_after seconds, up to the count above and the usable
// cores. It looks at most every few milliseconds.
inline constexpr long pixels_per_thread = 512 * 1024;
inline constexpr double loaded_wait = 0.05;
inline constexpr int loaded_preemptions = 100;
inline constexpr double judge_after = 0.01, judge_more_after = 0.1;
int pass_threads(long pixels);
// What the process went through since the last judgement: the seconds that
// passed, its threads' work in seconds, the seconds the calling thread
// waited for a core, and the times its threads were preempted.
struct load_sample {
    double seconds, cpu_seconds, waited_seconds;
    long preempted;
};
// The rule above for the load: the threads allowed after `allowed` were,
// with at most `most`; 0 while it is too soon to tell.
int threads_after(int allowed, int most, const load_sample& seen);
// Whether pass_threads looks at the machine's load (true, the default), or
// goes by the size alone, as the tests of the rule need.
void watch_load(bool on);
// For the tests of the threaded passes on small pictures: every pass takes
// the passes' count whatever its size (true), or as above (false, the
// default).
void pass_threads_at_any_size(bool any);

// Runs job(0), job(1) ... job(count - 1) on the threads, the calling one
// among them, each job taken in order of its number by the next free thread;
// returns once every job has ended. Jobs may wait for jobs of lower numbers.
// `claim` is asked on the calling thread before it takes each job: once it
// says no, no thread takes another. Returns how many jobs were taken.
// `threads` overrides the passes' count for this round (0: theirs), and
// fewer run where the system starts no more (the calling thread at least).
// A job that throws stops the round as a refusal does; the first exception
// is thrown to the caller once no thread runs a job of the round. (A job must
// not throw while a later one waits for its progress.) The pool's threads
// take no signals but the faults.
int run_jobs(int count, const std::function<void(int)>& job, const std::function<bool()>& claim,
             int threads = 0);

// Every core the process may use.
int usable_cores();

// Waits until `progress` reaches `target`, as a job waits for another:
// looking again for up to a millisecond, then asleep, so that a busy machine
// loses no more than that to it.
void wait_for(const std::atomic<int>& progress, int target);
// Sets a job's progress and wakes the jobs waiting for it.
void advance(std::atomic<int>& progress, int value);

// Made at the start of a job that others wait for: should the job end by an
// exception (memory run out), its progress is set past every target as it
// leaves, so that the jobs waiting for it run on to their ends instead of
// waiting for ever; the round's work is abandoned, and the caller hears of
// the exception once every thread has left the round.
class progress_on_failure {
public:
    explicit progress_on_failure(std::atomic<int>* progress)
        : progress_(progress), exceptions_(std::uncaught_exceptions()) {}
    ~progress_on_failure() {
        if (progress_ && std::uncaught_exceptions() > exceptions_) advance(*progress_, INT_MAX);
    }
    progress_on_failure(const progress_on_failure&) = delete;
    progress_on_failure& operator=(const progress_on_failure&) = delete;

private:
    std::atomic<int>* progress_;
    int exceptions_;
};
