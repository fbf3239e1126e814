// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/NativePlayerHandleLifetime.h"

#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QThread>

#include <QCoroFuture>

#include <limits>
#include <utility>

// Tracks who still needs a libvlc media player and runs the clean-up when the last share is given
// back. Shares are counted under one mutex. The thread that ends the last one marks the player
// released, takes the registered actions out and runs them with the mutex free, then marks them
// performed and wakes the waiters. Kept objects hang on such an action and are let go of on the
// GUI thread, through its event queue when the release happens elsewhere. A lease takes its share
// on construction and gives it back once.
Q_LOGGING_CATEGORY(lcLifetime, "norvane.player.lifetime", QtInfoMsg)

namespace Norvane
{

namespace
{

// Without an application object there is no GUI thread to tell apart, so any thread counts as one
// and objects are let go of in place.
bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs a job on the GUI thread's queue, after everything already queued there.
void queueOnGuiThread(std::function<void()> job)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application there is no queue to post to; the job runs at once on the calling
    // thread, so waitUntilReleased() still completes.
    if (app == nullptr) {
        job();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

// Lets go of the objects on the GUI thread, where views may be destroyed.
void dropOnGuiThread(std::vector<NativePlayerHandleLifetime::RetainedObject> objects)
{
    if (objects.empty()) {
        return;
    }
    if (onGuiThread()) {
        objects.clear();
        return;
    }
    // The vector moves into a shared box that the job empties itself, so the last references go on
    // the GUI thread even if a copy of the job is destroyed elsewhere.
    auto box = std::make_shared<std::vector<NativePlayerHandleLifetime::RetainedObject>>(std::move(objects));
    queueOnGuiThread([box] {
        Q_ASSERT(onGuiThread());
        box->clear();
    });
}

// The retained objects behind their own lock: the release action empties the box exactly once.
class RetainedObjects
{
public:
    explicit RetainedObjects(std::vector<NativePlayerHandleLifetime::RetainedObject> objects)
        : m_objects(std::move(objects))
    {
    }
    // Swaps the objects out under the lock and lets go of them outside it, so no destructor runs
    // with the mutex held. A second call finds an empty vector and does nothing.
    void drop()
    {
        std::vector<NativePlayerHandleLifetime::RetainedObject> taken;
        {
            std::lock_guard lock(m_mutex);
            taken.swap(m_objects);
        }
        dropOnGuiThread(std::move(taken));
    }

private:
    std::mutex m_mutex;
    std::vector<NativePlayerHandleLifetime::RetainedObject> m_objects;
};

} // namespace

std::shared_ptr<NativePlayerHandleLifetime> NativePlayerHandleLifetime::create(libvlc_media_player_t* pointer)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required because waitUntilReleased() calls shared_from_this().
    return std::shared_ptr<NativePlayerHandleLifetime>(new NativePlayerHandleLifetime(pointer));
}

NativePlayerHandleLifetime::Counters NativePlayerHandleLifetime::counters() const
{
    // One lock for the whole snapshot, so the values agree with each other.
    std::lock_guard lock(m_mutex);
    return {m_nativeOwnerCount, m_initialOwnerEnded, m_isReleased, m_releaseActionsPerformed,
            m_retainedObjectCount};
}

void NativePlayerHandleLifetime::addOwner()
{
    std::lock_guard lock(m_mutex);
    // Once released, the count stays at zero: a late share could not bring the native player back,
    // so the process ends here. The same check keeps the counter from overflowing.
    if (m_isReleased || m_nativeOwnerCount == std::numeric_limits<std::int64_t>::max()) {
        qFatal("NativePlayerHandleLifetime: a share was taken of a released native player");
    }
    ++m_nativeOwnerCount;
}

void NativePlayerHandleLifetime::endInitialOwnership()
{
    endShare(true);
}

void NativePlayerHandleLifetime::endLease()
{
    endShare(false);
}

// Example: a Player and one list player make a count of 2. The Player ends its share, the count
// drops to 1 and nothing else happens; the lease ends, the count reaches 0 and that thread
// performs the release.
void NativePlayerHandleLifetime::endShare(bool initialOwner)
{
    std::vector<ReleaseAction> actions;
    {
        std::lock_guard lock(m_mutex);
        if (initialOwner && m_initialOwnerEnded) {
            qFatal("NativePlayerHandleLifetime: the player's own share was ended twice");
        }
        if (m_nativeOwnerCount <= 0) {
            qFatal("NativePlayerHandleLifetime: more shares were ended than taken");
        }
        if (initialOwner) {
            m_initialOwnerEnded = true;
        }
        if (--m_nativeOwnerCount > 0) {
            return;
        }
        if (m_isReleased) {
            qFatal("NativePlayerHandleLifetime: released twice");
        }
        // Set under the same lock that takes the actions out, so one arriving later sees the
        // release and is not appended to a list that nobody will run.
        m_isReleased = true;
        m_retainedObjectCount = 0;
        actions.swap(m_releaseActions);
    }
    // Called with the mutex free: an action may call back into this object, and std::mutex cannot
    // be locked twice by one thread.
    performRelease(std::move(actions));
}

void NativePlayerHandleLifetime::performRelease(std::vector<ReleaseAction> actions)
{
    for (ReleaseAction& action : actions) {
        action();
    }
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (!m_isReleased || m_releaseActionsPerformed) {
            qFatal("NativePlayerHandleLifetime: release actions performed twice");
        }
        // The flag is set and the waiters are taken under one lock, so a waiter is either in this
        // batch or sees the flag and does not register.
        m_releaseActionsPerformed = true;
        waiters.swap(m_releaseWaiters);
    }
    for (auto& resume : waiters) {
        resume();
    }
}

void NativePlayerHandleLifetime::addReleaseAction(ReleaseAction action)
{
    std::lock_guard lock(m_mutex);
    if (!m_isReleased) {
        m_releaseActions.push_back(std::move(action));
    }
}

void NativePlayerHandleLifetime::retainUntilRelease(std::vector<RetainedObject> objects)
{
    if (objects.empty()) {
        return;
    }
    // Read before the move below empties the vector.
    const std::size_t count = objects.size();
    auto box = std::make_shared<RetainedObjects>(std::move(objects));
    bool released = false;
    {
        std::lock_guard lock(m_mutex);
        released = m_isReleased;
        if (!released) {
            m_retainedObjectCount += count;
            m_releaseActions.push_back([box] { box->drop(); });
        }
    }
    // Too late to register: the objects are dropped here, after the lock is let go.
    if (released) {
        box->drop();
    }
}

QCoro::Task<void> NativePlayerHandleLifetime::waitUntilReleased()
{
    // Held in the coroutine's frame, so the object outlives the suspensions below.
    auto self = shared_from_this();
    bool performed = false;
    {
        std::lock_guard lock(m_mutex);
        performed = m_releaseActionsPerformed;
    }
    if (!performed) {
        auto released = std::make_shared<QPromise<void>>();
        released->start();
        QFuture<void> future = released->future();
        bool resumeNow = false;
        {
            std::lock_guard lock(m_mutex);
            // Checked again because the release may have finished since the first look; a waiter
            // added now would never be called.
            if (m_releaseActionsPerformed) {
                resumeNow = true;
            } else {
                m_releaseWaiters.push_back([released] { released->finish(); });
            }
        }
        if (resumeNow) {
            released->finish();
        }
        co_await future;
    }
    // Jobs queued by the actions are ahead of this one in the GUI thread's queue, so when it runs
    // they have run too.
    auto passed = std::make_shared<QPromise<void>>();
    passed->start();
    QFuture<void> pass = passed->future();
    queueOnGuiThread([passed] { passed->finish(); });
    co_await pass;
}

NativePlayerHandleLease::NativePlayerHandleLease(std::shared_ptr<NativePlayerHandleLifetime> lifetime)
    : m_lifetime(std::move(lifetime))
{
    m_lifetime->addOwner();
}

NativePlayerHandleLease::~NativePlayerHandleLease()
{
    // A share that is never given back would hold the native player's release (and every teardown
    // that waits for it) forever; give it back here rather than leave it hanging.
    if (!didEnd()) {
        qCWarning(lcLifetime) << "a native player lease was destroyed without being ended; ending it now";
        end();
    }
}

void NativePlayerHandleLease::end()
{
    {
        // Of several callers one gets past the flag. The lock is let go before endLease(), which
        // may run the whole release on this thread.
        std::lock_guard lock(m_mutex);
        if (m_didEnd) {
            return;
        }
        m_didEnd = true;
    }
    m_lifetime->endLease();
}

bool NativePlayerHandleLease::didEnd() const
{
    std::lock_guard lock(m_mutex);
    return m_didEnd;
}

} // namespace Norvane
