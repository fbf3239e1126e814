// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/DialogHandler.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/SerialQueue.h"

#include <vlc/vlc.h>

#include <cstring>
#include <limits>
#include <unordered_map>

namespace Norvane
{

namespace detail
{

// Turns libvlc's dialog callbacks into DialogEvent broadcasts and lets at most one answer per
// handle reach libvlc. A callback about a dialog resolves the native pointer to shared storage
// through a process-wide map and broadcasts an event that carries the handle. Answers go through
// take(), which empties the storage, so a later answer through another copy finds null. The map is
// used only by jobs on one serial queue, while the storage's pointer has its own mutex because
// isPending() reads it off that queue. The handler claims the instance's single registration in
// its constructor and gives it up before finishing the channel.
struct DialogIDStorage {
    explicit DialogIDStorage(void* native) : key(native), pointer(native) {}
    ~DialogIDStorage();

    // Keeps the native address after pointer is cleared, so that the map entry can still be found.
    void* const key;
    std::mutex mutex;
    // Goes from the native dialog to null once, in take(), and is never set again. Guarded by
    // mutex.
    void* pointer;
};

} // namespace detail

namespace
{

using detail::DialogIDStorage;

// The process-wide map from native dialog to its handle storage. Only jobs on the registry queue
// touch it. Both are leaked on purpose: libvlc threads may still resolve dialogs during exit.
struct Registry {
    Platform::SerialQueue queue{DialogHandler::registryQueueLabel()};
    std::unordered_map<void*, std::weak_ptr<DialogIDStorage>> entries;
};

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// An entry is live while some copy of the handle exists and nobody has answered it. The storage is
// handed out only when the result is true.
bool isLive(const std::weak_ptr<DialogIDStorage>& entry, std::shared_ptr<DialogIDStorage>* out = nullptr)
{
    std::shared_ptr<DialogIDStorage> storage = entry.lock();
    if (!storage) {
        return false;
    }
    bool pending = false;
    {
        // The lock ends with this block, before storage can go out of scope: it may be the last
        // reference, and the mutex lives inside it.
        std::lock_guard lock(storage->mutex);
        pending = storage->pointer != nullptr;
    }
    if (pending && out) {
        *out = std::move(storage);
    }
    return pending;
}

} // namespace

detail::DialogIDStorage::~DialogIDStorage()
{
    // The last copy went away: forget the entry unless a newer handle took the address meanwhile.
    // Only queued, never awaited, since this may run inside a registry job.
    void* address = key;
    // The job gets the address by value because this object may be gone when it runs.
    registry().queue.async([address] {
        auto& entries = registry().entries;
        auto it = entries.find(address);
        if (it != entries.end() && it->second.expired()) {
            entries.erase(it);
        }
    });
}

DialogID DialogID::resolve(void* nativeDialog)
{
    // Lookup and insertion form one job, so two callbacks about the same dialog cannot create two
    // different handles.
    return registry().queue.sync([nativeDialog] {
        auto& entries = registry().entries;
        std::shared_ptr<DialogIDStorage> storage;
        auto it = entries.find(nativeDialog);
        if (it != entries.end() && isLive(it->second, &storage)) {
            return DialogID(std::move(storage));
        }
        storage = std::make_shared<DialogIDStorage>(nativeDialog);
        // Replaces an answered or expired entry at the same address. The map holds a weak pointer,
        // so it does not keep a dropped handle alive.
        entries[nativeDialog] = storage;
        return DialogID(std::move(storage));
    });
}

void* DialogID::take() const
{
    if (!m_storage) {
        return nullptr;
    }
    return registry().queue.sync([storage = m_storage] {
        void* taken = nullptr;
        {
            std::lock_guard lock(storage->mutex);
            // Reading and clearing happen under one lock, so of two threads that answer together
            // one gets the pointer and the other gets null.
            taken = storage->pointer;
            storage->pointer = nullptr;
        }
        if (taken) {
            auto& entries = registry().entries;
            auto it = entries.find(storage->key);
            // Compares the storage as well as the address, so that only this handle's own entry is
            // removed.
            if (it != entries.end() && it->second.lock() == storage) {
                entries.erase(it);
            }
        }
        return taken;
    });
}

// A snapshot: another thread may answer right after it returns, so only the result of an answer is
// conclusive.
bool DialogID::isPending() const
{
    if (!m_storage) {
        return false;
    }
    std::lock_guard lock(m_storage->mutex);
    return m_storage->pointer != nullptr;
}

// The handle is consumed before libvlc is asked. If libvlc reports a failure the result is false,
// and a second call cannot try again.
bool DialogID::dismiss() const
{
    void* native = take();
    return native && libvlc_dialog_dismiss(static_cast<libvlc_dialog_id*>(native)) == 0;
}

bool LoginRequest::post(const QString& username, const QString& password, bool store) const
{
    void* native = dialogId.take();
    if (!native) {
        return false;
    }
    const QByteArray user = username.toUtf8();
    // Not const, because the same buffer that libvlc reads is overwritten below.
    QByteArray secret = password.toUtf8();
    const bool answered = libvlc_dialog_post_login(static_cast<libvlc_dialog_id*>(native), user.constData(),
                                                   secret.constData(), store) == 0;
    // Our copy of the password must not linger in freed memory.
    explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    return answered;
}

bool QuestionRequest::post(std::int64_t action) const
{
    // Checked before take(), so a number out of range leaves the dialog pending. For example,
    // 2147483648 returns false here and the user can still choose, where a plain cast to int would
    // have changed it to another number.
    if (action < std::numeric_limits<int>::min() || action > std::numeric_limits<int>::max()) {
        return false;
    }
    void* native = dialogId.take();
    return native &&
           libvlc_dialog_post_action(static_cast<libvlc_dialog_id*>(native), static_cast<int>(action)) == 0;
}

namespace
{

using Channel = DialogHandler::Channel;

QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}
// Keeps a missing text apart from an empty one: null gives nullopt, while "" gives a present but
// empty string. text() turns null into a null QString instead.
std::optional<QString> optionalText(const char* utf8)
{
    return utf8 ? std::optional<QString>(QString::fromUtf8(utf8)) : std::nullopt;
}

// A login or question that nobody listens to would keep libvlc's asking thread blocked until its
// input stops; answer it the way libvlc does when no dialog provider exists.
bool dismissUnheard(Channel& channel, const DialogEvent& event, const DialogID& id)
{
    // Asked with the finished event, so a subscriber's filter can judge its content. A true result
    // from this function means the dialog is already answered and the caller must not broadcast
    // it.
    if (channel.hasInterestedSubscriber(event)) {
        return false;
    }
    id.dismiss();
    return true;
}

// An error has no native dialog, so there is no handle to resolve and nothing to answer.
void onError(void* data, const char* title, const char* message)
{
    if (!data || !title || !message) {
        return;
    }
    static_cast<Channel*>(data)->broadcast(DialogEvent{DialogErrorMessage{text(title), text(message)}});
}

void onLogin(void* data, libvlc_dialog_id* dialog, const char* title, const char* body,
             const char* defaultUsername, bool askStore)
{
    // defaultUsername is not required here, since text() accepts null.
    if (!data || !dialog || !title || !body) {
        return;
    }
    auto& channel = *static_cast<Channel*>(data);
    DialogID id = DialogID::resolve(dialog);
    DialogEvent event{LoginRequest{id, text(title), text(body), text(defaultUsername), askStore}};
    if (!dismissUnheard(channel, event, id)) {
        channel.broadcast(event);
    }
}

void onQuestion(void* data, libvlc_dialog_id* dialog, const char* title, const char* body,
                libvlc_dialog_question_type type, const char* cancel, const char* action1,
                const char* action2)
{
    // The cancel text is required, but either action may be null and then reaches the subscriber
    // as nullopt.
    if (!data || !dialog || !title || !body || !cancel) {
        return;
    }
    auto& channel = *static_cast<Channel*>(data);
    // Every type other than warning and critical stays normal.
    QuestionType mapped = QuestionType::normal;
    if (type == LIBVLC_DIALOG_QUESTION_WARNING) {
        mapped = QuestionType::warning;
    } else if (type == LIBVLC_DIALOG_QUESTION_CRITICAL) {
        mapped = QuestionType::critical;
    }
    DialogID id = DialogID::resolve(dialog);
    DialogEvent event{QuestionRequest{id, text(title), text(body), mapped, text(cancel),
                                      optionalText(action1), optionalText(action2)}};
    if (!dismissUnheard(channel, event, id)) {
        channel.broadcast(event);
    }
}

void onProgress(void* data, libvlc_dialog_id* dialog, const char* title, const char* body, bool indeterminate,
                float position, const char* cancel)
{
    if (!data || !dialog || !title || !body) {
        return;
    }
    // Progress is broadcast even when nobody listens, and is not dismissed in that case. If no
    // subscriber keeps the event, the handle dies on return and the next update resolves to a
    // fresh one.
    DialogID id = DialogID::resolve(dialog);
    static_cast<Channel*>(data)->broadcast(DialogEvent{
        ProgressInfo{id, text(title), text(body), indeterminate, position, optionalText(cancel)}});
}

void onCancel(void* data, libvlc_dialog_id* dialog)
{
    if (!data || !dialog) {
        return;
    }
    // While the handle is pending and a subscriber still holds a copy, this yields an equal one,
    // so the cancel can be matched to the dialog it ends.
    DialogID id = DialogID::resolve(dialog);
    static_cast<Channel*>(data)->broadcast(DialogEvent{DialogCancel{id}});
    // libvlc expects a cancelled dialog to be dismissed; a subscriber's earlier answer wins.
    if (void* native = id.take()) {
        libvlc_dialog_dismiss(static_cast<libvlc_dialog_id*>(native));
    }
}

// Gives the handle of the earlier progress event as long as a subscriber keeps that one
// unanswered.
void onProgressUpdate(void* data, libvlc_dialog_id* dialog, float position, const char* body)
{
    if (!data || !dialog || !body) {
        return;
    }
    DialogID id = DialogID::resolve(dialog);
    static_cast<Channel*>(data)->broadcast(DialogEvent{ProgressUpdate{id, position, text(body)}});
}

// libvlc 3.0 registers the error callback in the same table (its first member).
const libvlc_dialog_cbs callbacks = {
    onError, onLogin, onQuestion, onProgress, onCancel, onProgressUpdate,
};

} // namespace

DialogHandler::DialogHandler(std::shared_ptr<VLCInstance> instance)
    : m_instance(std::move(instance)), m_broadcaster(std::make_shared<Channel>(defaultBufferSize))
{
    std::optional<QUuid> token;
    {
        // Covers both the check and the registration, so two handlers built at the same time
        // cannot both find the token empty.
        std::lock_guard lock(m_instance->m_dialogMutex);
        if (!m_instance->m_dialogRegistration.token) {
            token = QUuid::createUuid();
            // libvlc gets a raw channel address. m_broadcaster keeps it valid until the destructor
            // has removed the callbacks.
            libvlc_dialog_set_callbacks(m_instance->pointer(), &callbacks, m_broadcaster.get());
            m_instance->m_dialogRegistration.token = token;
            m_instance->m_dialogRegistration.box = m_broadcaster.get();
        }
    }
    if (token) {
        m_registrationToken = token;
    } else {
        // Another handler holds the registration, so no event can come through this channel.
        m_broadcaster->finish();
    }
}

DialogHandler::~DialogHandler()
{
    // A handler without a token skips this, so destroying it leaves the registered handler's
    // callbacks in place.
    if (m_registrationToken) {
        std::lock_guard lock(m_instance->m_dialogMutex);
        if (m_instance->m_dialogRegistration.token == m_registrationToken) {
            // libvlc calls the dialog callbacks under its provider lock, so once this returns no
            // callback still uses the channel.
            libvlc_dialog_set_callbacks(m_instance->pointer(), nullptr, nullptr);
            m_instance->m_dialogRegistration = {};
        }
    }
    // Comes after the removal, so a registered handler's channel is not finished while callbacks
    // can still broadcast to it.
    m_broadcaster->finish();
}

} // namespace Norvane
