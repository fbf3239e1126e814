// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace Norvane
{

class VLCInstance;

namespace detail
{
struct DialogIDStorage;
}

// A handle on one pending libvlc dialog. Copies share it; the first answer through any copy
// consumes it and every later answer returns false. Dropping it does not answer the dialog.
class DialogID
{
public:
    // An empty handle, answered already.
    DialogID() = default;
    bool dismiss() const;
    // Whether the dialog still waits for an answer.
    bool isPending() const;

    // Copies of one handle, and every event about the same pending native dialog, compare equal.
    friend bool operator==(const DialogID& a, const DialogID& b) { return a.m_storage == b.m_storage; }

    // Internal: the handle for a native dialog (the same one while it is pending, a fresh one once it
    // was answered or every copy was dropped), and consuming it. Run on the registry queue.
    static DialogID resolve(void* nativeDialog);
    // The native dialog once, then nullptr.
    void* take() const;

private:
    explicit DialogID(std::shared_ptr<detail::DialogIDStorage> storage) : m_storage(std::move(storage)) {}

    std::shared_ptr<detail::DialogIDStorage> m_storage;
};

struct LoginRequest {
    DialogID dialogId;
    QString title;
    QString text;
    QString defaultUsername;
    bool askStore = false;

    bool dismiss() const { return dialogId.dismiss(); }
    // The password goes to libvlc only; Norvane's own copy is wiped right after the answer.
    bool post(const QString& username, const QString& password, bool store) const;
};

enum class QuestionType { normal, warning, critical };

struct QuestionRequest {
    DialogID dialogId;
    QString title;
    QString text;
    QuestionType type = QuestionType::normal;
    QString cancelText;
    std::optional<QString> action1Text;
    std::optional<QString> action2Text;

    bool dismiss() const { return dialogId.dismiss(); }
    // 1 for the first action button, 2 for the second; a number outside Int32 answers nothing.
    bool post(std::int64_t action) const;
};

struct ProgressInfo {
    DialogID dialogId;
    QString title;
    QString text;
    bool isIndeterminate = false;
    float position = 0;
    std::optional<QString> cancelText;

    bool dismiss() const { return dialogId.dismiss(); }
};

struct ProgressUpdate {
    DialogID dialogId;
    float position = 0;
    QString text;
};

struct DialogCancel {
    DialogID dialogId;
};

struct DialogErrorMessage {
    QString title;
    QString message;
};

// One dialog from libvlc, in the order: login, question, progress, progressUpdated, cancel, error.
struct DialogEvent {
    std::variant<LoginRequest, QuestionRequest, ProgressInfo, ProgressUpdate, DialogCancel,
                 DialogErrorMessage>
        value;

    std::optional<LoginRequest> login() const { return get<LoginRequest>(); }
    std::optional<QuestionRequest> question() const { return get<QuestionRequest>(); }
    std::optional<ProgressInfo> progress() const { return get<ProgressInfo>(); }
    std::optional<ProgressUpdate> progressUpdated() const { return get<ProgressUpdate>(); }
    std::optional<DialogID> cancel() const
    {
        if (auto c = get<DialogCancel>()) {
            return c->dialogId;
        }
        return std::nullopt;
    }
    std::optional<DialogErrorMessage> error() const { return get<DialogErrorMessage>(); }

private:
    template <class C> std::optional<C> get() const
    {
        if (const C* c = std::get_if<C>(&value)) {
            return *c;
        }
        return std::nullopt;
    }
};

// Registers libvlc's dialog callbacks for one instance and republishes every dialog as a DialogEvent.
// At most one live handler per instance holds the registration; a second one gets none and its
// event streams end at once.
class DialogHandler
{
public:
    using Channel = Broadcaster<DialogEvent>;
    static constexpr std::int64_t defaultBufferSize = 16;

    explicit DialogHandler(std::shared_ptr<VLCInstance> instance);
    ~DialogHandler();

    DialogHandler(const DialogHandler&) = delete;
    DialogHandler& operator=(const DialogHandler&) = delete;

    // A new subscription, newest 16 events kept.
    EventStream<DialogEvent> events() { return m_broadcaster->subscribe(); }
    bool isRegistered() const { return m_registrationToken.has_value(); }
    const std::shared_ptr<VLCInstance>& instance() const { return m_instance; }

    static QString registryQueueLabel() { return QStringLiteral("norvane.dialog-id.registry"); }

private:
    std::shared_ptr<VLCInstance> m_instance;
    std::shared_ptr<Channel> m_broadcaster;
    std::optional<QUuid> m_registrationToken;
};

} // namespace Norvane
