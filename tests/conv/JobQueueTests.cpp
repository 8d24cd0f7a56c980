/*
 * Checks the job queue with a fake job that logs every step it runs. The tests cover the order of
 * urgency by key, where the later-added job goes first among equal keys, and a helper limit that
 * takes only jobs due by it. They also cover draining on stop and worker threads running every
 * step. Jobs are added while the queue's lock is held, and each job is released to its pool once
 * it runs out of steps or is drained.
 */
#include "conv/JobQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
/** A job that records the order in which its steps run. */
struct FakeJob
{
    // key is what computeKey reports for ordering; due is what getNextDue reports, and it is
    // compared with a helper's limit.
    juce::int64 key = 0, due = 0;
    int stepsLeft = 1;
    int id = 0;
    std::vector<int>* log = nullptr;
    bool released = false;

    // Logs id, then reports whether steps remain: with stepsLeft 2 the first call returns true
    // (one left) and the second returns false.
    bool run()                        { log->push_back (id); return --stepsLeft > 0; }
    juce::int64 computeKey()          { return key; }
    juce::int64 getNextDue() const    { return due; }
    void releaseToPool()              { released = true; }
};
} // namespace

TEST (JobQueue, MostUrgentFirstAndLaterOfEqualKeysFirst)
{
    qzconv::JobQueue<FakeJob> queue (0); // no workers: steps run only when asked
    std::vector<int> log;
    FakeJob jobs[4] = { { 5, 0, 1, 0, &log }, { 9, 0, 1, 1, &log }, { 5, 0, 1, 2, &log }, { 1, 0, 1, 3, &log } };

    {
        const juce::ScopedLock sl (queue.getLock());

        for (auto& j : jobs)
            queue.addJob (&j);
    }

    // runOneStep returns false once nothing is left to take, so every step runs here on the test
    // thread.
    while (queue.runOneStep()) {}

    // Keys 9, 5, 5, 1: job 1 first, then the two key-5 jobs with the later-added job 2 before job
    // 0, then job 3.
    EXPECT_EQ (log, (std::vector<int> { 1, 2, 0, 3 }));

    for (auto& j : jobs)
        EXPECT_TRUE (j.released);
}

TEST (JobQueue, HelperTakesOnlyWorkDueByItsLimit)
{
    qzconv::JobQueue<FakeJob> queue (0);
    std::vector<int> log;
    // The most urgent by key is a large job due late; the helper must skip it.
    FakeJob late { 100, 5000, 1, 0, &log };
    FakeJob soon { 10, 200, 2, 1, &log };

    {
        const juce::ScopedLock sl (queue.getLock());
        queue.addJob (&late);
        queue.addJob (&soon);
    }

    // With a limit of 300, late (due 5000) is passed over even though its key 100 is larger, and
    // soon (due 200) runs.
    EXPECT_TRUE (queue.runOneStep (nullptr, 300));
    EXPECT_TRUE (queue.runOneStep (nullptr, 300));  // re-queued after its first step
    EXPECT_FALSE (queue.runOneStep (nullptr, 300));
    EXPECT_EQ (log, (std::vector<int> { 1, 1 }));
    EXPECT_TRUE (soon.released);
    EXPECT_FALSE (late.released);
    // Only late is still counted.
    EXPECT_EQ (queue.getNumPendingAndRunning(), 1);

    // Stopping drops what is pending, unrun, back to its pool.
    queue.stopAndDrain();
    EXPECT_TRUE (late.released);
    EXPECT_EQ (queue.getNumPendingAndRunning(), 0);
    EXPECT_EQ (log.size(), 2u);
}

TEST (JobQueue, WorkersRunEveryStepOfHandedOffJobs)
{
    qzconv::JobQueue<FakeJob> queue (4);
    std::vector<int> logs[8];
    std::vector<FakeJob> jobs;

    for (int i = 0; i < 8; ++i)
        jobs.push_back ({ i, 0, 3, i, &logs[i] });

    {
        const juce::ScopedLock sl (queue.getLock());

        for (auto& j : jobs)
            queue.addJob (&j);

        // Workers are woken once all eight jobs are in, still under the lock.
        queue.signalWorkers();
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    // Polls until every job is done, with a five-second bound so a hang fails the test instead of
    // blocking it.
    while (queue.getNumPendingAndRunning() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    queue.shutdown();

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (logs[i].size(), 3u) << i;
        EXPECT_TRUE (jobs[(size_t) i].released) << i;
    }
}
