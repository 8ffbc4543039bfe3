#include "platform/secret_store.h"

#include "base/log.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <functional>

// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
// The D-Bus path calls let a read skip the item objects (see readItem); they
// have kept their form since libsecret 0.7 in spite of the label.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace penlow {

PENLOW_LOGGING_CATEGORY(secretStoreLog, "secrets")

SecretStoreError::SecretStoreError(Kind kind, long long code, QString description)
    : Error(std::move(description))
    , m_kind(kind)
    , m_code(code) {
}

SecretStore::~SecretStore() = default;

namespace {

using Kind = SecretStoreError::Kind;

struct Failure {
    Kind kind;
    long long code;
    QString message;
};

// What a job on the worker thread hands back: errors cross the thread as
// values and become exceptions on the caller's thread.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<Failure> failure;
};

Kind kindOf(const GError* error) {
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return Kind::locked;
    // No bus to connect to, or no one owns the secret service's name.
    if (error->domain == G_IO_ERROR)
        return Kind::unavailable;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return Kind::unavailable;
        default:
            break;
        }
    }
    return Kind::failed;
}

Failure failureOf(GError* error) {
    Failure failure{kindOf(error), error->code, QString::fromUtf8(error->message)};
    qCWarning(secretStoreLog, "Secret service error %s %d: %s", g_quark_to_string(error->domain),
              error->code, error->message);
    g_error_free(error);
    return failure;
}

Failure lockedFailure() {
    return {Kind::locked, SECRET_ERROR_IS_LOCKED,
            QStringLiteral("The keyring that holds the item is locked.")};
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// Matched on the attributes only, so that items written by other tools for
// the same service and account (secret-tool, sibling applications) are found.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema built{};
        built.name = bundleIdentifier;
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0].name = "service";
        built.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        built.attributes[1].name = "account";
        built.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return built;
    }();
    return &value;
}

HashTable attributes(const QString& service, const std::optional<QString>& account) {
    HashTable table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    if (account)
        g_hash_table_insert(table.get(), g_strdup("account"),
                            g_strdup(account->toUtf8().constData()));
    return table;
}

std::optional<Failure> connectService(GObjectPtr<SecretService>& service) {
    GError* error = nullptr;
    service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service)
        return failureOf(error);
    return std::nullopt;
}

// Finds the items of (service, account), or of the service alone. Never
// unlocks: locked items come back with their secrets unloaded.
std::optional<Failure> search(SecretService* secretService, const QString& service,
                              const std::optional<QString>& account, ItemList& found) {
    const HashTable query = attributes(service, account);
    GError* error = nullptr;
    found.items = secret_service_search_sync(secretService, schema(), query.get(),
                                             SECRET_SEARCH_ALL, nullptr, &error);
    if (error)
        return failureOf(error);
    return std::nullopt;
}

// A connection to the service and the items of (service, account), or of the
// service alone; what writing, removing and listing start from.
struct OpenedItems {
    GObjectPtr<SecretService> service;
    ItemList found;
};

std::optional<Failure> openItems(const QString& service, const std::optional<QString>& account,
                                 OpenedItems& opened) {
    if (auto failure = connectService(opened.service))
        return failure;
    return search(opened.service.get(), service, account, opened.found);
}

struct PathList {
    gchar** paths = nullptr;
    ~PathList() { g_strfreev(paths); }
};

// Runs on every request of the signed-in program (the token is read each
// time), so it asks the service twice and no more: which items match, then
// the secrets of the unlocked ones. Item objects would cost a property
// round trip and a proxy each.
Outcome<std::optional<QByteArray>> readItem(const QString& service, const QString& account) {
    GObjectPtr<SecretService> secretService;
    if (auto failure = connectService(secretService))
        return {std::nullopt, failure};
    const HashTable query = attributes(service, account);
    PathList unlocked;
    PathList locked;
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(secretService.get(), schema(), query.get(),
                                                   nullptr, &unlocked.paths, &locked.paths, &error))
        return {std::nullopt, failureOf(error)};
    if (unlocked.paths && unlocked.paths[0]) {
        const HashTable secrets(secret_service_get_secrets_for_dbus_paths_sync(
            secretService.get(), const_cast<const gchar**>(unlocked.paths), nullptr, &error));
        if (!secrets)
            return {std::nullopt, failureOf(error)};
        // The first match that gave its secret, in the service's order.
        for (gchar** path = unlocked.paths; *path; ++path) {
            auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), *path));
            if (!value)
                continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            return {std::optional<QByteArray>(QByteArray(bytes, static_cast<qsizetype>(length))),
                    std::nullopt};
        }
    }
    if (locked.paths && locked.paths[0])
        return {std::nullopt, lockedFailure()};
    return {std::optional<QByteArray>(), std::nullopt};
}

// The write has happened once the kept item holds the secret: a copy that
// cannot go (another program removed it first, or its store refuses) is left
// and logged, and reads still find the kept item first.
void removeCopies(const ItemList& found, SecretItem* kept, const QString& service,
                  const QString& account) {
    for (GList* node = found.items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (item == kept || secret_item_get_locked(item))
            continue;
        GError* error = nullptr;
        if (secret_item_delete_sync(item, nullptr, &error))
            continue;
        const Failure failure = failureOf(error);
        qCWarning(secretStoreLog).noquote()
            << QStringLiteral("A further copy of the %1 item of %2 stays: %3")
                   .arg(service, account, failure.message);
    }
}

Outcome<bool> writeItem(const QString& service, const QString& account, const QString& label,
                        const QByteArray& secret) {
    OpenedItems opened;
    if (auto failure = openItems(service, account, opened))
        return {std::nullopt, failure};
    const ItemList& found = opened.found;
    Value value(secret_value_new(secret.constData(), secret.size(), "text/plain"));
    GError* error = nullptr;

    // An existing item keeps its place and label; only its secret changes.
    // Further copies (made by other tools) go, so that reads see one answer.
    SecretItem* kept = nullptr;
    bool sawLocked = false;
    for (GList* node = found.items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item))
            sawLocked = true;
        else if (!kept)
            kept = item;
    }
    if (kept) {
        if (!secret_item_set_secret_sync(kept, value.get(), nullptr, &error))
            return {std::nullopt, failureOf(error)};
        removeCopies(found, kept, service, account);
        return {true, std::nullopt};
    }
    if (sawLocked)
        return {std::nullopt, lockedFailure()};

    // Creating an item in a locked or missing keyring would make the service
    // prompt the member; refuse instead.
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        opened.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        return {std::nullopt, failureOf(error)};
    if (!collection)
        return {std::nullopt,
                Failure{Kind::unavailable, SECRET_ERROR_NO_SUCH_OBJECT,
                        QStringLiteral("The secret service has no default keyring.")}};
    if (secret_collection_get_locked(collection.get()))
        return {std::nullopt, lockedFailure()};
    const HashTable itemAttributes = attributes(service, account);
    GObjectPtr<SecretItem> created(secret_item_create_sync(
        collection.get(), schema(), itemAttributes.get(), label.toUtf8().constData(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!created)
        return {std::nullopt, failureOf(error)};
    return {true, std::nullopt};
}

Outcome<bool> removeItems(const QString& service, const QString& account) {
    OpenedItems opened;
    if (auto failure = openItems(service, account, opened))
        return {std::nullopt, failure};
    const ItemList& found = opened.found;
    // All or nothing: a locked copy would survive and be read later.
    for (GList* node = found.items; node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
            return {std::nullopt, lockedFailure()};
    }
    for (GList* node = found.items; node; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error))
            return {std::nullopt, failureOf(error)};
    }
    return {true, std::nullopt};
}

Outcome<QStringList> listAccounts(const QString& service) {
    OpenedItems opened;
    if (auto failure = openItems(service, std::nullopt, opened))
        return {std::nullopt, failure};
    const ItemList& found = opened.found;
    QStringList accounts;
    for (GList* node = found.items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        // The attributes of a locked item are not readable: a partial list
        // would look like lost sign-ins.
        if (secret_item_get_locked(item))
            return {std::nullopt, lockedFailure()};
        HashTable itemAttributes(secret_item_get_attributes(item));
        const auto* account =
            static_cast<const gchar*>(g_hash_table_lookup(itemAttributes.get(), "account"));
        if (account)
            accounts.push_back(QString::fromUtf8(account));
    }
    return {accounts, std::nullopt};
}

template <typename T> QCoro::Task<T> onWorker(QThreadPool* pool, std::function<Outcome<T>()> job) {
    auto promise = std::make_shared<QPromise<Outcome<T>>>();
    QFuture<Outcome<T>> future = promise->future();
    promise->start();
    pool->start([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
    Outcome<T> outcome = co_await future;
    if (outcome.failure)
        throw SecretStoreError(outcome.failure->kind, outcome.failure->code,
                               outcome.failure->message);
    co_return std::move(*outcome.value);
}

} // namespace

LibsecretStore::LibsecretStore()
    : m_worker(std::make_unique<QThreadPool>()) {
    // One thread: operations run in the order they were asked for, and the
    // library's shared connection is used from one thread only.
    m_worker->setMaxThreadCount(1);
    m_worker->setExpiryTimeout(-1);
}

LibsecretStore::~LibsecretStore() = default;

QCoro::Task<std::optional<QByteArray>> LibsecretStore::read(QString service, QString account) {
    return onWorker<std::optional<QByteArray>>(
        m_worker.get(), [service, account] { return readItem(service, account); });
}

// GCC 12 destroys the captures of a lambda built inside a co_await
// expression twice: the jobs are made before the await.
QCoro::Task<void> LibsecretStore::write(QString service, QString account, QString label,
                                        QByteArray secret) {
    std::function<Outcome<bool>()> job = [service, account, label, secret] {
        return writeItem(service, account, label, secret);
    };
    co_await onWorker<bool>(m_worker.get(), std::move(job));
}

QCoro::Task<void> LibsecretStore::remove(QString service, QString account) {
    std::function<Outcome<bool>()> job = [service, account] {
        return removeItems(service, account);
    };
    co_await onWorker<bool>(m_worker.get(), std::move(job));
}

QCoro::Task<QStringList> LibsecretStore::accounts(QString service) {
    return onWorker<QStringList>(m_worker.get(), [service] { return listAccounts(service); });
}

} // namespace penlow
